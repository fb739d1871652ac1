// The parts of writing a file that the atomic writer of one file and that of
// a set of files share: what a path names once its links are followed, the
// checks before a byte is written, the temporary name beside the target and
// the attributes the new file takes over. Internal to output/.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "output/atomic_write.h"

namespace atomicwrite {

bool fail(WriteFailure& failure, bool beforeWriting, const std::string& reason, int err);

// Runs the producer into fd; the errno of the first failed write, or 0.
// If the producer throws, fd is closed (and the file it names, when given,
// removed) before the exception goes on.
int produceInto(int fd, const OutputProducer& produce, const char* removeOnThrow);
// Produces straight into fd (a device, a pipe, standard output) and closes it.
bool writeInPlace(int fd, const OutputProducer& produce, WriteFailure& failure);

std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// What a path names once its symbolic links are followed, also a link that
// points to no file yet (its target is then created, as the shell's ">"
// does).
struct Target {
  std::string path;     // the file to replace or create
  bool exists = false;  // and st describes it
  struct stat st {};
};
bool resolveTarget(const std::string& path, Target& t, WriteFailure& failure);

// How a path is written.
struct Plan {
  enum Kind { Stream, Device, Replace } kind = Replace;
  int fd = -1;  // Stream: the descriptor to write through (a duplicate of it)
  Target target;
};

// What planWrite learns of a folder and of the process's standard streams,
// kept for the other files of a set that it plans on one thread: a folder
// of many files is looked at once, not once per file.
class PlanMemo {
 public:
  struct Folder {
    std::string path;
    int statErr = 0;  // of stat, or ENOTDIR when it is no folder
    long nameMax = -1;
    int accessErr = 0;  // of access(W_OK | X_OK)
    bool roomAsked = false;  // statvfs was called
    bool room = false;       // and unit and available are known
    unsigned long long unit = 0, available = 0;
  };
  // The folder's checks, made on the first call for it (its room on the
  // first call that asks for it).
  Folder& folder(const std::string& path);
  // The standard streams' files (device and inode) once looked at.
  bool streamsKnown = false;
  struct stat streams[2] {};
  bool streamSeen[2] = {false, false};

 private:
  std::map<std::string, Folder> folders_;  // by path: a set may span many folders
};

// Everything that can be checked before a byte is written. memo, when
// given, holds what is known of the folders already planned (one thread).
bool planWrite(const std::string& path, std::optional<std::uint64_t> size, Plan& plan,
               WriteFailure& failure, PlanMemo* memo = nullptr);
// Opens what a Stream or Device plan names and writes the producer's bytes
// into it in place.
bool writePlannedInPlace(const Plan& plan, const OutputProducer& produce, WriteFailure& failure);

// The pattern of a temporary name beside the target, named after it.
std::string temporaryPattern(const std::string& target);
// The failure of creating the temporary file beside target.
bool createFailure(WriteFailure& failure, const std::string& target, int err);
// The replaced file's owner, group and mode on the new one (the mode
// without set-user-ID and set-group-ID), or the mode a new file gets.
void takeOverAttributes(int fd, const Target& target);

}  // namespace atomicwrite
