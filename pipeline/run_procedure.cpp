#include "pipeline/run_procedure.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/alphabet.h"
#include "engine/products.h"
#include "engine/sites.h"
#include "pipeline/memory_watch.h"
#include "output/result_writer.h"
#include "output/run_outputs.h"
#include "input/piece_reader.h"
#include "pipeline/batch_run.h"

namespace {
RunState gRunState;
}  // namespace

RunState& runState() { return gRunState; }
int& StopFlag = gRunState.stopFlag;

namespace {

// The front end's roles as the run calls them: a role the front end does not
// have does nothing.
class Ui {
 public:
  explicit Ui(const RunFrontEnd& f) : f_(f) {}
  bool readControls() const { return !f_.source || f_.source->readControls(); }
  bool productTables() const { return f_.source && f_.source->productTables(); }
  void showMessage(const std::string& text) const { f_.progress.showMessage(text); }
  void setLog(const std::string& text) const { f_.progress.setLog(text); }
  void setTemplateBar(int position) const { f_.progress.setTemplateBar(position); }
  void setTotalBar(int position) const { f_.progress.setTotalBar(position); }
  void setLabel(const std::string& text) const { f_.progress.setLabel(text); }
  void lockControls() const {
    if (f_.controls) f_.controls->lockControls();
  }
  void unlockControls() const {
    if (f_.controls) f_.controls->unlockControls();
  }
  void setButtonCaption(const std::string& caption) const {
    if (f_.controls) f_.controls->setButtonCaption(caption);
  }
  void processPendingEvent() const {
    if (f_.events) f_.events->processPendingEvent();
  }
  EventPump* events() const { return f_.events; }

 private:
  const RunFrontEnd& f_;
};

// Lets events through from inside the engine's loops, time-sliced, and
// watches the memory there. Without a pump the loops only test the stop
// flag.
class DialogControl : public RunControl {
 public:
  explicit DialogControl(EventPump* pump)
      : RunControl(&gRunState.stopFlag, !pump || pump->eventSliceMilliseconds() > 0 ? 4096 : 1),
        pump_(pump),
        slice_(std::chrono::milliseconds(pump ? pump->eventSliceMilliseconds() : 0)),
        last_(std::chrono::steady_clock::now()) {}

  bool hasPump() const { return pump_ != nullptr; }
  // Events are let through at most once per slice (not at every point).
  bool timeSliced() const { return pump_ != nullptr && slice_.count() > 0; }
  // An event point outside the engine's loops (between the pieces of a
  // template being read), time-sliced as theirs.
  void letEventsThrough() { processPendingEvent(); }

 protected:
  void processPendingEvent() override {
    memwatch::checkMemory();
    if (!pump_) return;
    if (slice_.count() > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_ < slice_) return;
      last_ = now;
    }
    pump_->processPendingEvent();
  }

 private:
  EventPump* pump_;
  std::chrono::steady_clock::duration slice_;
  std::chrono::steady_clock::time_point last_;
};

std::string withNumber(const char* format, int n) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}

// The prediction's points: the memory is watched at every upstream site
// (one site can pair with thousands of downstream sites, and 4096 sites
// between two looks let a run outgrow a 2 GB cgroup); the run's control
// sees the same points as without it.
class PredictionControl : public RunControl {
 public:
  explicit PredictionControl(DialogControl& run) : RunControl(&gRunState.stopFlag, 1), run_(run) {}

 protected:
  void processPendingEvent() override {
    memwatch::checkMemory();
    run_.eventPoint();
  }

 private:
  DialogControl& run_;
};

// The dialog's side of the driver's fixed points: the log lines, the two
// bars and the label of each step, one event let through at each, the stop
// tested after each step.
class DialogSteps : public StepHook {
 public:
  DialogSteps(const Ui& ops, DialogControl& control, const RunSettings& settings, std::string& log)
      : ops_(ops), control_(control), prediction_(control), settings_(settings), log_(log) {}

  RunControl* control() override { return &control_; }
  RunControl* predictionControl() override { return &prediction_; }
  bool readingPoint(bool lastOfFile) override {
    memwatch::checkMemory();
    // Between two templates only when events are time-sliced (a pump that
    // wants every point has the fixed points of the run only).
    if (lastOfFile && !control_.timeSliced()) return false;
    if (control_.hasPump()) control_.letEventsThrough();
    return gRunState.stopAsked();
  }
  // The number of templates, when the records are counted before the run.
  void setCount(std::int32_t count) { count_ = count; }
  void templatesRead(std::int32_t count) override {
    if (count >= 0) count_ = count;
    log_ += "Initializing data..\tDone.\r\n";
    ops_.setLog(log_);
    ops_.setTemplateBar(0);
    ops_.setTotalBar(10);
    ops_.processPendingEvent();
  }
  void stepStarted(std::int32_t n, RunStep step) override {
    if (step == RunStep::UpstreamPm1) {
      total0_ = (100 * (n - 1)) / count_;
      log_ += withNumber("Search Template %d:\r\n", n);
      log_ += "Upstream search with PM1..\t";
      ops_.setLog(log_);
      ops_.setLabel(withNumber("Template %d", n));
      ops_.setTemplateBar(0);
      ops_.processPendingEvent();
      return;
    }
    static const char* const kTexts[] = {nullptr, "Upstream search with PM2..\t",
                                         "Downstream search with PM1..\t",
                                         "Downstream search with PM2..\t", "Predict product..\t\t"};
    log_ += kTexts[static_cast<int>(step)];
    ops_.setLog(log_);
    ops_.processPendingEvent();
  }
  bool stepDone(std::int32_t, RunStep step) override {
    static const int kBars[][2] = {{15, 15}, {30, 30}, {45, 45}, {60, 60}, {100, 80}};
    const auto& bars = kBars[static_cast<int>(step)];
    log_ += "Done.\r\n";
    ops_.setLog(log_);
    ops_.setTemplateBar(bars[0]);
    ops_.setTotalBar(total0_ + share(bars[1]));
    ops_.processPendingEvent();
    return gRunState.stopAsked();
  }
  void templateDone(std::int32_t n) override {
    log_ += withNumber("Template %d..\t\tDone.\r\n", n);
    ops_.setLog(log_);
    ops_.setTemplateBar(100);
    ops_.setTotalBar(total0_ + share(90));
    ops_.processPendingEvent();
  }
  bool searchPrimer2() override { return !settings_.singlePrimer; }
 private:
  // The total bar's part of a template's step (percent of the template).
  int share(int percent) const { return percent / count_; }

  const Ui& ops_;
  DialogControl& control_;
  PredictionControl prediction_;
  const RunSettings& settings_;
  std::string& log_;
  std::int32_t count_ = 1;
  int total0_ = 0;
};

// Counts the templates of a file as the run splits it, without keeping
// them: its pieces are read, scanned and split as in the run, nothing is
// cleaned or copied: about a third of the time of a reading that makes
// each record (21 against 65 ms for 102 Mbp in 20 records).
class TemplateCounter : private TemplateSink {
 public:
  // Adds the file's templates to count; between pieces, pause() is asked
  // whether to stop (false with error empty). False with the reading's
  // message when the file cannot be read.
  bool count(const std::string& path, std::int32_t& count, const std::function<bool()>& pause,
             std::string& error) {
    PieceReader reader(TemplateSplit::EachRecord, kCountPieceBytes);
    if (!reader.open(path, error)) return false;
    // The pieces are read and scanned here, one after another.
    const PieceReader::Spawn now = [](PieceReader::Work, std::size_t, std::function<void()> run,
                                      std::function<void()> done) {
      run();
      done();
    };
    while (!reader.allRead()) {
      reader.issueReads(now, 1);
      if (!reader.assemble(*this, error)) return false;
      if (pause()) return false;
    }
    reader.close(*this);
    count += templates_;
    return true;
  }

 private:
  static constexpr std::size_t kCountPieceBytes = 256u << 10;
  void templateBegins(std::string) override { ++templates_; }
  void templateBytes(const std::shared_ptr<Piece>&, const Part&) override {}
  void templateEnds() override {}
  std::int32_t templates_ = 0;
};

// The product tables give positions on each template: a file of several
// records read as one template would have them counted across the records'
// headers.
std::string severalRecordsMessage(const std::string& path) {
  return "Template file \"" + path +
         "\" holds several FASTA records. To write product tables, check \"Each FASTA record "
         "is a template\" in the Options menu.";
}

struct ActiveGuard {
  ActiveGuard() { gRunState.active = true; }
  ~ActiveGuard() { gRunState.active = false; }
};


}  // namespace

bool runActive() { return gRunState.active; }

void returnFreedMemoryAtOnce() {
#if defined(__GLIBC__)
  // Site and product arrays of many megabytes come and go during a run.
  // glibc raises its mmap threshold at every free of a large block, after
  // which large blocks come from the heap and their memory stays with the
  // process when freed (a 5 Mbp genome at site thresholds 0.5 peaked at
  // 197 MB instead of 113 MB with four search threads). A fixed threshold
  // gives freed large blocks back at once. The smaller blocks' memory at
  // the top of each thread's heap is given back only beyond 2 MiB (not
  // beyond glibc's 128 KiB): every give-back in a process of many threads
  // interrupts each of them (the flush of their address translations), and
  // a panel's site lists, freed as its pairs are predicted, made about 130
  // of them a run, 16 with this (100 pairs on 5.4 Mbp, 15 threads, 100
  // result files: 39.8 ms against 42.3 ms). The peaks are the same with it
  // and without (10,000 pairs on one thread: 215 MB either way).
  static std::once_flag tuned;
  std::call_once(tuned, [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
  });
#endif
}

std::string inputProblem(const RunSettings& settings) {
  if (settings.primer1.empty() || settings.primer2.empty())
    return "Please input two primer sequences in Primer1 and Primer2 box.";
  if (settings.templateCount == 0)
    return "Please press \"Add Template\" to add template sequence file.";
  if (settings.resultDataName.empty())
    return "Please press \"Browse\" to select a file to save result data.";
  return {};
}

void onStartPcr(RunSettings& settings, const RunFrontEnd& ui) {
  if (gRunState.requestStop()) {
    if (ui.controls) ui.controls->setButtonCaption("Start PCR");
    return;
  }
  // A press while a run is active but asked to stop already finds runPcr
  // refusing to start another.
  runPcr(settings, ui);
}

void onStartPcr(RunSettings& settings, DialogOps& ops) { onStartPcr(settings, ops.frontEnd()); }

namespace {

// The dialog's run through the driver in its step mode; runPcr below adds
// the failure for lack of memory.
bool dialogRun(RunSettings& settings, const Ui& ops) {
  ActiveGuard active;

  if (!ops.readControls()) return false;
  if (const std::string problem = inputProblem(settings); !problem.empty()) {
    ops.showMessage(problem);
    return false;
  }

  ops.lockControls();
  ops.setTemplateBar(0);
  ops.setTotalBar(0);
  ops.processPendingEvent();
  gRunState.stopFlag = 0;
  ops.setButtonCaption("Stop PCR");

  // The sites, the products and the templates grow while the run goes on:
  // the run ends before the machine runs out of memory.
  const memwatch::ArmedWatch memoryWatch;
  std::string log;

  // Back to idle after a stop, a rejected primer or a failure: the working
  // data goes with this function's locals.
  auto endEmpty = [&](bool eventFirst) {
    ops.unlockControls();
    ops.setTemplateBar(0);
    ops.setTotalBar(0);
    ops.setLog("");
    if (eventFirst) ops.processPendingEvent();
    gRunState.stopFlag = 1;
    ops.setButtonCaption("Start PCR");
  };
  auto fail = [&](const std::string& message) {
    ops.showMessage(message);
    endEmpty(false);
    return false;
  };

  log = "TAVO: Computing Procedure\r\n";
  log += "Define variables..\tDone.\r\n";
  ops.setLog(log);
  ops.setTemplateBar(0);
  ops.setTotalBar(3);
  ops.processPendingEvent();

  const std::vector<PrimerPair> pairs = {
      {"pair", settings.primer1, settings.primer2, settings.minProduct, settings.maxProduct}};
  if (const std::string problem = primerProblem(pairs); !problem.empty()) {
    ops.showMessage(problem);
    endEmpty(true);
    return false;
  }

  // Back to idle after a stop: the caption already reads "Start PCR".
  auto endStopped = [&] {
    ops.unlockControls();
    ops.setTemplateBar(0);
    ops.setTotalBar(0);
    ops.setLog("");
    return false;
  };

  // What can be known before the long reading and searching is checked
  // first: every template can be opened, the result file can be written.
  for (int i = 0; i < settings.templateCount; ++i) {
    std::string error;
    const std::string path = static_cast<std::size_t>(i) < settings.templatePaths.size()
                                 ? settings.templatePaths[static_cast<std::size_t>(i)]
                                 : std::string();
    if (!checkTemplate(path, error, !settings.eachRecord)) return fail(error);
  }
  if (std::string error; !checkResultFile(settings.resultDataPath, error)) return fail(error);
  // The tables beside the result file: checked as the result file is, none
  // of them an input or another output, every template one record each
  // unless each record is a template.
  const bool tables = ops.productTables();
  OutputRequest outputs;
  if (tables) {
    outputs = tablesBeside(settings.resultDataPath);
    std::vector<RunFile> inputs;
    for (int i = 0; i < settings.templateCount; ++i)
      inputs.push_back({"the template", settings.templatePaths[static_cast<std::size_t>(i)]});
    std::string error;
    if (!checkOutputs(outputs, {}, error) || !checkOutputClashes(outputs, {}, inputs, error))
      return fail(error);
    // Every template one record: checked by the run's own reading (each
    // file is read once), which ends the run before anything is written.
  }

  // The driver in the dialog's mode: one thread, this one; the fixed points
  // of the steps show the log and the bars and let an event through.
  DialogControl control(ops.events());
  DialogSteps steps(ops, control, settings, log);
  if (settings.eachRecord) {
    // The records stream through the run; the bars need their number, so
    // they are counted first (one piece in memory at a time), with the
    // window live between the pieces as while they are read.
    std::int32_t records = 0;
    bool stopped = false;
    auto pause = [&] {
      memwatch::checkMemory();
      if (!control.timeSliced()) return false;
      control.letEventsThrough();
      stopped = gRunState.stopAsked();
      return stopped;
    };
    for (int i = 0; i < settings.templateCount; ++i) {
      std::string error;
      TemplateCounter counter;
      if (!counter.count(settings.templatePaths[static_cast<std::size_t>(i)], records, pause, error)) {
        if (stopped) return endStopped();
        return fail(error);
      }
    }
    steps.setCount(records);
  }
  BatchOptions options;
  options.split = settings.eachRecord ? TemplateSplit::EachRecord : TemplateSplit::WholeFile;
  options.steps = &steps;
  if (tables && !settings.eachRecord) options.severalRecords = severalRecordsMessage;
  {
    OutputRequest written;
    written.path(resultFileFormat()) = settings.resultDataPath;
    options.spillFolders = outputFolders(written);
  }
  options.memoryWatch = [](const RunMemory&) {
    memwatch::checkMemory();
    return true;
  };
  BatchResult batch;
  std::string error;
  const BatchOutcome outcome = runBatch(settings, pairs, options, batch, error);
  if (outcome == BatchOutcome::Stopped) return endStopped();
  if (outcome == BatchOutcome::Failed) return fail(error);

  // The result file counts the templates searched (the records, with "each
  // record").
  RunSettings written = settings;
  written.templateCount = static_cast<std::int32_t>(batch.templates.size());
  const PairResult& pair = batch.pairs[0];
  const RunResult result{written, pair.pm1, pair.pm2, batch.templates, pair.products, &batch.sequences};
  if (tables) {
    // The tables as the command line writes them for its pair, with the
    // result file in one set: all new, or all as they were.
    const NamedResult resultFile[] = {{{}, result}};
    const RunResult tableResult = batch.result(0);
    const NamedResult pairTables[] = {{"pair", tableResult}};
    if (!writeOutputSet(outputs, resultFile, pairTables, &control, error, memwatch::checkMemory))
      return fail(error);
  } else if (!writeResultFile(settings.resultDataPath, result, &control, error)) {
    return fail(error);
  }

  log += "Save Data..\t\tDone.\r\n";
  ops.setLog(log);
  ops.setTemplateBar(100);
  ops.setTotalBar(100);
  ops.processPendingEvent();
  ops.unlockControls();
  gRunState.stopFlag = 1;
  ops.setButtonCaption("Start PCR");
  return true;
}

}  // namespace


bool runPcr(RunSettings& settings, DialogOps& ops) { return runPcr(settings, ops.frontEnd()); }

bool runPcr(RunSettings& settings, const RunFrontEnd& ui) {
  if (gRunState.active) return false;
  const Ui ops(ui);
  returnFreedMemoryAtOnce();
  try {
    return dialogRun(settings, ops);
  } catch (const std::bad_alloc&) {
    // Thresholds low enough let through more sites or products than memory
    // holds. The unwinding has released the working data; back to idle as
    // after any other failure.
    ops.showMessage(kNotEnoughMemoryMessage);
    ops.unlockControls();
    ops.setTemplateBar(0);
    ops.setTotalBar(0);
    ops.setLog("");
    gRunState.stopFlag = 1;
    ops.setButtonCaption("Start PCR");
    return false;
  }
}
