// The result-file reading of the gel views written the plain way, for the
// fuzz targets to compare with.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace plain {

// Lines end at a line feed; a carriage return directly before it belongs to
// the line end. The text after the last line feed is a line when not empty.
// A line longer than maxBytes gives its first maxBytes bytes and is the last.
inline std::vector<std::string> lines(const std::string& text,
                                      std::size_t maxBytes = std::string::npos) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', at);
    std::string line = text.substr(at, lf == std::string::npos ? lf : lf - at);
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > maxBytes) {
      out.push_back(line.substr(0, maxBytes));
      return out;
    }
    if (lf == std::string::npos) {
      if (!line.empty()) out.push_back(line);
      return out;
    }
    out.push_back(line);
    at = lf + 1;
  }
}

inline std::int32_t atoiOf(const std::string& field) {
  const std::string c = field.c_str();  // atoi sees the text up to a NUL
  const long v = std::strtol(c.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(v);
}

// The product table after the first line: up to 200 rows that begin with
// '0' or '1', each giving the atoi of its text between the first two tabs.
inline std::vector<std::int32_t> bandLengths(const std::vector<std::string>& lines,
                                             std::size_t capacity) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 1; i < lines.size() && out.size() < capacity; ++i) {
    const std::string& line = lines[i];
    if (line.empty() || (line[0] != '0' && line[0] != '1')) break;
    const std::size_t t1 = line.find('\t');
    const std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    out.push_back(t2 == std::string::npos ? 0 : atoiOf(line.substr(t1 + 1, t2 - t1 - 1)));
  }
  return out;
}

}  // namespace plain
