// A panel's folder of result files is all new or all as it was after a
// signal at any point of its writing, through a run of 10,000 pairs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "tests/cli/cli_runner.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using testfiles::slurp;
using testfiles::spit;

// A panel of 10,000 pairs on a piece of lambda written to a folder that holds an old
// file for each: a signal raised at a known point of the writing
// (TAVO_TEST_SIGNAL_AT, read by the folder's writer) ends the run by that
// signal, with the folder all old before the renames and all new during
// them, and no temporary file left; the run log of such a run is not
// written. The file size limit's own SIGXFSZ and the failure it causes when
// ignored leave the folder as it was too.
class CliOutputFolder : public clitest::CliFixture {
 protected:
  static constexpr int kPairs = 10000;
  void SetUp() override {
    CliFixture::SetUp();
    std::string panel;
    for (int i = 0; i < kPairs; ++i) panel += name(i) + "\t" + p1 + "\t" + p2 + "\n";
    spit(dir / "big.txt", panel);
    // The pair's product and its surroundings (lambda from 7001 to 8000):
    // the searches take little of the run, the folder's writing most.
    const std::string bytes = slurp(lambda);
    std::string bases;
    for (char c : bytes.substr(bytes.find('\n') + 1))
      if (c != '\n') bases += c;
    spit(dir / "piece.fa", ">piece\n" + bases.substr(7000, 1000) + "\n");
  }
  static std::string name(int i) {
    std::string n = std::to_string(i);
    return "p" + std::string(5 - n.size(), '0') + n;
  }
  // The folder with an old file for every pair.
  void fillOld() {
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    for (int i = 0; i < kPairs; ++i) spit(dir / "out" / (name(i) + ".txt"), "old");
    spit(dir / "run.log", "old");
  }
  // How many of the folder's files are old and how many are the pair's
  // result; fails on a temporary or any other file.
  std::pair<int, int> oldAndNew(const std::string& result) {
    int old = 0, fresh = 0;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
      const std::string bytes = slurp(e.path());
      if (bytes == "old") ++old;
      else if (bytes == result) ++fresh;
      else ADD_FAILURE() << e.path() << " is neither old nor new";
    }
    return {old, fresh};
  }
  // tavo-cli with the signal point set and, with fileLimit, a file size
  // limit of 512 bytes (less than a result file) with SIGXFSZ at its default
  // action or ignored.
  int runWith(const std::string& point, bool fileLimit = false, bool ignoreXfsz = false) {
    std::string command = point.empty() ? "" : "TAVO_TEST_SIGNAL_AT=" + point + " ";
    if (fileLimit) command += "prlimit --fsize=512:512 ";
    command += "$CLI run --primers big.txt --template piece.fa --output-dir out --threads 4 "
               "--log run.log 2>err.txt; echo $? > status.txt";
    const std::string prefix = ignoreXfsz ? "trap '' XFSZ; " : "";
    sh("(" + prefix + command + ")");
    return std::stoi(slurp(dir / "status.txt"));
  }
};

TEST_F(CliOutputFolder, ASignalAtAnyPointLeavesTheFolderAllOldOrAllNew) {
  ASSERT_EQ(cli({"run", "--primer1", p1, "--primer2", p2, "--template", "piece.fa", "--output",
                 "one.txt"}).status, 0);
  const std::string result = slurp(dir / "one.txt");
  ASSERT_GT(result.size(), 512u);  // beyond the file size limit below
  const struct {
    std::string point;  // PHASE:K of TAVO_TEST_SIGNAL_AT
    int sig;
    bool allNew;
  } cases[] = {
      {"write:0", SIGINT, false},    {"write:5000", SIGTERM, false},
      {"write:9999", SIGHUP, false}, {"flush:0", SIGTERM, false},
      {"rename:0", SIGINT, true},    {"rename:5000", SIGTERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point + " " + strsignal(c.sig));
    fillOld();
    const int status = runWith(c.point + ":" + std::to_string(c.sig));
    EXPECT_EQ(status, 128 + c.sig) << slurp(dir / "err.txt");
    EXPECT_EQ(oldAndNew(result), c.allNew ? std::make_pair(0, kPairs) : std::make_pair(kPairs, 0));
    // The run log of a run ended by a signal is not written: an earlier
    // one stays, with nothing beside it.
    EXPECT_EQ(slurp(dir / "run.log"), "old");
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find("run.log."), std::string::npos) << e.path();
  }
  // Beyond the file size limit: SIGXFSZ ends the run, or, ignored, the write
  // fails and says that nothing was replaced.
  fillOld();
  EXPECT_EQ(runWith("", true), 128 + SIGXFSZ);
  EXPECT_EQ(oldAndNew(result), std::make_pair(kPairs, 0));
  fillOld();
  EXPECT_EQ(runWith("", true, true), 1);
  const std::string err = slurp(dir / "err.txt");
  EXPECT_NE(err.find("No file in \"out\" was replaced."), std::string::npos) << err;
  EXPECT_EQ(oldAndNew(result), std::make_pair(kPairs, 0));
  // Without a signal, every file is new, and so is the log.
  fillOld();
  EXPECT_EQ(runWith(""), 0) << slurp(dir / "err.txt");
  EXPECT_EQ(oldAndNew(result), std::make_pair(0, kPairs));
  EXPECT_NE(slurp(dir / "run.log").find("status\t0\n"), std::string::npos);
}

}  // namespace
