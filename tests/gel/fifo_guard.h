// A named pipe that no program writes to, for the tests of readers that
// must not wait on it. Should a reader block on it all the same, the guard
// opens it for writing after a while and closes it again, which ends the
// wait (the reader then sees an empty file), and fired() says so.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class UnwrittenFifo {
 public:
  explicit UnwrittenFifo(std::string path) : path_(std::move(path)) {
    ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
    guard_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) return;
      fired_ = true;
      // The reader may not have reached its open yet: try until it is done.
      while (!wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; })) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    });
  }
  ~UnwrittenFifo() {
    stop();
    ::unlink(path_.c_str());
  }
  UnwrittenFifo(const UnwrittenFifo&) = delete;
  UnwrittenFifo& operator=(const UnwrittenFifo&) = delete;

  bool made() const { return ok_; }
  const std::string& path() const { return path_; }
  // Ends the guard; true when a reader had blocked and was let go.
  bool fired() {
    stop();
    return fired_;
  }

 private:
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (guard_.joinable()) guard_.join();
  }

  std::string path_;
  bool ok_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false, fired_ = false;
  std::thread guard_;
};
