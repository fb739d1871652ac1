#include "output/temporary_files.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace atomicwrite {

namespace {

// The signals whose default action ends the process and that a handler can
// catch.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// The temporary files being written, readable from a signal handler: a
// slot's path is complete before the slot is marked live.
struct LiveTemporary {
  std::atomic<bool> taken{false};
  std::atomic<bool> live{false};
  char path[PATH_MAX];
};
constexpr int kLiveSlots = 32;
LiveTemporary gLive[kLiveSlots];

// The set under way, and the handlers that are looking at it (the set is
// not released while one is).
std::atomic<TemporarySet*> gSet{nullptr};
std::atomic<int> gHandlersInSet{0};

std::mutex gHandlersMutex;
int gLiveCount = 0;  // registered files and sets, under gHandlersMutex
struct sigaction gPrevious[NSIG];
std::atomic<bool> gInstalled[NSIG];

extern "C" void removeTemporariesOnSignal(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const struct sigaction& previous = gPrevious[sig];
  if (previous.sa_flags & SA_SIGINFO) {
    // The program's own handler decides what happens; the write goes on
    // when it returns.
    if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    gHandlersInSet.fetch_add(1);
    TemporarySet* set = gSet.load();
    if (set && set->holdOrRemove(sig)) {
      gHandlersInSet.fetch_sub(1);
      errno = savedErrno;
      return;
    }
    gHandlersInSet.fetch_sub(1);
    for (LiveTemporary& t : gLive)
      if (t.live.load(std::memory_order_acquire)) ::unlink(t.path);
    // The default action, once this handler returns and the signal is
    // unblocked.
    ::sigaction(sig, &previous, nullptr);
    ::raise(sig);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  }
  errno = savedErrno;
}

bool isOurs(const struct sigaction& a) {
  return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == removeTemporariesOnSignal;
}

void installHandlers() {
  struct sigaction ours {};
  ours.sa_sigaction = removeTemporariesOnSignal;
  ours.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&ours.sa_mask);
  for (int sig : kEndingSignals) {
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    // An ignored signal (nohup) stays ignored: it ends nothing.
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
    if (isOurs(now)) continue;
    gPrevious[sig] = now;
    gInstalled[sig].store(true);
    ::sigaction(sig, &ours, nullptr);
  }
}

void restoreHandlers() {
  for (int sig : kEndingSignals) {
    if (!gInstalled[sig].exchange(false)) continue;
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    // A handler the program set meanwhile stays.
    if (isOurs(now)) ::sigaction(sig, &gPrevious[sig], nullptr);
  }
}

void registerOne() {
  std::lock_guard<std::mutex> lock(gHandlersMutex);
  if (gLiveCount++ == 0) installHandlers();
}

void unregisterOne() {
  std::lock_guard<std::mutex> lock(gHandlersMutex);
  if (--gLiveCount == 0) restoreHandlers();
}

}  // namespace

// ---- one file ------------------------------------------------------------------

RegisteredTemporary::RegisteredTemporary(const std::string& pattern) : path_(pattern) {
  if (pattern.size() >= PATH_MAX) return;
  for (int i = 0; i < kLiveSlots; ++i) {
    bool expected = false;
    if (gLive[i].taken.compare_exchange_strong(expected, true)) {
      slot_ = i;
      break;
    }
  }
  if (slot_ < 0) return;
  std::memcpy(gLive[slot_].path, pattern.c_str(), pattern.size() + 1);
  registerOne();
  gLive[slot_].live.store(true, std::memory_order_release);
}

RegisteredTemporary::~RegisteredTemporary() {
  if (slot_ < 0) return;
  gLive[slot_].live.store(false, std::memory_order_release);
  unregisterOne();
  gLive[slot_].taken.store(false);
}

int RegisteredTemporary::create() {
  char* name = slot_ >= 0 ? gLive[slot_].path : path_.data();
  const int fd = ::mkostemp(name, O_CLOEXEC);
  const int err = errno;
  if (slot_ >= 0) path_ = name;
  errno = err;
  return fd;
}

// ---- a set of files ------------------------------------------------------------

TemporarySet::TemporarySet(const std::vector<std::string>& patterns) {
  std::size_t bytes = 0;
  for (const std::string& p : patterns) bytes += p.size() + 1;
  names_ = std::make_unique<char[]>(bytes);
  offsets_.reserve(patterns.size());
  std::size_t at = 0;
  for (const std::string& p : patterns) {
    offsets_.push_back(at);
    std::memcpy(names_.get() + at, p.c_str(), p.size() + 1);
    at += p.size() + 1;
  }
  state_ = std::make_unique<std::atomic<unsigned char>[]>(patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) state_[i].store(kNone);
  TemporarySet* none = nullptr;
  // One set at a time; a second one (not made by the programs) is only not
  // seen by the handlers.
  if (gSet.compare_exchange_strong(none, this)) registerOne();
}

TemporarySet::~TemporarySet() {
  TemporarySet* self = this;
  if (!gSet.compare_exchange_strong(self, nullptr)) return;
  // A handler that found the set is done with it before it goes.
  while (gHandlersInSet.load() != 0) {
  }
  unregisterOne();
}

int TemporarySet::create(std::size_t i) {
  // Not interrupted on this thread by a signal that removes the files: the
  // handler (on another thread) waits for the file to be made, then removes
  // it with the others.
  SignalsBlocked blocked;
  creating_.fetch_add(1);
  int fd = -1, err = EINTR;
  if (phase_.load() == kWriting) {
    state_[i].store(kLive);
    fd = ::mkostemp(names_.get() + offsets_[i], O_CLOEXEC);
    err = errno;
    if (fd < 0) state_[i].store(kNone);
  }
  creating_.fetch_sub(1);
  errno = err;
  return fd;
}

void TemporarySet::removeAll() {
  for (std::size_t i = 0; i < offsets_.size(); ++i) {
    unsigned char live = kLive;
    if (state_[i].compare_exchange_strong(live, kNone)) ::unlink(path(i));
  }
}

bool TemporarySet::startRenames() {
  int writing = kWriting;
  return phase_.compare_exchange_strong(writing, kRenaming);
}

int TemporarySet::renamesDone() {
  phase_.store(kDone);
  return held_.load();
}

bool TemporarySet::holdOrRemove(int sig) {
  int phase = kWriting;
  if (phase_.compare_exchange_strong(phase, kEnding) || phase == kEnding) {
    // No file is made from here on; those being made are waited for (their
    // threads have the signals blocked meanwhile, so none of them is this
    // one).
    while (creating_.load() != 0) {
    }
    for (std::size_t i = 0; i < offsets_.size(); ++i)
      if (state_[i].load() == kLive) ::unlink(path(i));
    return false;
  }
  if (phase == kRenaming) {
    int none = 0;
    held_.compare_exchange_strong(none, sig);
    return true;
  }
  return false;  // done: every file is in place
}

}  // namespace atomicwrite
