// A whole run with the literal reference engine kept in the tests (every
// window scored position by position, lists walked from their heads), with
// the default settings: literal_run PRIMER1 PRIMER2 TEMPLATE RESULT.
#include <cstdio>
#include <string>

#include "tests/reference/literal_engine.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: literal_run PRIMER1 PRIMER2 TEMPLATE RESULT\n");
    return 2;
  }
  RunSettings settings;
  settings.primer1 = argv[1];
  settings.primer2 = argv[2];
  settings.templatePaths = {argv[3]};
  settings.templateCount = 1;
  settings.resultDataPath = argv[4];
  settings.resultDataName = argv[4];
  std::string out, error;
  if (!literal::runToResultFile(settings, out, error)) {
    std::fprintf(stderr, "literal_run: %s\n", error.c_str());
    return 1;
  }
  std::FILE* f = std::fopen(argv[4], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::perror(argv[4]);
    return 1;
  }
  return 0;
}
