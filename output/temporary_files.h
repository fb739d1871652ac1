// Temporary files that a signal ending the process removes: the one file the
// atomic writer has under way, and the set of files of a folder written at
// once. Internal to output/.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace atomicwrite {

// Every signal blocked on this thread while the object lives: a file made
// under a name can be registered or unlinked before any signal can end the
// process.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// A temporary file removed by the signal handlers while it is registered.
// The name is registered before the file is made: mkostemp fills in the
// name in the registered buffer and only then creates the file, so a signal
// taken on any thread at any moment knows what to remove.
class RegisteredTemporary {
 public:
  // pattern: the name with its trailing "XXXXXX".
  explicit RegisteredTemporary(const std::string& pattern);
  ~RegisteredTemporary();
  RegisteredTemporary(const RegisteredTemporary&) = delete;
  RegisteredTemporary& operator=(const RegisteredTemporary&) = delete;

  // Creates the file under a fresh name; its descriptor, or -1 with errno.
  int create();
  const std::string& path() const { return path_; }

 private:
  int slot_ = -1;
  std::string path_;
};

// The temporary files of a set written together (one at a time per
// process). Until startRenames, a signal that ends the process removes every
// file of the set made so far, whichever thread takes it and whichever
// threads are making files meanwhile; from startRenames to renamesDone such
// a signal is held, so that the renames are all done before it takes effect.
class TemporarySet {
 public:
  // patterns: the names with their trailing "XXXXXX", one per file.
  explicit TemporarySet(const std::vector<std::string>& patterns);
  ~TemporarySet();
  TemporarySet(const TemporarySet&) = delete;
  TemporarySet& operator=(const TemporarySet&) = delete;

  // Creates file i under a fresh name; its descriptor, or -1 with errno
  // (EINTR once a signal is ending the process). Safe on several threads.
  int create(std::size_t i);
  const char* path(std::size_t i) const { return names_.get() + offsets_[i]; }
  std::size_t size() const { return offsets_.size(); }

  // Removes every file made and not renamed.
  void removeAll();
  // Signals are held from here on. False when one is already ending the
  // process (its handler removes the files; nothing may be renamed).
  bool startRenames();
  void renamed(std::size_t i) { state_[i].store(kRenamed); }
  // Ends the holding: the signal held meanwhile, or 0. The caller raises it
  // once the set is gone.
  int renamesDone();

  // ---- for the signal handler ----
  // True when the signal is held (the handler returns); otherwise the set's
  // files are removed and the handler goes on to end the process.
  bool holdOrRemove(int sig);

 private:
  enum : unsigned char { kNone, kLive, kRenamed };
  enum : int { kWriting, kRenaming, kEnding, kDone };
  std::unique_ptr<char[]> names_;
  std::vector<std::size_t> offsets_;
  std::unique_ptr<std::atomic<unsigned char>[]> state_;
  std::atomic<int> phase_{kWriting};
  std::atomic<int> creating_{0};
  std::atomic<int> held_{0};
};

}  // namespace atomicwrite
