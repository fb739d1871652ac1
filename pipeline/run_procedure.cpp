#include "pipeline/run_procedure.h"

#include <chrono>
#include <cstdio>
#include <cstring>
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
#include "input/template_reader.h"
#include "input/template_stream.h"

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
  SearchAhead* searchAhead() const { return f_.resources ? f_.resources->searchAhead() : nullptr; }
  TaskPool* templateTasks() const { return f_.resources ? f_.resources->templateTasks() : nullptr; }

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

// A stop asked for while the templates are read.
struct ReadingStopped {};

// Reads a template's pieces and cleans its chunks one after another on the
// run's thread, letting events through between them (a file of a gigabyte
// takes seconds), and ends the reading at once when a stop is asked for.
class EventTasks : public TaskPool {
 public:
  explicit EventTasks(DialogControl& control) : control_(control) {}
  void runTasks(std::size_t count, const std::function<void(std::size_t)>& task) override {
    for (std::size_t i = 0; i < count; ++i) {
      task(i);
      control_.letEventsThrough();
      if (gRunState.stopAsked()) throw ReadingStopped{};
    }
  }

 private:
  DialogControl& control_;
};

struct ActiveGuard {
  ActiveGuard() { gRunState.active = true; }
  ~ActiveGuard() { gRunState.active = false; }
};

std::string withNumber(const char* format, int n) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}

}  // namespace

bool runActive() { return gRunState.active; }

void returnFreedMemoryAtOnce() {
#if defined(__GLIBC__)
  // Site and product arrays of many megabytes come and go during a run.
  // glibc raises its mmap threshold at every free of a large block, after
  // which large blocks come from the heap and their memory stays with the
  // process when freed (a 5 Mbp genome at site thresholds 0.5 peaked at
  // 197 MB instead of 113 MB with four search threads). A fixed threshold
  // gives freed large blocks back at once.
  static std::once_flag tuned;
  std::call_once(tuned, [] { mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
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
  // A stop was asked for but the run has not reached its stop test yet.
  if (gRunState.active) return;
  runPcr(settings, ui);
}

void onStartPcr(RunSettings& settings, DialogOps& ops) { onStartPcr(settings, ops.frontEnd()); }

namespace {

// The run; runPcr below adds the failure for lack of memory.
bool runSteps(RunSettings& settings, const Ui& ops) {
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
  // With "each record", as many templates as the files hold records.
  int count = settings.templateCount;
  std::vector<TemplateRecord> templates(static_cast<std::size_t>(count));
  std::vector<SiteList> upstream(static_cast<std::size_t>(count));
  std::vector<SiteList> downstream(static_cast<std::size_t>(count));
  ProductList products;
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

  std::string pm1;
  if (!primerAsSearched(settings.primer1, pm1)) {
    ops.showMessage(kPrimer1Unrecognized);
    endEmpty(true);
    return false;
  }
  const std::string rc1 = reverseComplement(pm1);
  std::string pm2;
  if (!primerAsSearched(settings.primer2, pm2)) {
    ops.showMessage(kPrimer2Unrecognized);
    endEmpty(true);
    return false;
  }
  const std::string rc2 = reverseComplement(pm2);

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
  auto templatePath = [&](int i) {
    return static_cast<std::size_t>(i) < settings.templatePaths.size() ? settings.templatePaths[i]
                                                                       : std::string();
  };
  for (int i = 0; i < count; ++i) {
    std::string error;
    if (!checkTemplate(templatePath(i), error, !settings.eachRecord)) return fail(error);
  }
  if (std::string error; !checkResultFile(settings.resultDataPath, error)) return fail(error);

  DialogControl control(ops.events());
  EventTasks eventTasks(control);
  // The command line reads on its threads; the dialog in pieces between
  // which the window stays live.
  TaskPool* const readers =
      ops.templateTasks() ? ops.templateTasks() : (control.hasPump() ? &eventTasks : nullptr);
  for (int i = 0; i < count && !settings.eachRecord; ++i) {
    std::string error;
    bool read = false;
    try {
      read = readTemplate(templatePath(i), templates[static_cast<std::size_t>(i)], error, readers);
    } catch (const ReadingStopped&) {
      return endStopped();
    }
    if (!read) return fail(error);
    memwatch::checkMemory();
    // Between two templates too, when events are time-sliced (a pump that
    // wants every point has the fixed points of the run only).
    if (control.timeSliced()) {
      control.letEventsThrough();
      if (gRunState.stopAsked()) return endStopped();
    }
  }
  if (settings.eachRecord) {
    templates.clear();
    for (int i = 0; i < settings.templateCount; ++i) {
      TemplateStream stream;
      std::string error;
      if (!stream.open(templatePath(i), TemplateSplit::EachRecord, error)) return fail(error);
      for (TemplateRecord record; stream.next(record, error); record = TemplateRecord()) {
        templates.push_back(std::move(record));
        memwatch::checkMemory();
        if (control.timeSliced()) {
          control.letEventsThrough();
          if (gRunState.stopAsked()) return endStopped();
        }
      }
      if (!error.empty()) return fail(error);
    }
    count = static_cast<int>(templates.size());
    upstream.resize(templates.size());
    downstream.resize(templates.size());
  }

  log += "Initializing data..\tDone.\r\n";
  ops.setLog(log);
  ops.setTemplateBar(0);
  ops.setTotalBar(10);
  ops.processPendingEvent();

  // Every search of the run, for a helper that makes them ahead. The Primer2
  // searches are planned as "Single primer" stands now; a search the run
  // asks for that was not planned is made here.
  SearchAhead* const ahead = ops.searchAhead();
  // However the run ends (also by an exception), the helper stops working
  // before the templates and primers its jobs view are released.
  struct FinishAhead {
    SearchAhead* ahead;
    ~FinishAhead() {
      if (ahead) ahead->finish();
    }
  } finishAhead{ahead};
  std::vector<std::string_view> sequences;
  for (const auto& t : templates) sequences.push_back(t.sequence);
  const std::vector<SearchJob> jobs =
      runSearchJobs(sequences, {pm1, pm2, rc1, rc2}, settings.upThreshold, settings.downThreshold);
  if (ahead) ahead->plan(settings.singlePrimer ? withoutPrimer2(jobs) : jobs);
  // Search s (in run order) of the template at index t.
  auto search = [&](SiteList& list, std::size_t t, std::size_t s) {
    const SearchJob& job = jobs[kSearchesPerTemplate * t + s];
    if (ahead && ahead->take(job, list)) return;
    searchBindingSites(list, job, &control);
  };
  bool stopped = false;
  for (int n = 1; n <= count; ++n) {
    const int k = n - 1;
    const std::size_t t = static_cast<std::size_t>(k);
    const int total0 = (100 * k) / count;
    // After the work of a step: show the log and bars, let an event through
    // and, where asked, test for a stop. True when the run must end.
    auto afterStep = [&](int templateBar, int s, bool stopTest) {
      log += "Done.\r\n";
      ops.setLog(log);
      ops.setTemplateBar(templateBar);
      ops.setTotalBar(total0 + s / count);
      ops.processPendingEvent();
      stopped = stopTest && gRunState.stopAsked();
      return stopped;
    };
    auto before = [&](const char* text) {
      log += text;
      ops.setLog(log);
      ops.processPendingEvent();
    };

    log += withNumber("Search Template %d:\r\n", n);
    log += "Upstream search with PM1..\t";
    ops.setLog(log);
    ops.setLabel(withNumber("Template %d", n));
    ops.setTemplateBar(0);
    ops.processPendingEvent();
    search(upstream[t], t, 0);
    if (afterStep(15, 15, true)) break;

    before("Upstream search with PM2..\t");
    if (!settings.singlePrimer)
      search(upstream[t], t, 1);
    if (afterStep(30, 30, true)) break;

    before("Downstream search with PM1..\t");
    search(downstream[t], t, 2);
    if (afterStep(45, 45, true)) break;

    before("Downstream search with PM2..\t");
    if (!settings.singlePrimer)
      search(downstream[t], t, 3);
    if (afterStep(60, 60, true)) break;

    before("Predict product..\t\t");
    PredictionControl prediction(control);
    predictProducts(upstream[t], downstream[t], products, n, settings.minProduct,
                    settings.maxProduct, settings.paThreshold, settings.paFormula, &prediction);
    if (afterStep(100, 80, true)) break;

    // The template's sites served only its own prediction.
    upstream[t].clear();
    downstream[t].clear();
    log += withNumber("Template %d..\t\tDone.\r\n", n);
    ops.setLog(log);
    ops.setTemplateBar(100);
    ops.setTotalBar(total0 + 90 / count);
    ops.processPendingEvent();
  }
  if (stopped) return endStopped();

  std::string error;
  // The result file counts the templates searched (the records, with "each
  // record").
  RunSettings written = settings;
  written.templateCount = count;
  if (!writeResultFile(settings.resultDataPath, RunResult{written, pm1, pm2, templates, products},
                       &control, error))
    return fail(error);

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
    return runSteps(settings, ops);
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
