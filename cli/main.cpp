/*
 * Takes the first argument as the command and hands the arguments after it to that command's
 * function, whose result becomes the exit status.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"


int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(usageText(), stderr);
    return 2;
  }
  const std::string& cmd = args.front();
  // Help that was asked for goes to standard output with status 0; a missing command prints it on
  // standard error with status 2.
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    std::fputs(usageText(), stdout);
    return 0;
  }
  if (cmd == "--version" || cmd == "-V" || cmd == "version") {
    std::printf("tavo-cli %s\n", TAVO_VERSION);
    return 0;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (cmd == "run") return runCommand(rest);
  if (cmd == "gel") return gelCommand(rest);
  if (cmd == "check") return checkCommand(rest);
  std::fprintf(stderr, "tavo-cli: unknown command \"%s\" (try tavo-cli --help)\n", cmd.c_str());
  return 2;
}
