// tavo-cli run: the run procedure driven from the command line.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define TAVO_HAVE_VALGRIND_H 1
#endif

#include "cli/arg_cursor.h"
#include "cli/commands.h"
#include "cli/run_console.h"
#include "cli/run_log.h"
#include "cli/run_outputs.h"
#include "cli/record_count.h"
#include "cli/template_scan.h"
#include "pipeline/batch_run.h"
#include "pipeline/cpus.h"
#include "pipeline/memory_watch.h"
#include "input/primer_panel.h"
#include "pipeline/run_procedure.h"
#include "settings/run_settings.h"
#include "input/template_reader.h"
#include "output/atomic_write.h"
#include "output/output_clash.h"
#include "output/text_escape.h"
#include "settings/value_exchange.h"

namespace {

struct Options {
  bool verbose = false;
  bool quiet = false;  // errors and warnings only
  unsigned threads = cpus::available();  // the CPUs this process may run on
};

using cli::complain;

// The file name of a path; a path that ends in "/" keeps it whole, so that
// the run names the real problem (a folder) instead of a missing file name.
std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash + 1 == path.size()) return path;
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The exchanged settings' texts as the arguments gave them, checked in the
// dialog's order and with its messages.
class ArgumentInput : public exchange::SettingsInput {
 public:
  explicit ArgumentInput(const RunSettings& settings) : settings_(settings) {}

  void give(const settings::Setting& s, std::string text) { given_[&s] = std::move(text); }

  std::optional<std::string> text(const settings::Setting& s) override {
    // The result file's name is that of the --output path.
    if (s.member == settings::Member(&RunSettings::resultDataName))
      return baseName(settings_.resultDataPath);
    const auto it = given_.find(&s);
    if (it != given_.end()) return it->second;
    // A switch not given is off; a text not given is empty; a number not
    // given keeps its default.
    if (std::holds_alternative<std::int32_t RunSettings::*>(s.member)) return "0";
    if (std::holds_alternative<std::string RunSettings::*>(s.member)) return "";
    return std::nullopt;
  }
  void reject(const settings::Setting& s, const std::string& text,
              const std::string& message) override {
    complain(std::string(s.option ? s.option : s.label) + " \"" + text + "\": " + message);
  }
  // The value keeps the dialog's reading, but the user learns what of it was
  // not read.
  void ignored(const settings::Setting& s, const std::string& text, std::string_view rest,
               const std::string& readAs) override {
    constexpr std::size_t kShown = 40;
    auto quoted = [&](std::string_view t) {
      std::string q = "\"" + escapeControls(t.substr(0, kShown)) + (t.size() > kShown ? "..." : "") +
                      "\"";
      if (t.size() > kShown) q += " (" + std::to_string(t.size()) + " characters)";
      return q;
    };
    const std::size_t at = text.size() - rest.size();
    complain("warning: " + std::string(s.option ? s.option : s.label) + " " + quoted(text) +
             " is read as " + readAs + "; ignored from character " + std::to_string(at + 1) +
             " on: " + quoted(rest));
  }

 private:
  const RunSettings& settings_;
  std::map<const settings::Setting*, std::string> given_;
};

// The watch for a file of several records read whole (see runPanel's
// caller): seen is called by the run's reading; a refusal is kept, as shown.
struct RecordsWatch {
  std::function<std::string(const std::string& path)> seen;
  std::string refusal;
};

// Whether a leak checker watches the process: a build with one, or a run
// under valgrind (which counts a thread still running at exit as memory
// possibly lost).
bool leakChecked() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(TAVO_HAVE_VALGRIND_H)
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

// Takes the end of a run's machinery (its threads' exit, the free of its
// template buffers and mappings) from the run, for a process that exits
// once the outputs are written and closed: the system takes it all back at
// exit at less cost than the free (a short run's buffers took longer to
// free than its result file to write and flush) and without the wait for
// the threads. Held where a leak checker sees it reachable; under a leak
// checker it is done on the spot.
void leaveToExit(std::function<void()> end) {
  if (leakChecked()) {
    end();
    return;
  }
  try {
    static auto* const left = new std::vector<std::function<void()>>();
    left->push_back(std::move(end));
  } catch (const std::bad_alloc&) {
    end();
  }
}

// A run: the templates streamed through the searches of every pair, then
// every output asked for. steps: the log of the dialog's steps (one pair,
// its result file only).
int runPanel(const RunSettings& settings, const std::vector<PrimerPair>& pairs,
             const OutputRequest& request, const Options& o, cli::Console& console, bool steps,
             const RecordsWatch& watch, RunLog* log) {
  auto failed = [&](const std::string& message) {
    console.showMessage(message);
    if (log) log->setError(message);
    return 1;
  };
  if (steps) console.batchStarted(true);
  // What can be known before the long reading and searching is checked
  // first: the primers, every template can be opened, every output can be
  // written.
  if (std::string problem = primerProblem(pairs); !problem.empty()) {
    return failed(problem);
  }
  for (const std::string& path : settings.templatePaths) {
    std::string error;
    if (!checkTemplate(path, error, !settings.eachRecord)) {
      return failed(error);
    }
  }
  {
    std::vector<std::string> names;
    for (const PrimerPair& p : pairs) names.push_back(p.name);
    if (std::string error; !checkOutputs(request, names, error)) {
      return failed(error);
    }
  }
  // The sites, the products and the templates grow while the run goes on:
  // the run ends before the machine runs out of memory.
  std::optional<memwatch::ArmedWatch> memoryWatch;
  try {
    memoryWatch.emplace();
  } catch (const std::bad_alloc&) {
    return failed(kNotEnoughMemoryMessage);
  }
  BatchOptions options;
  options.memoryWatch = [](const RunMemory&) {
    try {
      memwatch::checkMemory();
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
  options.split = settings.eachRecord ? TemplateSplit::EachRecord : TemplateSplit::WholeFile;
  options.threads = std::max(1u, o.threads);
  options.progress = [&](const BatchProgress& p) { console.batchProgress(settings, p); };
  options.templateDone = [&](std::int32_t number) { console.templateDone(number); };
  options.spillFolders = outputFolders(request);
  // Under a limit of address space or data the run's memory is given back
  // before the outputs are written, for their room.
  auto unlimited = [](int which) {
    rlimit limit{};
    return ::getrlimit(which, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
  };
  if (unlimited(RLIMIT_AS) && unlimited(RLIMIT_DATA)) options.deferEnd = leaveToExit;
  auto result = std::make_unique<BatchResult>();
  BatchResult& batch = *result;
  std::string error;
  if (!steps) console.batchStarted(false);
  options.severalRecords = watch.seen;
  if (runBatch(settings, pairs, options, batch, error) != BatchOutcome::Done) {
    if (!watch.refusal.empty()) {
      console.showLine(watch.refusal);
      if (log) log->setError(watch.refusal);
      return 2;
    }
    return failed(error);
  }
  std::vector<RunResult> results;
  results.reserve(batch.pairs.size());
  for (std::size_t i = 0; i < batch.pairs.size(); ++i) results.push_back(batch.result(i));
  std::vector<NamedResult> named;
  for (std::size_t i = 0; i < results.size(); ++i) named.push_back({batch.pairs[i].name, results[i]});
  if (log) {
    std::vector<std::pair<std::string, std::uint64_t>> products;
    for (const NamedResult& n : named)
      products.emplace_back(std::string(n.pair), listedProducts(n.result).size());
    log->setCounts(batch.templates.size(), std::move(products));
  }
  const bool written = writeOutputs(request, named, options.threads, options.deferEnd);
  if (log) log->setOutputsWritten();
  if (!written && log) log->setError("an output could not be written");
  console.batchDone(written);
  // The result too, once it is written (the free of a panel's products took
  // a quarter of a millisecond); a spill file it holds has no name left.
  if (options.deferEnd) leaveToExit([kept = std::shared_ptr<BatchResult>(std::move(result))] {});
  return written ? 0 : 1;
}

// The options that choose what a run writes and for which pairs.
struct Outputs {
  std::optional<std::string> panel;      // --primers
  std::optional<std::string> outputDir;  // --output-dir
  OutputRequest files;                   // the registry's options (--tsv, ...)
  std::vector<char> given = std::vector<char>(outputFormats().size());  // also as ""
  std::optional<std::string> name;       // --name
  bool tables() const { return files.any(OutputScope::AllPairs); }
};

// The combinations of outputs and primers that cannot be run; empty when
// the request makes sense.
std::string outputProblem(const RunSettings& settings, const Outputs& o) {
  const bool givenPair = !settings.primer1.empty() || !settings.primer2.empty();
  if (o.panel) {
    if (givenPair) return "--primers takes the place of --primer1 and --primer2; give one or the other.";
    if (!settings.resultDataPath.empty())
      return "--output is not used with --primers: each pair's result file goes to "
             "--output-dir DIR, as DIR/NAME.txt.";
    if (o.name) return "--name names the pair of --primer1 and --primer2; a panel names its pairs.";
    if (!o.outputDir && !o.tables())
      return "--primers needs an output: --output-dir DIR, " +
             outputOptionList(OutputScope::AllPairs, "or", true) + ".";
  } else {
    if (o.outputDir)
      return "--output-dir holds the result files of a --primers panel; for one pair use --output.";
    if (o.name && !isSafePairName(*o.name))
      return "--name \"" + *o.name + "\": use letters, digits and . _ + - (not \".\" or \"..\").";
  }
  int standard = settings.resultDataPath == kStandardOutputPath ? 1 : 0;
  for (const OutputFormat& f : outputFormats())
    if (f.option && o.files.path(f) == kStandardOutputPath) ++standard;
  if (standard > 1) return "only one output can go to standard output (\"-\").";
  bool unnamed = o.outputDir && o.outputDir->empty();
  for (const OutputFormat& f : outputFormats())
    if (f.option && o.given[outputFormatIndex(f)] && o.files.path(f).empty()) unnamed = true;
  if (unnamed) return "an output needs a file name (\"-\": standard output).";
  if (o.panel && *o.panel == kStandardInputPath &&
      std::count(settings.templatePaths.begin(), settings.templatePaths.end(),
                 std::string(kStandardInputPath)) > 0)
    return "standard input (\"-\") can be read for the panel or for a template, not both.";
  return {};
}

// The inputs a run cannot go without, in the command line's terms.
std::string commandLineInputProblem(const RunSettings& settings) {
  if (settings.primer1.empty() && settings.primer2.empty())
    return "no primers: give --primer1 SEQ and --primer2 SEQ, or a panel with --primers PANEL";
  if (settings.primer1.empty() || settings.primer2.empty())
    return std::string(settings.primer1.empty() ? "--primer1" : "--primer2") +
           " is missing: a pair needs --primer1 SEQ and --primer2 SEQ (or a panel with "
           "--primers PANEL)";
  if (settings.templateCount == 0)
    return "no template: give files after the options, --template FILE or --template-list FILE";
  if (settings.resultDataName.empty())
    return "no output: give --output RESULT (\"-\": standard output) or " +
           outputOptionList(OutputScope::AllPairs, "or", true);
  return {};
}

// The most bytes of one line of a template list.
constexpr std::size_t kMaxListLineBytes = std::size_t(1) << 20;

// Appends the paths of a template list: one a line, "#" comments and blank
// lines skipped, a relative path taken from the list's folder; "-" reads the
// list from standard input (paths then relative to the working folder).
bool readTemplateList(const std::string& list, std::vector<std::string>& paths,
                      std::string& error) {
  const bool standard = list == kStandardInputPath;
  const std::string shown = standard ? std::string("standard input") : "\"" + list + "\"";
  std::FILE* f = standard ? stdin : std::fopen(list.c_str(), "rb");
  if (!f) {
    error = "--template-list " + shown + ": cannot be opened (" + std::strerror(errno) + ")";
    return false;
  }
  std::string folder;
  if (!standard) {
    const std::size_t slash = list.find_last_of('/');
    if (slash != std::string::npos) folder = list.substr(0, slash + 1);
  }
  std::string line;
  std::size_t number = 0;
  bool ok = true;
  auto takeLine = [&]() {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t b = line.find_first_not_of(" \t");
    std::size_t e = line.find_last_not_of(" \t");
    if (b == std::string::npos || line[b] == '#') return;
    std::string path = line.substr(b, e - b + 1);
    if (path[0] != '/' && path != kStandardInputPath) path = folder + path;
    paths.push_back(std::move(path));
  };
  bool tooLong = false;
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c == '\n') {
      takeLine();
      line.clear();
      continue;
    }
    if (line.size() >= kMaxListLineBytes) {
      tooLong = true;
      break;
    }
    line.push_back(static_cast<char>(c));
  }
  if (tooLong) {
    error = "--template-list " + shown + ", line " + std::to_string(number + 1) +
            ": longer than " + std::to_string(kMaxListLineBytes) + " bytes, not a file name";
    ok = false;
  } else if (std::ferror(f)) {
    error = "--template-list " + shown + ": reading failed";
    ok = false;
  } else if (!line.empty()) {
    takeLine();
  }
  if (!standard) std::fclose(f);
  return ok;
}

}  // namespace

int runCommand(const std::vector<std::string>& args) {
  Options o;
  Outputs outputs;
  std::vector<std::string> lists;  // the --template-list files, inputs too
  RunSettings settings;
  ArgumentInput input(settings);
  cli::ArgCursor cursor(args);
  bool listedFromStandardInput = false;
  std::optional<std::string> logPath;  // --log
  while (cursor.next()) {
    const std::string& arg = cursor.name();
    const bool inlineValue = cursor.hasInlineValue();
    std::string v;
    if (const settings::Setting* s = settings::byOption(arg)) {
      if (!s->placeholder) {
        // A switch takes no value.
        if (inlineValue) return cursor.unknown();
        input.give(*s, "1");
        continue;
      }
      if (!cursor.value(v)) return 2;
      if (auto paths = std::get_if<std::vector<std::string> RunSettings::*>(&s->member)) {
        (settings.**paths).push_back(v);
      } else if (auto formula = std::get_if<PaFormula RunSettings::*>(&s->member)) {
        if (!settings::parseFormula(v, settings.**formula)) {
          complain(std::string(s->option) + " takes \"product\" or \"mean\", not \"" + v + "\"");
          return 2;
        }
      } else if (auto mode = std::get_if<Circular RunSettings::*>(&s->member)) {
        if (!settings::parseCircular(v, settings.**mode)) {
          complain(std::string(s->option) + " takes \"none\", \"marked\" or \"all\", not \"" +
                   escapeControls(v) + "\"");
          return 2;
        }
      } else if (auto text = std::get_if<std::string RunSettings::*>(&s->member);
                 text && !s->exchanged) {
        settings.**text = v;
      } else {
        input.give(*s, v);
      }
    } else if (arg == "--verbose" && !inlineValue) {
      o.verbose = true;
    } else if ((arg == "-q" || arg == "--quiet") && !inlineValue) {
      o.quiet = true;
    } else if (arg == "--template-list") {
      if (!cursor.value(v)) return 2;
      if (std::string error; !readTemplateList(v, settings.templatePaths, error)) {
        complain(error);
        return 2;
      }
      listedFromStandardInput = listedFromStandardInput || v == kStandardInputPath;
      lists.push_back(v);
    } else if (arg == kStandardInputPath || (!arg.empty() && arg[0] != '-')) {
      // Files after the options, as a shell's pattern gives them.
      settings.templatePaths.push_back(cursor.raw());
    } else if (arg == "--threads" || arg == "-t") {
      if (!cursor.value(v)) return 2;
      char* endp = nullptr;
      const unsigned long n = std::strtoul(v.c_str(), &endp, 10);
      if (v.empty() || v[0] < '0' || v[0] > '9' || *endp != '\0' || n < 1 || n > 1024) {
        complain("--threads takes a whole number from 1 to 1024, not \"" + v + "\"");
        return 2;
      }
      o.threads = static_cast<unsigned>(n);
    } else if (const OutputFormat* format = outputFormatByOption(arg)) {
      if (!cursor.value(v)) return 2;
      outputs.files.path(*format) = v;
      outputs.given[outputFormatIndex(*format)] = 1;
    } else if (arg == "--log") {
      if (!cursor.value(v)) return 2;
      logPath = v;
    } else if (arg == "--primers" || arg == "--output-dir" || arg == "--name") {
      if (!cursor.value(v)) return 2;
      std::optional<std::string>* slot = arg == "--primers"      ? &outputs.panel
                                         : arg == "--output-dir" ? &outputs.outputDir
                                                                 : &outputs.name;
      *slot = v;
    } else if (settings::isSiteOption(arg)) {
      if (!cursor.value(v)) return 2;
      if (std::string error;
          settings::readSiteOption(arg, v, settings, error) == settings::SiteOption::Bad) {
        complain(escapeControls(error));
        return 2;
      }
    } else {
      return cursor.unmatched();
    }
  }
  const std::vector<std::string>& templates = settings.templatePaths;
  if (std::count(templates.begin(), templates.end(), std::string(kStandardInputPath)) > 1) {
    complain("standard input (\"-\") can be given as a template only once.");
    return 2;
  }
  if (listedFromStandardInput &&
      (std::count(templates.begin(), templates.end(), std::string(kStandardInputPath)) > 0 ||
       (outputs.panel && *outputs.panel == kStandardInputPath))) {
    complain("standard input (\"-\") holds the template list; it cannot also be a template "
             "or the panel.");
    return 2;
  }
  if (templates.size() > static_cast<std::size_t>(INT32_MAX)) {
    complain("too many template files: " + std::to_string(templates.size()));
    return 2;
  }
  settings.templateCount = static_cast<std::int32_t>(templates.size());

  // Every setting is checked before the run begins, in the dialog's order
  // and with its messages: a rejected one exits 2 and nothing is written.
  if (!exchange::readSettings(settings, input)) return 2;
  if (const std::string problem = outputProblem(settings, outputs); !problem.empty()) {
    complain(problem);
    return 2;
  }
  // A run that writes no result file (only the tables) reads each record
  // as a template: nothing it writes could carry a joined template's
  // coordinates.
  const bool resultFiles = !settings.resultDataPath.empty() || outputs.outputDir;
  if (!resultFiles) settings.eachRecord = 1;
  // A circle is a record: a whole file joined across its records has no
  // origin of its own.
  if (settings.circular != Circular::None && !settings.eachRecord) {
    complain(std::string("--circular ") + settings::circularWord(settings.circular) +
             " searches records as circles and needs records as templates: add --each-record.");
    return 2;
  }
  // The whole-file result file is the dialog's, with its limit of files;
  // when records are templates (or the tables are written) files are read
  // one after another and any number of them can be given.
  const bool wholeFileResult = !settings.eachRecord && !outputs.panel && !outputs.tables();
  if (wholeFileResult && templates.size() > static_cast<std::size_t>(kMaxTemplates)) {
    complain("at most " + std::to_string(kMaxTemplates) +
             " templates can be read whole into a result file, not " +
             std::to_string(templates.size()) +
             "; with --each-record, --primers or a table (" +
             outputOptionList(OutputScope::AllPairs, "or") + ") any number can.");
    return 2;
  }
  // Without a result file the tables stand in for it; a panel's primers
  // come from the panel.
  RunSettings asked = settings;
  if (asked.resultDataName.empty() && (outputs.outputDir || outputs.tables()))
    asked.resultDataName = "tables";
  if (outputs.panel) asked.primer1 = asked.primer2 = "panel";
  if (const std::string problem = commandLineInputProblem(asked); !problem.empty()) {
    complain(problem);
    return 2;
  }
  std::vector<PrimerPair> pairs;
  if (outputs.panel) {
    if (std::string error; !readPanel(*outputs.panel, settings, pairs, error)) {
      complain(error);
      return 2;
    }
  }

  // No output may be an input or another output: checked before a template
  // is read (the panel is read first, for the names of the folder's files).
  if (!outputs.panel)
    pairs.push_back({outputs.name.value_or("pair"), settings.primer1, settings.primer2,
                     settings.minProduct, settings.maxProduct});
  OutputRequest request = outputs.files;
  request.path(resultFileFormat()) = settings.resultDataPath;
  request.outputDir = outputs.outputDir.value_or("");
  std::optional<RunLog> log;
  {
    std::vector<RunFile> inputs;
    for (const std::string& path : settings.templatePaths) inputs.push_back({"the template", path});
    if (outputs.panel) inputs.push_back({"the panel", *outputs.panel});
    for (const std::string& list : lists) inputs.push_back({"the template list", list});
    std::vector<std::string> names;
    for (const PrimerPair& p : pairs) names.push_back(p.name);
    std::vector<RunFile> written = outputFiles(request, names);
    if (logPath) {
      if (logPath->empty()) {
        complain("--log needs a file name (\"-\": standard error).");
        return 2;
      }
      log.emplace(*logPath, args);
      if (log->isFile()) written.push_back({"the run log", *logPath});
    }
    if (std::string error; !checkNoClash(inputs, written, error)) {
      complain(error);
      return 2;
    }
    if (log) {
      if (WriteFailure failure; log->isFile() && !checkOutputPath(*logPath, failure)) {
        complain("Cannot write the run log \"" + escapeControls(*logPath) + "\": " +
                 failure.text() + ".");
        return 1;
      }
      if (log->isFile()) written.pop_back();
      log->setFiles(std::move(inputs), std::move(written));
    }
  }
  // From here on the run log, when asked for, is written whatever the exit
  // status: a failed run's log says why.
  auto finish = [&](int status) {
    if (!log) return status;
    if (std::string error; !log->write(status, error)) {
      complain(error);
      return status == 0 ? 1 : status;
    }
    return status;
  };

  // A primer letter no code stands for is named with its place (the run
  // would refuse it with the dialog's words).
  if (!outputs.panel) {
    for (const auto& [option, primer] : {std::pair{"--primer1:", &settings.primer1},
                                         std::pair{"--primer2:", &settings.primer2}}) {
      if (std::string problem = primerLetterProblem(option, *primer); !problem.empty()) {
        complain(escapeControls(problem));
        if (log) log->setError(problem);
        return finish(1);
      }
    }
  }

  // What the first bytes of the template files show, before the run.
  for (const std::string& path : settings.templatePaths) {
    const TemplateScan scan = scanTemplate(path);
    const std::string shown = "\"" + escapeControls(path) + "\"";
    if (scan.protein)
      complain("warning: " + shown + ": most of its letters are not nucleotide codes (a protein "
               "FASTA?); it is read as DNA.");
    if (scan.fileNameLine)
      complain("warning: " + shown + ": its first line reads like a file name, not a sequence; "
               "a list of template files is read with --template-list FILE.");
  }

  cli::Console console(o.verbose, o.quiet);
  // Several records read as one template would give the tables wrong
  // coordinates: the run's reading sees a second record as it reaches it
  // (a regular file's; streams are not counted), and only then is the file
  // counted for the message. With the tables the run is refused there,
  // before anything is written; otherwise it is warned about, once per file.
  RecordsWatch watch;
  if (!settings.eachRecord) {
    const bool tables = outputs.tables();
    watch.seen = [&watch, &console, tables](const std::string& path) -> std::string {
      const RecordCount counted = countRecords(path);
      if (counted.records < 2 && !counted.atLeast) return {};
      const std::string shown = "\"" + escapeControls(path) + "\"";
      const std::string count = recordCountText(counted);
      if (tables) {
        watch.refusal =
            shown + " holds " + count + "; a result file (--output, --output-dir) reads it as one "
            "template joined across its records, whose coordinates " +
            outputOptionList(OutputScope::AllPairs, "and") +
            " would give: add --each-record (each record a template), or write the tables alone "
            "(they read each record).";
        return watch.refusal;
      }
      console.showLine("warning: " + shown + " holds " + count +
                       ", read as one template as the dialog reads it; --each-record makes each "
                       "record a template of its own.");
      return {};
    };
  }
  const bool steps = !outputs.panel && !outputs.tables() && !settings.eachRecord;
  return finish(runPanel(settings, pairs, request, o, console, steps, watch, log ? &*log : nullptr));
}
