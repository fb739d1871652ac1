/*
 * Answers the gel command with an error and status 1.
 */
#include <cstdio>

#include "cli/commands.h"

int gelCommand(const std::vector<std::string>&) {
  std::fputs("tavo-cli: this build has no gel pictures (it was built without Qt 6)\n", stderr);
  return 1;
}
