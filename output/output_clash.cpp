#include "output/output_clash.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace {

// What a file is, for comparing: a regular file's device and inode, or the
// absolute path of a file still to be made.
struct Identity {
  bool inode = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
};

// The path a dangling chain of symbolic links ends at (the file a write
// would create), or the path itself.
std::string followDanglingLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0) return path;
    link.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    path = link.front() == '/' ? link : folder + "/" + link;
  }
  return path;
}

// The identity of a file; none for what cannot be one of the run's files
// (standard input or output that is not a regular file, a device, a pipe,
// a folder). streams: a pipe or a socket has one too (two outputs written
// into one would be mixed; a device such as /dev/null takes any number).
std::optional<Identity> identityOf(const RunFile& f, int standardFd, bool streams = false) {
  struct stat st {};
  const bool found = f.path == "-" ? ::fstat(standardFd, &st) == 0 : ::stat(f.path.c_str(), &st) == 0;
  if (found) {
    const bool stream = streams && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    if (!S_ISREG(st.st_mode) && !stream) return std::nullopt;
    Identity id;
    id.inode = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  if (f.path == "-" || f.path.empty()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path target =
      std::filesystem::weakly_canonical(std::filesystem::absolute(followDanglingLinks(f.path), ec), ec);
  if (ec) return std::nullopt;
  Identity id;
  id.path = target.lexically_normal().string();
  return id;
}

std::string describe(const RunFile& f, bool output) {
  if (f.path == "-") return (output ? "standard output (" : "standard input (") + f.what + ")";
  return f.what + " \"" + f.path + "\"";
}

}  // namespace

bool checkNoClash(std::span<const RunFile> inputs, std::span<const RunFile> outputs,
                  std::string& error) {
  // Each file once in a table: the outputs of a large panel's folder are
  // compared in one pass, not pair by pair.
  auto key = [](const Identity& id) {
    return id.inode ? "i" + std::to_string(id.dev) + ":" + std::to_string(id.ino) : "p" + id.path;
  };
  std::unordered_map<std::string, std::size_t> inputOf, outputOf;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (const auto id = identityOf(inputs[i], STDIN_FILENO)) inputOf.emplace(key(*id), i);
  for (std::size_t o = 0; o < outputs.size(); ++o) {
    // An input is never a pipe's other end here: what reads standard input
    // from the pipe that standard output writes to is left to the caller.
    const auto id = identityOf(outputs[o], STDOUT_FILENO, true);
    if (!id) continue;
    const std::string k = key(*id);
    if (const auto in = inputOf.find(k); in != inputOf.end()) {
      error = "Cannot write " + describe(outputs[o], true) + ": it is " +
              describe(inputs[in->second], false) + "; an output may not replace an input.";
      return false;
    }
    if (const auto [seen, fresh] = outputOf.emplace(k, o); !fresh) {
      const RunFile& first = outputs[seen->second];
      error = "Cannot write " + describe(outputs[o], true) + ": it is " +
              (first.path == "-" ? "" : "the ") + describe(first, true) +
              " too; give each output a file of its own.";
      return false;
    }
  }
  return true;
}
