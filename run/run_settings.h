// The parameters of one run, as the main dialog (or the command line) holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RunSettings {
  std::string primer1;
  std::string primer2;
  std::int32_t templateCount = 0;
  std::vector<std::string> templatePaths;  // entries 0 .. templateCount-1 in use
  std::string resultDataName;
  std::string resultDataPath;
  double upThreshold = 0.8;
  double downThreshold = 0.8;
  double paThreshold = 0.8;
  std::uint32_t maxProduct = 3200;
  std::uint32_t minProduct = 200;
  std::int32_t singlePrimer = 0;
  std::int32_t paFormula = 2;
};

inline constexpr int kMaxTemplates = 100;
