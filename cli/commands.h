// Subcommands of tavo-cli. Each takes the arguments after its name and
// returns the process exit status.
#pragma once

#include <string>
#include <vector>

int runCommand(const std::vector<std::string>& args);
int gelCommand(const std::vector<std::string>& args);
// check: a panel and run settings as a run checks them, the TSV's columns.
int checkCommand(const std::vector<std::string>& args);
// gel with --lanes: the picture of a product table's lanes.
int gelLanesCommand(const std::vector<std::string>& args);

// The whole --help text.
const char* usageText();
