// The console's side of tavo-cli run: its messages, the procedure log, the
// progress bar on a terminal and the line per file elsewhere, on standard
// error.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/batch_run.h"
#include "pipeline/run_procedure.h"
#include "output/text_escape.h"
#include "settings/run_settings.h"

namespace cli {

// The console's side of a run: messages and progress go to standard error.
class Console : public ProgressSink {
 public:
  Console(bool verbose, bool quiet) {
    // On a terminal a progress bar; with --verbose the procedure log;
    // otherwise a line per template file; with --quiet none of them.
    quiet_ = quiet;
    progressBar_ = !quiet_ && !verbose && ::isatty(STDERR_FILENO);
    fileLines_ = !quiet_ && !verbose && !progressBar_;
  }
  ~Console() override { finishBar(); }

  void showMessage(const std::string& text) override { showLine(escapeControls(text)); }
  // A message whose controls are escaped already.
  void showLine(const std::string& shown) {
    finishBar();
    // On a line of its own, not after a step of the log that is under way.
    if (lineOpen_) std::fputc('\n', stderr);
    lineOpen_ = false;
    complain(shown);
  }
  void setLog(const std::string& text) override {
    if (progressBar_ || quiet_ || fileLines_) return;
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
    if (progressBar_ || quiet_ || fileLines_) return;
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
    if (fileLines_ && p.file < settings.templatePaths.size() &&
        (!fileShown_ || p.file != lastFile_)) {
      fileShown_ = true;
      lastFile_ = p.file;
      const std::string& path = settings.templatePaths[p.file];
      std::fprintf(stderr, "tavo-cli: file %zu of %zu: %s\n", p.file + 1,
                   settings.templatePaths.size(),
                   escapeControls(path == kStandardInputPath ? "standard input" : path).c_str());
      std::fflush(stderr);
    }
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
  bool quiet_ = false;
  bool fileLines_ = false;  // a line naming each template file as it is reached
  bool fileShown_ = false;
  std::size_t lastFile_ = 0;
  bool progressBar_ = false;
  bool barShown_ = false;
  bool lineOpen_ = false;  // the log's last line has no line end yet
  int lastTotal_ = -1;
  std::string label_;
  std::string lastLog_;
  std::size_t shown_ = 0;
  std::int32_t lastTemplate_ = 0;
};

}  // namespace cli
