// A run of a whole panel of primer pairs over templates that are streamed:
// every template (a file, or each FASTA record of it) is read once, all
// pairs are searched over it in shared passes on threads, each pair's
// products are predicted and cut, and the template is dropped before the
// next ones take its memory. Each pair's products, their order and their
// sequences are exactly those of a run of that pair alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/products.h"
#include "output/run_result.h"
#include "settings/primers.h"
#include "settings/run_settings.h"
#include "input/template_record.h"
#include "input/template_stream.h"


// How far a run has come, for a progress bar or a log.
struct BatchProgress {
  std::size_t file = 0;             // index into templatePaths of the file being read
  std::int32_t templateNumber = 0;  // the template (record) reached, from 1
  std::uint64_t bytesRead = 0;      // of all files so far, as stored (compressed or not)
  std::uint64_t bytesTotal = 0;     // the sizes of the regular files together
};

// The bytes a run holds in binding sites, products (with the template bytes
// they need)
// and template sequences, counted as they grow and shrink. The one place a
// memory watch looks at.
struct RunMemory {
  std::atomic<std::uint64_t> siteBytes{0};
  std::atomic<std::uint64_t> productBytes{0};
  std::atomic<std::uint64_t> sequenceBytes{0};
  std::uint64_t total() const {
    return siteBytes.load(std::memory_order_relaxed) + productBytes.load(std::memory_order_relaxed) +
           sequenceBytes.load(std::memory_order_relaxed);
  }
};

class RunControl;

// The steps of one template in the dialog's order.
enum class RunStep { UpstreamPm1, UpstreamPm2, DownstreamPm1, DownstreamPm2, Predict };

// The dialog's way of running: one thread (the caller's), each template's
// steps one after another in the dialog's order, and the front end called at
// the fixed points between them. The engine's loops let events through by
// the hook's control. All is on the caller's thread.
class StepHook {
 public:
  virtual ~StepHook() = default;
  // The engine's loops test its stop flag and let events through by it.
  virtual RunControl* control() = 0;
  // The prediction's: by default control()'s.
  virtual RunControl* predictionControl() { return control(); }
  // A point between the pieces of a template being read (lastOfFile: after
  // its file's last piece); true ends the run (outcome Stopped).
  virtual bool readingPoint(bool lastOfFile) = 0;
  // The searches begin: every template is read (whole files; count of them)
  // or the first record is (count -1: not known while records stream).
  virtual void templatesRead(std::int32_t count) = 0;
  virtual void stepStarted(std::int32_t number, RunStep step) = 0;
  // After the step's work; true ends the run (outcome Stopped).
  virtual bool stepDone(std::int32_t number, RunStep step) = 0;
  // The template's products are kept; its sites are gone.
  virtual void templateDone(std::int32_t number) = 0;
  // Whether the Primer2 search of the step about to start is made (the
  // dialog's "Single primer" can change while it runs).
  virtual bool searchPrimer2() = 0;
};

struct BatchOptions {
  TemplateSplit split = TemplateSplit::WholeFile;
  unsigned threads = 1;
  // Called on the caller's thread at least once per template and while a
  // large one is read.
  std::function<void(const BatchProgress&)> progress;
  // Asked on the caller's thread at the same points; true ends the run
  // (outcome Stopped, nothing in the result).
  std::function<bool()> stopRequested;
  // Called on the caller's thread when template `number` is done (searched
  // and predicted for every pair), in template order.
  std::function<void(std::int32_t number)> templateDone;
  // Asked whenever the counts of `memory` have grown (on the caller's
  // thread); false ends the run with kNotEnoughMemoryMessage.
  std::function<bool(const RunMemory& memory)> memoryWatch;
  // Bases per search chunk (0: the default); tests make it small so that
  // chunk borders fall everywhere.
  std::size_t chunkBases = 0;
  // Window-searches per search task (0: the default); tests make it small
  // so that a group's chunk is cut into many spans.
  std::uint64_t taskWork = 0;
  // Bytes per read of a template file (0: the default); for tests too.
  std::size_t pieceBytes = 0;
  // With whole files: when set, a file that holds more than one FASTA
  // record (as reading it record by record would find them) fails the run
  // with this message for its path, once the reading reaches its second
  // record (and so before anything is written from the run). An empty
  // message lets the run go on (the call is then a note, once per file).
  std::function<std::string(const std::string& path)> severalRecords;
  // The dialog's mode (threads is then 1); null: the streamed run on
  // threads. With whole files every template is read before the first
  // step, as the dialog always did; records stream. A time-sliced front
  // end's searches are made as the bytes are read, while they are in the
  // cache.
  StepHook* steps = nullptr;
  // Where the stretches of the templates the products need are kept once
  // their templates are dropped (see ProductSequences): the bytes held in
  // memory, then the folders tried in order for the spill file (none: the
  // temporary folder).
  std::uint64_t spillMemoryBytes = ProductSequences::kDefaultMemoryBytes;
  std::vector<std::string> spillFolders;
  // The end of the run's machinery on Done: its threads joined, its
  // template buffers and the file's mapping given back, a millisecond and
  // more after a short run. Null: before runBatch returns. Otherwise,
  // where the run holds at most deferEndBytes of template buffers, it
  // is handed to this, for the caller to call when it suits, or never
  // where the process exits next (the command line, once its outputs are
  // written); it touches neither the result nor these options.
  std::function<void(std::function<void()> end)> deferEnd;
  // A run that holds more gives its buffers back before it returns, so
  // that the outputs' own memory comes on top of no more than this (under
  // a cgroup's limit as well).
  std::uint64_t deferEndBytes = std::uint64_t{64} << 20;
};

// Everything a formatter needs for one pair.
struct PairResult {
  std::string name;
  // The run's settings with this pair's primers, product bounds and the
  // number of templates the run had (records, when each is a template).
  RunSettings settings;
  std::string pm1, pm2;  // normalized, upper case, not complemented
  ProductList products;  // ordered() gives the result file's order
};

struct BatchResult {
  // Number (place + 1), name and length of every template in run order; the
  // sequences are empty (the templates were dropped). The same table for
  // every pair.
  std::vector<TemplateRecord> templates;
  // The file of each template: its index into the settings' templatePaths.
  std::vector<std::uint32_t> templateFiles;
  std::vector<PairResult> pairs;  // in panel order
  // The stretches of the templates that every pair's products lie in, kept
  // when each template was done.
  ProductSequences sequences;
  RunMemory memory;

  // What a formatter takes for pair i; valid while this result lives.
  RunResult result(std::size_t pair) const;
};

enum class BatchOutcome { Done, Failed, Stopped };

// The primer check made before a run: the message of the first pair whose
// primer holds a character no code stands for, or empty. The message is the
// dialog's ("Primer1 sequence contain unrecognized character, please check
// it."), preceded by "Pair NAME: " when the panel has more than one pair.
std::string primerProblem(const std::vector<PrimerPair>& pairs);

// The run. settings gives the thresholds, the formula, "single primer" and
// the template files (templatePaths, templateCount of them); its primers and
// product bounds are not used (each pair has its own). Every pair's primers
// are checked before anything is read: a bad one fails with the dialog's
// message ("Primer1 sequence contain unrecognized character, please check
// it."), preceded by "Pair NAME: " when the panel has more than one pair.
// A template file that cannot be read fails with a message that names it
// (and, for a record too large, the record's number and name). On Failed,
// error holds the message; on Failed and Stopped, result is empty.
BatchOutcome runBatch(const RunSettings& settings, const std::vector<PrimerPair>& pairs,
                      const BatchOptions& options, BatchResult& result, std::string& error);
