// tavo-cli run: the run procedure driven from the command line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "cli/arg_cursor.h"
#include "cli/commands.h"
#include "cli/run_outputs.h"
#include "pipeline/batch_run.h"
#include "pipeline/cpus.h"
#include "pipeline/memory_watch.h"
#include "input/primer_panel.h"
#include "pipeline/run_procedure.h"
#include "settings/run_settings.h"
#include "input/template_reader.h"
#include "output/text_escape.h"
#include "settings/value_exchange.h"

namespace {

struct Options {
  bool verbose = false;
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

// The console's side of a run: messages and progress go to standard error.
class Console : public ProgressSink {
 public:
  explicit Console(const Options& options) {
    // On a terminal a progress bar; otherwise, or with --verbose, the log.
    progressBar_ = !options.verbose && ::isatty(STDERR_FILENO);
  }
  ~Console() override { finishBar(); }

  void showMessage(const std::string& text) override {
    finishBar();
    // On a line of its own, not after a step of the log that is under way.
    if (lineOpen_) std::fputc('\n', stderr);
    lineOpen_ = false;
    complain(escapeControls(text));
  }
  void setLog(const std::string& text) override {
    if (progressBar_) return;
    if (text.size() < shown_ || text.compare(0, shown_, lastLog_, 0, shown_) != 0) shown_ = 0;
    std::string fresh;
    for (std::size_t i = shown_; i < text.size(); ++i)
      if (text[i] != '\r') fresh.push_back(text[i]);
    std::fputs(fresh.c_str(), stderr);
    std::fflush(stderr);
    if (!fresh.empty()) lineOpen_ = fresh.back() != '\n';
    lastLog_ = text;
    shown_ = text.size();
  }
  void setTemplateBar(int) override {}

  // The batch run's progress: the procedure log names each template as it
  // is reached; the bar follows the bytes read. The log only grows, so each
  // line is written as it comes rather than the whole log kept and compared
  // (at every record of a file of a million records).
  // A run of one pair into its result file logs the dialog's steps, each
  // template's once it is done.
  void appendLog(const std::string& line) {
    if (progressBar_) return;
    std::string fresh;
    for (char c : line)
      if (c != '\r') fresh.push_back(c);
    std::fputs(fresh.c_str(), stderr);
    std::fflush(stderr);
    if (!fresh.empty()) lineOpen_ = fresh.back() != '\n';
  }
  void batchStarted(bool steps) {
    steps_ = steps;
    appendLog("TAVO: Computing Procedure\r\n");
    if (steps_) appendLog("Define variables..\tDone.\r\n");
  }
  void templateDone(std::int32_t number) {
    if (!steps_) return;
    std::string lines;
    if (number == 1) lines += "Initializing data..\tDone.\r\n";
    const std::string n = std::to_string(number);
    lines += "Search Template " + n + ":\r\n";
    for (const char* step : {"Upstream search with PM1..\t", "Upstream search with PM2..\t",
                             "Downstream search with PM1..\t", "Downstream search with PM2..\t",
                             "Predict product..\t\t"})
      lines += std::string(step) + "Done.\r\n";
    lines += "Template " + n + "..\t\tDone.\r\n";
    appendLog(lines);
  }
  void batchProgress(const RunSettings& settings, const BatchProgress& p) {
    if (p.templateNumber != lastTemplate_ && steps_) {
      lastTemplate_ = p.templateNumber;
      setLabel("Template " + std::to_string(p.templateNumber));
    } else if (p.templateNumber != lastTemplate_) {
      lastTemplate_ = p.templateNumber;
      const std::string& path = p.file < settings.templatePaths.size()
                                    ? settings.templatePaths[p.file]
                                    : std::string();
      appendLog("Template " + std::to_string(p.templateNumber) + " (" +
                (path == kStandardInputPath ? std::string("standard input") : path) + ")..\r\n");
      setLabel("Template " + std::to_string(p.templateNumber));
    }
    if (p.bytesTotal > 0) setTotalBar(static_cast<int>(std::min<std::uint64_t>(
                              100, p.bytesRead * 100 / p.bytesTotal)));
  }
  void batchDone(bool written) {
    if (!written) return;
    appendLog("Save Data..\t\tDone.\r\n");
    setTotalBar(100);
  }
  void setTotalBar(int position) override {
    if (!progressBar_ || position == lastTotal_) return;
    lastTotal_ = position;
    drawBar();
  }
  void setLabel(const std::string& text) override {
    label_ = text;
    if (progressBar_) drawBar();
  }
 private:
  void drawBar() {
    const int width = 40;
    const int pos = lastTotal_ < 0 ? 0 : (lastTotal_ > 100 ? 100 : lastTotal_);
    const int filled = pos * width / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    std::fprintf(stderr, "\r[%s] %3d%%  %-16s", bar.c_str(), pos, label_.c_str());
    std::fflush(stderr);
    barShown_ = true;
  }
  void finishBar() {
    if (barShown_) std::fputc('\n', stderr);
    barShown_ = false;
  }

  bool steps_ = false;
  bool progressBar_ = false;
  bool barShown_ = false;
  bool lineOpen_ = false;  // the log's last line has no line end yet
  int lastTotal_ = -1;
  std::string label_;
  std::string lastLog_;
  std::size_t shown_ = 0;
  std::int32_t lastTemplate_ = 0;
};

// A run: the templates streamed through the searches of every pair, then
// every output asked for. steps: the log of the dialog's steps (one pair,
// its result file only).
int runPanel(const RunSettings& settings, const std::vector<PrimerPair>& pairs,
             const OutputRequest& request, const Options& o, Console& console, bool steps) {
  if (steps) console.batchStarted(true);
  // What can be known before the long reading and searching is checked
  // first: the primers, every template can be opened, every output can be
  // written.
  if (std::string problem = primerProblem(pairs); !problem.empty()) {
    console.showMessage(problem);
    return 1;
  }
  for (const std::string& path : settings.templatePaths) {
    std::string error;
    if (!checkTemplate(path, error, !settings.eachRecord)) {
      console.showMessage(error);
      return 1;
    }
  }
  {
    std::vector<std::string> names;
    for (const PrimerPair& p : pairs) names.push_back(p.name);
    if (std::string error; !checkOutputs(request, names, error)) {
      console.showMessage(error);
      return 1;
    }
  }
  // The sites, the products and the templates grow while the run goes on:
  // the run ends before the machine runs out of memory.
  std::optional<memwatch::ArmedWatch> memoryWatch;
  try {
    memoryWatch.emplace();
  } catch (const std::bad_alloc&) {
    console.showMessage(kNotEnoughMemoryMessage);
    return 1;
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
  options.threads = o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency());
  options.progress = [&](const BatchProgress& p) { console.batchProgress(settings, p); };
  options.templateDone = [&](std::int32_t number) { console.templateDone(number); };
  BatchResult batch;
  std::string error;
  if (!steps) console.batchStarted(false);
  if (runBatch(settings, pairs, options, batch, error) != BatchOutcome::Done) {
    console.showMessage(error);
    return 1;
  }
  std::vector<RunResult> results;
  results.reserve(batch.pairs.size());
  for (std::size_t i = 0; i < batch.pairs.size(); ++i) results.push_back(batch.result(i));
  std::vector<NamedResult> named;
  for (std::size_t i = 0; i < results.size(); ++i) named.push_back({batch.pairs[i].name, results[i]});
  const bool written = writeOutputs(request, named, options.threads);
  console.batchDone(written);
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

}  // namespace

int runCommand(const std::vector<std::string>& args) {
  Options o;
  Outputs outputs;
  RunSettings settings;
  ArgumentInput input(settings);
  cli::ArgCursor cursor(args);
  while (cursor.next()) {
    const std::string& arg = cursor.name();
    const bool inlineValue = cursor.hasInlineValue();
    std::string v;
    if (const settings::Setting* s = settings::byOption(arg)) {
      if (!s->placeholder) {
        // A switch takes no value.
        if (inlineValue) {
          complain("unknown option \"" + cursor.raw() + "\" (try tavo-cli --help)");
          return 2;
        }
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
      } else if (auto text = std::get_if<std::string RunSettings::*>(&s->member);
                 text && !s->exchanged) {
        settings.**text = v;
      } else {
        input.give(*s, v);
      }
    } else if (arg == "--verbose" && !inlineValue) {
      o.verbose = true;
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
    } else if (arg == "--primers" || arg == "--output-dir" || arg == "--name") {
      if (!cursor.value(v)) return 2;
      std::optional<std::string>* slot = arg == "--primers"      ? &outputs.panel
                                         : arg == "--output-dir" ? &outputs.outputDir
                                                                 : &outputs.name;
      *slot = v;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(usageText(), stdout);
      return 0;
    } else {
      complain("unknown option \"" + cursor.raw() + "\" (try tavo-cli --help)");
      return 2;
    }
  }
  const std::vector<std::string>& templates = settings.templatePaths;
  if (std::count(templates.begin(), templates.end(), std::string(kStandardInputPath)) > 1) {
    complain("standard input (\"-\") can be given as a template only once.");
    return 2;
  }
  if (templates.size() > static_cast<std::size_t>(kMaxTemplates)) {
    complain("at most " + std::to_string(kMaxTemplates) + " templates can be given, not " +
             std::to_string(templates.size()) + ".");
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
  // Without a result file the tables stand in for it; a panel's primers
  // come from the panel.
  RunSettings asked = settings;
  if (asked.resultDataName.empty() && (outputs.outputDir || outputs.tables()))
    asked.resultDataName = "tables";
  if (outputs.panel) asked.primer1 = asked.primer2 = "panel";
  if (const std::string problem = inputProblem(asked); !problem.empty()) {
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
  {
    std::vector<RunFile> inputs;
    for (const std::string& path : settings.templatePaths) inputs.push_back({"the template", path});
    if (outputs.panel) inputs.push_back({"the panel", *outputs.panel});
    std::vector<std::string> names;
    for (const PrimerPair& p : pairs) names.push_back(p.name);
    if (std::string error; !checkOutputClashes(request, names, inputs, error)) {
      complain(error);
      return 2;
    }
  }

  Console console(o);
  const bool steps = !outputs.panel && !outputs.tables() && !settings.eachRecord;
  return runPanel(settings, pairs, request, o, console, steps);
}
