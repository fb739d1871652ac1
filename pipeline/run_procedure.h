// The run started by the start button: input tests, the driver in its
// dialog mode (pipeline/batch_run.h), progress, stopping and the result file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/search_job.h"
#include "engine/sites.h"

#include "settings/primers.h"
#include "settings/run_settings.h"

// Whether a run is under way and whether it was asked to stop: one object for
// the process, shared by the run, the engine's loops and the front ends.
class RunState {
 public:
  // The stop flag the engine's loops test: 1 = no run under way or a stop
  // asked for; 0 = a run under way.
  int stopFlag = 1;
  // True while runPcr is on the stack (also after a stop was asked for).
  bool active = false;

  bool stopAsked() const { return stopFlag == 1; }
  // Asks a run under way to stop; false when none was under way (or a stop
  // was asked for already).
  bool requestStop() {
    if (stopFlag != 0) return false;
    stopFlag = 1;
    return true;
  }
};

RunState& runState();

// The run state's stop flag, by the name the engine's loops know it.
extern int& StopFlag;

// What a run needs of the front end that drives it, role by role. The main
// dialog has every role; a test may drive a run with a progress sink only.

// Where the run's settings come from at its start.
class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  // Copies the controls into the settings with the dialog's range tests;
  // false when a value was rejected (its message has been shown).
  virtual bool readControls() = 0;
  // Whether the product tables are written beside the result file (TSV, BED
  // and FASTA, see tablesBeside in output/run_outputs.h).
  virtual bool productTables() const { return false; }
};

// Where the run reports: messages, the log, the two bars and the label.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void showMessage(const std::string& text) = 0;
  virtual void setLog(const std::string& text) = 0;
  virtual void setTemplateBar(int position) = 0;
  virtual void setTotalBar(int position) = 0;
  virtual void setLabel(const std::string& text) = 0;
};

// The controls a run holds: the six it locks and the start button's caption.
class RunControls {
 public:
  virtual ~RunControls() = default;
  // Disable / enable "Add Template", "Remove", the result-data "Browse..",
  // "Exit" and the two formula buttons.
  virtual void lockControls() = 0;
  virtual void unlockControls() = 0;
  virtual void setButtonCaption(const std::string& caption) = 0;
};

// Lets the user interface run between and inside the run's steps.
class EventPump {
 public:
  virtual ~EventPump() = default;
  // Takes at most one pending event and dispatches it; returns at once when
  // none is pending.
  virtual void processPendingEvent() = 0;
  // Inside the search, the prediction and the writing, events are let through
  // at most once per this many milliseconds (0: at every event point), so a
  // long loop does not pay for the event queue at every window.
  virtual int eventSliceMilliseconds() const { return 20; }
};

// The roles of one front end. Only the progress sink is required; a missing
// settings source means the settings were read and tested already, a missing
// pump or control lock that the front end has none.
struct RunFrontEnd {
  ProgressSink& progress;
  SettingsSource* source = nullptr;
  RunControls* controls = nullptr;
  EventPump* events = nullptr;
};

// A front end with every role, as the main dialog is.
class DialogOps : public SettingsSource,
                  public ProgressSink,
                  public RunControls,
                  public EventPump {
 public:
  RunFrontEnd frontEnd() { return {*this, this, this, this}; }
};

// True while runPcr is on the stack (also after a stop was asked for).
bool runActive();

// Large blocks freed during a run go back to the system at once (glibc
// would otherwise keep them); every kind of run sets it, once per process.
void returnFreedMemoryAtOnce();

// The input tests made before a run begins, in order: both primers, a
// template, a result file. The message of the first that fails, or empty.
std::string inputProblem(const RunSettings& settings);

// The start button's handler: asks a running run to stop, or starts one.
// A press while a run is still active but already asked to stop is ignored.
void onStartPcr(RunSettings& settings, DialogOps& ops);
void onStartPcr(RunSettings& settings, const RunFrontEnd& ui);

// The message of a run that runs out of memory (thresholds so low that the
// sites or products do not fit).
inline constexpr char kNotEnoughMemoryMessage[] =
    "There is not enough memory to complete this run: the thresholds let through too many "
    "binding sites or products. Raise the thresholds or narrow the product bounds.";

// The run itself. Returns true when the result file was written. A run that
// runs out of memory ends with kNotEnoughMemoryMessage, like a file failure.
bool runPcr(RunSettings& settings, DialogOps& ops);
bool runPcr(RunSettings& settings, const RunFrontEnd& ui);
