// How the engine's long loops reach the stop flag and the user interface.
#pragma once

#include <cstdint>

class RunControl {
 public:
  // stopFlag: the process-wide flag (1 = stop asked for or idle), or null for
  // a search that is never stopped. eventInterval: how many event points pass
  // between two calls of processPendingEvent (at least 1).
  explicit RunControl(const int* stopFlag = nullptr, std::uint32_t eventInterval = 1024)
      : stopFlag_(stopFlag), interval_(eventInterval ? eventInterval : 1), countdown_(interval_) {}
  virtual ~RunControl() = default;
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  bool stopRequested() const { return stopFlag_ != nullptr && *stopFlag_ == 1; }

  // One or more points at which the loop would give the user interface a
  // chance to process one pending event (a scored window, an upstream site, a
  // written product). Only every eventInterval-th point reaches the interface.
  void eventPoint(std::uint64_t points = 1) {
    if (points >= countdown_) {
      countdown_ = interval_;
      processPendingEvent();
    } else {
      countdown_ -= static_cast<std::uint32_t>(points);
    }
  }

  std::uint32_t eventInterval() const { return interval_; }

  // How many more event points reach the interface (at least 1): the
  // eventPoint(pointsUntilEvent()) call is the one that processes an event.
  // Lets a loop that counts points in bulk stop at the same point as one
  // that counts them one by one.
  std::uint32_t pointsUntilEvent() const { return countdown_; }

 protected:
  virtual void processPendingEvent() {}

 private:
  const int* stopFlag_;
  std::uint32_t interval_;
  std::uint32_t countdown_;
};
