// The faults of memory and of a stop, through runPcr and a recording dialog
// or the driver on threads: a run that does not fit ends with a message and
// loses nothing; a stop at any point ends the run there or lets it finish.
#include "tests/pipeline/run_faults.h"

namespace {

using namespace faulttest;

// Thresholds of 0 with one-base primers on 20 Mbp: the sites and products
// do not fit in the 512 MB the child process may map. The run ends with a
// message and returns to idle; nothing is written. With and without the
// command line's threaded searches.
// Records all but the events, which here would be millions.
class QuietDialog : public FakeDialog {
 public:
  using FakeDialog::FakeDialog;
  void processPendingEvent() override {}
  int eventSliceMilliseconds() const override { return 20; }
};
// The settings' pair run by the driver on threads, as the command line runs
// it; the outcome, and the message of a failure.
BatchOutcome runOnThreads(const RunSettings& s, unsigned threads, std::string& error,
                          std::function<void(const BatchProgress&)> progress = {}) {
  const std::vector<PrimerPair> pairs = {{"pair", s.primer1, s.primer2, s.minProduct, s.maxProduct}};
  BatchOptions options;
  options.threads = threads;
  options.progress = std::move(progress);
  BatchResult batch;
  return runBatch(s, pairs, options, batch, error);
}

TEST_F(RunFaults, RunThatDoesNotFitInMemoryEndsWithAMessage) {
#ifdef TAVO_UNDER_ASAN
  GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
#else
  std::mt19937 rng(5);
  const fs::path huge = dir / "twenty-mbp.fa";
  spit(huge, randomBases(rng, 20000000));
  RunSettings s = settingsFor({huge}, resultPath);
  s.primer1 = "A";
  s.primer2 = "T";
  s.upThreshold = s.downThreshold = s.paThreshold = 0.0;
  s.paFormula = PaMean;
  const std::set<std::string> before = namesIn(dir);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (unsigned threads : {0u, 4u}) {
    SCOPED_TRACE(threads);
    EXPECT_EXIT(
        {
          rlimit limit{};
          ::getrlimit(RLIMIT_AS, &limit);
          limit.rlim_cur = 512ull << 20;
          ::setrlimit(RLIMIT_AS, &limit);
          bool idle;
          if (threads) {
            std::string error;
            idle = runOnThreads(s, threads, error) == BatchOutcome::Failed &&
                   error == kNotEnoughMemoryMessage;
          } else {
            FakeDialog* d = new QuietDialog(s);
            const bool ok = runPcr(s, *d);
            idle = !ok && d->messages.size() == 1 && d->messages[0] == kNotEnoughMemoryMessage &&
                   StopFlag == 1 && !runActive() && !d->locked && d->log.empty() &&
                   d->templateBar == 0 && d->totalBar == 0 && d->caption == "Start PCR";
          }
          std::fprintf(stderr, "%s\n", idle ? "message, then idle" : "wrong ending");
          std::_Exit(idle ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "message, then idle");
    EXPECT_EQ(slurp(resultPath), earlier);
    EXPECT_EQ(namesIn(dir), before);
  }
#endif
}

// The driver's tasks work on the run's templates on threads. A run that
// ends early (here: out of memory when it reaches template 2, with the
// workers busy on template 1) must stop them before its templates go; under
// AddressSanitizer a worker left running reads freed memory.
TEST_F(RunFaults, RunEndedEarlyStopsTheThreadsFirst) {
  std::mt19937 rng(6);
  const fs::path big = dir / "eight-mbp.fa";
  spit(big, randomBases(rng, 8000000));
  RunSettings s = settingsFor({big, big}, resultPath);
  s.upThreshold = s.downThreshold = 0.3;
  for (int i = 0; i < 3; ++i) {
    std::string error;
    const BatchOutcome outcome = runOnThreads(s, 3, error, [](const BatchProgress& p) {
      if (p.templateNumber == 2) throw std::bad_alloc();
    });
    EXPECT_EQ(outcome, BatchOutcome::Failed);
    EXPECT_EQ(error, kNotEnoughMemoryMessage);
  }
  EXPECT_EQ(slurp(resultPath), earlier);
}

// The memory watch, with the machine's figures injected: the process grows
// by 32 MiB at every reading of its size and the machine's available memory
// shrinks by as much. The run ends with the memory message, back to idle,
// whichever front end drives it (events at every point, time-sliced or
// none, searches on threads); with memory to spare it is not disturbed.
std::atomic<std::uint64_t> gReadings{0};
std::atomic<std::uint64_t> gStartAvailable{0};
std::uint64_t injectedResident() { return (++gReadings) * (std::uint64_t{32} << 20); }
std::uint64_t injectedAvailable() {
  const std::uint64_t used = gReadings.load() * (std::uint64_t{32} << 20);
  return gStartAvailable > used ? gStartAvailable - used : 0;
}

TEST_F(RunFaults, MemoryWatchEndsTheRunBeforeTheMachineRunsOut) {
  std::mt19937 rng(8);
  const fs::path big = dir / "two-mbp.fa";
  spit(big, randomBases(rng, 2000000));
  struct Reset {
    ~Reset() { memwatch::setProbes({}); }
  } reset;
  memwatch::setProbes({injectedAvailable, injectedResident, 0});
  enum class Front { EveryPoint, Sliced, Threaded };
  struct Case {
    const char* what;
    Front front;
    std::uint64_t available;  // at the start
    bool ends;
  } cases[] = {
      {"events at every point", Front::EveryPoint, std::uint64_t{2} << 30, true},
      {"time-sliced events", Front::Sliced, std::uint64_t{2} << 30, true},
      {"threaded searches", Front::Threaded, std::uint64_t{2} << 30, true},
      {"too little from the start", Front::Sliced, std::uint64_t{100} << 20, true},
      {"memory to spare", Front::Sliced, std::uint64_t{1} << 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gReadings = 0;
    gStartAvailable = c.available;
    RunSettings s = settingsFor({templatePath, big}, resultPath);
    s.upThreshold = s.downThreshold = 0.5;
    if (c.front == Front::Threaded) {
      // As the command line arms the watch and lets the driver ask it.
      const memwatch::ArmedWatch watch;
      const std::vector<PrimerPair> pairs = {
          {"pair", s.primer1, s.primer2, s.minProduct, s.maxProduct}};
      BatchOptions options;
      options.threads = 3;
      options.memoryWatch = [](const RunMemory&) {
        try {
          memwatch::checkMemory();
          return true;
        } catch (const std::bad_alloc&) {
          return false;
        }
      };
      BatchResult batch;
      std::string error;
      EXPECT_EQ(runBatch(s, pairs, options, batch, error), BatchOutcome::Failed);
      EXPECT_EQ(error, kNotEnoughMemoryMessage);
      EXPECT_LE(gReadings.load(), 64u);
      continue;
    }
    std::unique_ptr<FakeDialog> d;
    if (c.front == Front::EveryPoint) d = std::make_unique<FakeDialog>(s);
    if (c.front == Front::Sliced) d = std::make_unique<QuietDialog>(s);
    const bool ok = runPcr(s, *d);
    if (c.ends) {
      EXPECT_FALSE(ok);
      ASSERT_EQ(d->messages.size(), 1u);
      EXPECT_EQ(d->messages[0], kNotEnoughMemoryMessage);
      expectIdleEmpty(*d);
      EXPECT_EQ(slurp(resultPath), earlier);
      // Ended as soon as the reserve was reached, not at the run's end.
      EXPECT_LE(gReadings.load(), 64u);
    } else {
      EXPECT_TRUE(ok) << (d->messages.empty() ? "" : d->messages[0]);
      expectIdleDone(*d);
      EXPECT_GT(gReadings.load(), 64u) << "the watch read the size all along";
    }
  }
}

// ---- a stop asked for at every step ----------------------------------------

// Presses the start button at the n-th processed event of a run, for every
// n the run has: within each search, the prediction and the writing, and
// between the steps. Before the run is under way (the event of the start)
// the press is ignored; up to the last stop test it stops the run, which
// ends with an empty log, both bars at 0 and no file; after it (the last
// template's closing step, the writing, the end) the file is written whole
// and the run ends as a completed run.
TEST_F(RunFaults, StopAskedForAtEveryStep) {
  RunSettings s = settingsFor({templatePath, templatePath}, resultPath);
  s.upThreshold = s.downThreshold = 0.6;
  s.paThreshold = 0.5;  // a few products, so the writing has events

  // The uninterrupted run: its file, and which event precedes each stop test.
  std::string complete;
  int total = 0, lastStopTestEvent = 0, writingEvents = 0;
  {
    FakeDialog d(s);
    ASSERT_TRUE(runPcr(s, d));
    complete = slurp(resultPath);
    total = d.events;
    // A stop test follows the event after the template bar moves to 15, 30,
    // 45, 60, and to 100 the first time for a template (the prediction; the
    // second time is the template's closing step, without a test).
    int events = 0;
    bool predicted = false;
    for (const std::string& call : d.calls) {
      if (call == "event") ++events;
      if (call.rfind("label:", 0) == 0) predicted = false;
      if (call == "tbar:15" || call == "tbar:30" || call == "tbar:45" || call == "tbar:60") {
        lastStopTestEvent = events + 1;
      } else if (call == "tbar:100" && !predicted) {
        lastStopTestEvent = events + 1;
        predicted = true;
      }
    }
    writingEvents = total - lastStopTestEvent;
  }
  ASSERT_GT(total, 50);
  ASSERT_GT(writingEvents, 3);
  spit(resultPath, earlier);

  int stopped = 0, completed = 0, ignored = 0;
  for (int n = 1; n <= total; ++n) {
    SCOPED_TRACE("press at event " + std::to_string(n) + " of " + std::to_string(total));
    spit(resultPath, earlier);
    const std::set<std::string> before = namesIn(dir);
    FakeDialog d(s);
    int pressedAt = -1;
    d.onEvent = [&](int count) {
      if (count == n) {
        pressedAt = StopFlag;  // what the press finds
        onStartPcr(s, d);
        // A second press while the stop is pending starts nothing.
        onStartPcr(s, d);
      }
    };
    onStartPcr(s, d);
    ASSERT_NE(pressedAt, -1);
    EXPECT_TRUE(d.messages.empty());
    EXPECT_EQ(StopFlag, 1);
    EXPECT_FALSE(runActive());
    EXPECT_EQ(d.caption, "Start PCR");
    EXPECT_EQ(namesIn(dir), before);
    if (pressedAt == 1) {
      // The run was not under way yet: the press is ignored.
      ++ignored;
      EXPECT_EQ(slurp(resultPath), complete);
      expectIdleDone(d);
    } else if (n <= lastStopTestEvent) {
      ++stopped;
      EXPECT_EQ(slurp(resultPath), earlier);
      expectIdleEmpty(d);
    } else {
      ++completed;
      EXPECT_EQ(slurp(resultPath), complete);
      expectIdleDone(d);
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(ignored, 1);
  EXPECT_GT(stopped, 40);
  EXPECT_GT(completed, writingEvents - 1);

  // After a stop the next press starts a run that completes.
  FakeDialog d(s);
  onStartPcr(s, d);
  EXPECT_EQ(slurp(resultPath), complete);
  expectIdleDone(d);
}

}  // namespace
