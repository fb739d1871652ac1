// A scratch folder per test and small file helpers.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testfiles {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps runs at the same time apart, and the suite and test names keep the
    // tests within one process apart.
    dir = fs::temp_directory_path() / ("tavo-test-" + std::to_string(::getpid()) + "-" +
                                       info->test_suite_name() + "-" + info->name());
    // Process ids come round again, so a folder left by an earlier run may still hold files; tests
    // expect to start empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    // Entries can't be removed from a folder its owner may not write to, so the owner's rights
    // come back first. Errors go to ec instead of being thrown.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  // Names of the files in the folder (to find stray temporary files).
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order; sorting lets a test compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir;
};

}  // namespace testfiles
