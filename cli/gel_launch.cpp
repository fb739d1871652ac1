// tavo-cli gel: hands over to tavo-cli-gel, which draws with Qt. Loading
// the toolkit's libraries takes about 10 ms, more than a whole run on a
// bacterial genome, so tavo-cli is built without them.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"

// The installed helper: relative to the folder of tavo-cli, or absolute.
#ifndef TAVO_HELPER_PATH
#define TAVO_HELPER_PATH "../libexec/tavo/tavo-cli-gel"
#endif

namespace {

std::string ownFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string path(buf);
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

int gelCommand(const std::vector<std::string>& args) {
  const std::string folder = ownFolder();
  // Beside tavo-cli in the build tree; where the install put it otherwise.
  const std::string installed = TAVO_HELPER_PATH;
  const std::string candidates[] = {folder + "/tavo-cli-gel",
                                    installed[0] == '/' ? installed : folder + "/" + installed};
  for (const std::string& helper : candidates) {
    if (::access(helper.c_str(), X_OK) != 0) continue;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(helper.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(helper.c_str(), argv.data());
    std::fprintf(stderr, "tavo-cli: cannot start %s (%s).\n", helper.c_str(), std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr,
               "tavo-cli: the gel pictures need tavo-cli-gel, which is not installed with this "
               "tavo-cli.\n");
  return 1;
}
