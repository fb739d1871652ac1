// tavo-cli run: the run procedure driven from the command line.
#include <unistd.h>

#include <algorithm>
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
#include "run/parallel_search.h"
#include "run/run_procedure.h"
#include "run/template_reader.h"
#include "run/value_exchange.h"

namespace {

struct Options {
  std::optional<std::string> primer1, primer2, output;
  std::vector<std::string> templates;
  std::optional<std::string> upThreshold, downThreshold, paThreshold, minProduct, maxProduct;
  bool singlePrimer = false;
  int paFormula = 2;
  bool verbose = false;
  unsigned threads = 0;  // 0: one per processor
};

using cli::complain;

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The console side of the dialog operations: settings come from the
// arguments, messages and progress go to standard error.
class ConsoleDialog : public DialogOps {
 public:
  ConsoleDialog(const Options& options, RunSettings& settings)
      : options_(options), settings_(settings) {
    // On a terminal a progress bar; otherwise, or with --verbose, the log.
    progressBar_ = !options.verbose && ::isatty(STDERR_FILENO);
  }
  ~ConsoleDialog() override { finishBar(); }

  // More than one thread: the searches run on a pool, ahead of the steps.
  // The result file is byte for byte the one of a single thread.
  SearchAhead* searchAhead() override {
    unsigned n = options_.threads ? options_.threads : std::thread::hardware_concurrency();
    if (n <= 1) return nullptr;
    if (!pool_) pool_ = std::make_unique<ParallelSearch>(n);
    return pool_.get();
  }

  // As many threads read and clean large templates (before any search).
  TaskPool* templateTasks() override {
    unsigned n = options_.threads ? options_.threads : std::thread::hardware_concurrency();
    if (n <= 1) return nullptr;
    if (!readers_) readers_ = std::make_unique<ThreadTasks>(n);
    return readers_.get();
  }

  // Same order and tests as the dialog's exchange: Max Product, Min Product,
  // result name, Pa, Down and Up thresholds, single primer, the primers.
  bool readControls() override {
    using exchange::ReadStatus;
    auto readUnsigned = [&](const char* name, const std::optional<std::string>& text,
                            std::uint32_t& field) {
      if (!text) return true;
      const ReadStatus st = exchange::readUnsignedField(*text, field);
      if (st == ReadStatus::Ok) return true;
      reject(name, *text,
             st == ReadStatus::NotANumber ? exchange::notUnsignedMessage()
                                          : exchange::unsignedRangeMessage());
      return false;
    };
    auto readDouble = [&](const char* name, const std::optional<std::string>& text,
                          double& field) {
      if (!text) return true;
      const ReadStatus st = exchange::readDoubleField(*text, field);
      if (st == ReadStatus::Ok) return true;
      reject(name, *text,
             st == ReadStatus::NotANumber ? exchange::notNumberMessage()
                                          : exchange::doubleRangeMessage());
      return false;
    };
    if (!readUnsigned("--max-product", options_.maxProduct, settings_.maxProduct)) return false;
    if (!readUnsigned("--min-product", options_.minProduct, settings_.minProduct)) return false;
    settings_.resultDataPath = options_.output.value_or("");
    settings_.resultDataName = baseName(settings_.resultDataPath);
    if (!readDouble("--pa-threshold", options_.paThreshold, settings_.paThreshold)) return false;
    if (!readDouble("--down-threshold", options_.downThreshold, settings_.downThreshold))
      return false;
    if (!readDouble("--up-threshold", options_.upThreshold, settings_.upThreshold)) return false;
    settings_.singlePrimer = options_.singlePrimer ? 1 : 0;
    settings_.primer1 = options_.primer1.value_or("");
    settings_.primer2 = options_.primer2.value_or("");
    settings_.paFormula = options_.paFormula;
    settings_.templatePaths = options_.templates;
    settings_.templateCount = static_cast<std::int32_t>(options_.templates.size());
    return true;
  }

  void showMessage(const std::string& text) override {
    finishBar();
    complain(text);
  }
  void lockControls() override { started_ = true; }
  void unlockControls() override {}
  void setButtonCaption(const std::string&) override {}

  void setLog(const std::string& text) override {
    if (progressBar_) return;
    if (text.size() < shown_ || text.compare(0, shown_, lastLog_, 0, shown_) != 0) shown_ = 0;
    std::string fresh;
    for (std::size_t i = shown_; i < text.size(); ++i)
      if (text[i] != '\r') fresh.push_back(text[i]);
    std::fputs(fresh.c_str(), stderr);
    std::fflush(stderr);
    lastLog_ = text;
    shown_ = text.size();
  }
  void setTemplateBar(int) override {}
  void setTotalBar(int position) override {
    if (!progressBar_ || position == lastTotal_) return;
    lastTotal_ = position;
    drawBar();
  }
  void setLabel(const std::string& text) override {
    label_ = text;
    if (progressBar_) drawBar();
  }
  void processPendingEvent() override {}
  int eventSliceMilliseconds() const override { return 100; }

  // True once the input tests passed and the run began.
  bool started() const { return started_; }

 private:
  void reject(const char* option, const std::string& value, const std::string& message) {
    complain(std::string(option) + " \"" + value + "\": " + message);
  }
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

  const Options& options_;
  RunSettings& settings_;
  std::unique_ptr<ParallelSearch> pool_;
  std::unique_ptr<ThreadTasks> readers_;
  bool started_ = false;
  bool progressBar_ = false;
  bool barShown_ = false;
  int lastTotal_ = -1;
  std::string label_;
  std::string lastLog_;
  std::size_t shown_ = 0;
};

}  // namespace

int runCommand(const std::vector<std::string>& args) {
  Options o;
  cli::ArgCursor cursor(args);
  while (cursor.next()) {
    const std::string& arg = cursor.name();
    const bool inlineValue = cursor.hasInlineValue();
    auto value = [&](std::string& out) { return cursor.value(out); };
    std::string v;
    if (arg == "--primer1") {
      if (!value(v)) return 2;
      o.primer1 = v;
    } else if (arg == "--primer2") {
      if (!value(v)) return 2;
      o.primer2 = v;
    } else if (arg == "--template") {
      if (!value(v)) return 2;
      o.templates.push_back(v);
    } else if (arg == "--output") {
      if (!value(v)) return 2;
      o.output = v;
    } else if (arg == "--up-threshold") {
      if (!value(v)) return 2;
      o.upThreshold = v;
    } else if (arg == "--down-threshold") {
      if (!value(v)) return 2;
      o.downThreshold = v;
    } else if (arg == "--pa-threshold") {
      if (!value(v)) return 2;
      o.paThreshold = v;
    } else if (arg == "--min-product") {
      if (!value(v)) return 2;
      o.minProduct = v;
    } else if (arg == "--max-product") {
      if (!value(v)) return 2;
      o.maxProduct = v;
    } else if (arg == "--pa-formula") {
      if (!value(v)) return 2;
      if (v == "product" || v == "2") {
        o.paFormula = 2;
      } else if (v == "mean" || v == "1") {
        o.paFormula = 1;
      } else {
        complain("--pa-formula takes \"product\" or \"mean\", not \"" + v + "\"");
        return 2;
      }
    } else if (arg == "--single-primer" && !inlineValue) {
      o.singlePrimer = true;
    } else if (arg == "--verbose" && !inlineValue) {
      o.verbose = true;
    } else if (arg == "--threads") {
      if (!value(v)) return 2;
      char* endp = nullptr;
      const unsigned long n = std::strtoul(v.c_str(), &endp, 10);
      if (v.empty() || v[0] < '0' || v[0] > '9' || *endp != '\0' || n < 1 || n > 1024) {
        complain("--threads takes a whole number from 1 to 1024, not \"" + v + "\"");
        return 2;
      }
      o.threads = static_cast<unsigned>(n);
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(usageText(), stdout);
      return 0;
    } else {
      complain("unknown option \"" + cursor.raw() + "\" (try tavo-cli --help)");
      return 2;
    }
  }
  if (std::count(o.templates.begin(), o.templates.end(), std::string(kStandardInputPath)) > 1) {
    complain("standard input (\"-\") can be given as a template only once.");
    return 2;
  }
  if (o.templates.size() > static_cast<std::size_t>(kMaxTemplates)) {
    complain("at most " + std::to_string(kMaxTemplates) + " templates can be given, not " +
             std::to_string(o.templates.size()) + ".");
    return 2;
  }

  RunSettings settings;
  ConsoleDialog dialog(o, settings);
  if (runPcr(settings, dialog)) return 0;
  // Refused before the run began (a value out of range, a missing input):
  // a rejected argument like any other; a run that began and failed: 1.
  return dialog.started() ? 1 : 2;
}
