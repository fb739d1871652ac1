// The fixture of the fault tests: a scratch folder with an earlier result
// file, the lambda template and primers, and the checks of a run's end.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/test_files.h"
#include "pipeline/memory_watch.h"
#include "pipeline/batch_run.h"
#include "pipeline/run_procedure.h"
#include "input/template_reader.h"
#include "tests/reference/literal_engine.h"
#include "tests/support/fake_dialog.h"

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through __has_feature. That test stays in a
// nested #if because a preprocessor without __has_feature could not parse it.
#define TAVO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVO_UNDER_ASAN 1
#endif
#endif

namespace faulttest {

using testfiles::slurp;
using testfiles::spit;

// Advances the caller's generator, so successive calls give different stretches. The low two bits
// pick one of the four letters.
inline std::string randomBases(std::mt19937& rng, std::size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() & 3];
  return s;
}

// Reverses first, then swaps each letter: AACG becomes GCAA, then CGTT. Expects upper case A, C, G
// and T; any other letter turns into A.
inline std::string reverseComplementOf(const std::string& s) {
  std::string r(s.rbegin(), s.rend());
  for (char& c : r) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return r;
}

// Looks at the folder itself, not at subfolders. The set makes comparisons independent of
// directory order.
inline std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The highest resident size so far, in kilobytes on Linux. It never falls, so a step shows up only
// if it exceeds every earlier peak of the process.
inline long peakRssKb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Each test starts idle, with a template file and an earlier result file already in its own
// folder. A test builds settings with settingsFor, can get the matching reference text from
// expectedFile, and checks the dialog's end state with one of the two expectIdle helpers.
class RunFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tavo-faults-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    StopFlag = 1;
    // A template with one product of primer 1 up and primer 2 down, and a
    // few more sites at lower scores.
    std::mt19937 rng(99);
    primer1 = "GATGAGTTCGTGTCCGTACAACTGG";
    primer2 = "GGTTATCGAAATCAGCCACAGCGCC";
    // Counted from 0, primer 1 covers 300 to 324 and the complement of primer 2 covers 725 to 749,
    // so the product is 25 + 400 + 25 = 450 bases long.
    templ = randomBases(rng, 300) + primer1 + randomBases(rng, 400) +
            reverseComplementOf(primer2) + randomBases(rng, 300);
    templatePath = dir / "template.fa";
    spit(templatePath, ">test template\r\n" + templ + "\r\n");
    resultPath = dir / "result.txt";
    // Known bytes let a test tell an untouched result file from a replaced one.
    earlier = "an earlier result file\r\n//";
    spit(resultPath, earlier);
  }
  void TearDown() override { fs::remove_all(dir); }

  RunSettings settingsFor(const std::vector<fs::path>& templates, const fs::path& result) {
    RunSettings s;
    s.primer1 = primer1;
    s.primer2 = primer2;
    for (const fs::path& t : templates) s.templatePaths.push_back(t.string());
    // Taken from the list, so count and paths agree.
    s.templateCount = static_cast<std::int32_t>(templates.size());
    s.resultDataPath = result.string();
    s.resultDataName = result.filename().string();
    return s;
  }

  // The literal reference's file for the same settings.
  std::string expectedFile(const RunSettings& s) {
    std::string out, error;
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(literal::runToResultFile(s, out, error)) << error;
    return out;
  }

  // The dialog is back to idle after a failure, a stop or a rejected primer.
  static void expectIdleEmpty(const FakeDialog& d) {
    EXPECT_EQ(StopFlag, 1);
    // StopFlag is also 1 while a stop is pending, so only both checks together show that the run
    // has ended.
    EXPECT_FALSE(runActive());
    EXPECT_FALSE(d.locked);
    EXPECT_EQ(d.caption, "Start PCR");
    EXPECT_EQ(d.log, "");
    EXPECT_EQ(d.templateBar, 0);
    EXPECT_EQ(d.totalBar, 0);
  }
  static void expectIdleDone(const FakeDialog& d) {
    EXPECT_EQ(StopFlag, 1);
    EXPECT_FALSE(runActive());
    EXPECT_FALSE(d.locked);
    EXPECT_EQ(d.caption, "Start PCR");
    // Searches for the last step only, since the rest of the log varies with the templates.
    EXPECT_NE(d.log.find("Save Data..\t\tDone.\r\n"), std::string::npos);
    EXPECT_EQ(d.templateBar, 100);
    EXPECT_EQ(d.totalBar, 100);
  }

  fs::path dir, templatePath, resultPath;
  // templ holds the bare bases, without the header and line ends that the file has.
  std::string primer1, primer2, templ, earlier;
};

}  // namespace faulttest
