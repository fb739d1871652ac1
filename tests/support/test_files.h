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

// The records of a template file as the defining cut of "each record" gives
// them: a leading UTF-8 byte-order mark and blank lines are skipped; a file
// that then does not begin with ">" is one template (all its bytes);
// otherwise a record begins at every line that begins with ">" (a carriage
// return alone ends a line too) and runs up to the next. In each record a
// carriage return alone is given as a line feed, so that the record read as
// a file of its own has the same lines.
inline std::vector<std::string> cutRecords(const std::string& bytes) {
  std::size_t first = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (std::size_t i = first; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n' || c == '\r') {
      first = i + 1;
    } else if (c != ' ' && c != '\t') {
      break;
    }
  }
  if (first >= bytes.size() || bytes[first] != '>') return {bytes};
  auto lines = [](std::string r) {
    for (std::size_t i = 0; i < r.size(); ++i)
      if (r[i] == '\r' && (i + 1 == r.size() || r[i + 1] != '\n')) r[i] = '\n';
    return r;
  };
  std::vector<std::string> records;
  std::size_t start = first;
  for (std::size_t i = first + 1; i < bytes.size(); ++i) {
    if (bytes[i] == '>' && (bytes[i - 1] == '\n' || bytes[i - 1] == '\r')) {
      records.push_back(lines(bytes.substr(start, i - start)));
      start = i;
    }
  }
  records.push_back(lines(bytes.substr(start)));
  return records;
}

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / ("tavo-test-" + std::to_string(::getpid()) + "-" +
                                       info->test_suite_name() + "-" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  // Names of the files in the folder (to find stray temporary files).
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir;
};

}  // namespace testfiles
