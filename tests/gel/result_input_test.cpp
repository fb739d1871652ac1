// Opening result files for the gel readers: named pipes are not waited for
// when nothing writes to them, and read as their writer sends otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gel/band_list.h"
#include "gel/result_input.h"
#include "tests/gel/fifo_guard.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

class ResultInput : public testfiles::ScratchDir {
 protected:
  std::string at(const char* name) const { return (dir / name).string(); }

  static std::vector<std::string> linesOf(std::istream& in) {
    std::vector<std::string> lines;
    std::string line;
    while (readResultLine(in, line)) lines.push_back(line);
    return lines;
  }
};

const std::string kText = "header\r\n0.9\t250\t1\r\n#\r\n";
const std::vector<std::string> kLines = {"header", "0.9\t250\t1", "#"};

TEST_F(ResultInput, ANamedPipeWithoutAWriterIsNotWaitedFor) {
  UnwrittenFifo fifo(at("pipe"));
  ASSERT_TRUE(fifo.made());
  ResultOpen status = ResultOpen::Opened;
  EXPECT_EQ(openResultFile(fifo.path(), status), nullptr);
  EXPECT_EQ(status, ResultOpen::NoWriter);
  EXPECT_FALSE(fifo.fired()) << "the opening waited for a writer";
}

TEST_F(ResultInput, ANamedPipeIsReadAsItsWriterSendsIt) {
  const std::string path = at("pipe");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // A reader of our own keeps the pipe's data while no one else has it open.
  const int keeper = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(keeper, 0);
  const int writer = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);

  // The writer is there, its data comes later: the reader waits for it.
  ResultOpen status;
  std::unique_ptr<std::istream> in = openResultFile(path, status);
  ASSERT_EQ(status, ResultOpen::Opened);
  ASSERT_NE(in, nullptr);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::write(writer, kText.data(), kText.size()), static_cast<ssize_t>(kText.size()));
    ::close(writer);
  });
  EXPECT_EQ(linesOf(*in), kLines);
  late.join();
  in.reset();

  // Data left in the pipe by a writer that has gone.
  const int again = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(again, 0);
  ASSERT_EQ(::write(again, kText.data(), kText.size()), static_cast<ssize_t>(kText.size()));
  ::close(again);
  in = openResultFile(path, status);
  ASSERT_EQ(status, ResultOpen::Opened);
  EXPECT_EQ(linesOf(*in), kLines);
  ::close(keeper);
}

TEST_F(ResultInput, FilesAndFailures) {
  std::ofstream(at("r.txt"), std::ios::binary) << kText;
  fs::create_directory(at("folder"));
  ResultOpen status;
  const std::unique_ptr<std::istream> in = openResultFile(at("r.txt"), status);
  ASSERT_EQ(status, ResultOpen::Opened);
  EXPECT_EQ(linesOf(*in), kLines);
  for (const char* name : {"missing.txt", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(openResultFile(at(name), status), nullptr);
    EXPECT_EQ(status, ResultOpen::Failed);
  }
}

}  // namespace
