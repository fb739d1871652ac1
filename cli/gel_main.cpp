// tavo-cli-gel: the gel pictures of tavo-cli, in a program of their own so
// that tavo-cli itself does not load the window toolkit. tavo-cli gel starts
// it with the arguments after "gel".
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  return gelCommand(std::vector<std::string>(argv + 1, argv + argc));
}
