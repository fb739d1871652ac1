// tavo-cli check: the checks a run makes before it starts, without the run,
// for programs that prepare runs (the screen workflow checks its panel and
// settings this way before it submits a job) and the product table's
// columns, so that readers of the TSV need no copy of them.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/arg_cursor.h"
#include "cli/commands.h"
#include "input/primer_panel.h"
#include "input/template_reader.h"
#include "output/product_tables.h"
#include "output/result_layout.h"
#include "output/text_escape.h"
#include "settings/run_settings.h"
#include "settings/value_exchange.h"

namespace {

using cli::complain;

// A panel with more bad lines than this names the first ones and says so.
constexpr int kMostBadLines = 50;

// The settings' texts as given, each checked by the value exchange; every
// rejected one is reported, not only the first.
class GivenSettings : public exchange::SettingsInput {
 public:
  void give(const settings::Setting& s, std::string text) { given_[&s] = std::move(text); }

  std::optional<std::string> text(const settings::Setting& s) override {
    if (skipped_.count(&s)) return std::nullopt;
    const auto it = given_.find(&s);
    if (it != given_.end()) return it->second;
    return std::nullopt;
  }
  void reject(const settings::Setting& s, const std::string& text,
              const std::string& message) override {
    rejected_ = &s;
    complain(std::string(s.option ? s.option : s.label) + " \"" + escapeControls(text) +
             "\": " + message);
  }
  void ignored(const settings::Setting& s, const std::string& text, std::string_view rest,
               const std::string& readAs) override {
    complain("warning: " + std::string(s.option ? s.option : s.label) + " \"" +
             escapeControls(text) + "\" is read as " + readAs + "; ignored from character " +
             std::to_string(text.size() - rest.size() + 1) + " on: \"" + escapeControls(rest) +
             "\"");
  }

  // Reads the settings as a run would, again past each rejected one; the
  // number of rejections.
  int readAll(RunSettings& settings) {
    int bad = 0;
    while (true) {
      RunSettings fresh = settings;
      rejected_ = nullptr;
      if (exchange::readSettings(fresh, *this)) {
        settings = fresh;
        return bad;
      }
      if (!rejected_) return bad + 1;
      ++bad;
      skipped_[rejected_] = true;
    }
  }

 private:
  std::map<const settings::Setting*, std::string> given_;
  std::map<const settings::Setting*, bool> skipped_;
  const settings::Setting* rejected_ = nullptr;
};

bool readWhole(const std::string& path, std::string& text, std::string& error) {
  auto failed = [&](int err) {
    error = "cannot read the panel \"" + path + "\": " + std::strerror(err) + ".";
    return false;
  };
  std::FILE* f = path == kStandardInputPath ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) return failed(errno);
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  const bool broken = std::ferror(f) != 0;
  const int err = errno;
  if (f != stdin) std::fclose(f);
  return broken ? failed(err) : true;
}

// The line number that an error of parsePanel starts with ("line N: ..."),
// 0 when it names none.
int errorLine(const std::string& error) {
  if (error.rfind("line ", 0) != 0) return 0;
  return std::atoi(error.c_str() + 5);
}

// Blanks line `number` (from 1) of text, keeping the other lines where they
// are.
void blankLine(std::string& text, int number) {
  std::size_t at = 0;
  for (int n = 1; n < number && at != std::string::npos; ++n) {
    at = text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return;
  const std::size_t end = std::min(text.find('\n', at), text.size());
  for (std::size_t i = at; i < end; ++i) text[i] = ' ';
}

// The panel read by the run's own reader. Each line it refuses is reported
// as the run reports it, and the reading goes on past it; true when none
// was refused. The pairs read go to pairs, with bounds 0 where a line gives
// none of its own.
bool checkPanel(const std::string& path, std::vector<PrimerPair>& pairs) {
  std::string text, error;
  if (!readWhole(path, text, error)) {
    complain(error);
    return false;
  }
  RunSettings unbounded;
  unbounded.minProduct = unbounded.maxProduct = 0;
  int bad = 0;
  while (!parsePanel(text, unbounded, pairs, error)) {
    const int line = errorLine(error);
    // With bad lines already named, "no pair" says nothing new.
    if (line == 0 && bad > 0) break;
    complain("panel \"" + escapeControls(path) + "\", " + escapeControls(error));
    if (line == 0) return false;
    if (++bad == kMostBadLines) {
      complain("panel \"" + escapeControls(path) + "\": only the first " +
               std::to_string(kMostBadLines) + " lines that cannot be used are named.");
      break;
    }
    blankLine(text, line);
  }
  return bad == 0;
}

void printPairs(const std::vector<PrimerPair>& pairs) {
  for (const PrimerPair& p : pairs) {
    std::string line = p.name + "\t" + p.primer1 + "\t" + p.primer2 + "\t";
    line += p.minProduct ? std::to_string(p.minProduct) + "\t" + std::to_string(p.maxProduct)
                         : std::string("-\t-");
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

int checkCommand(const std::vector<std::string>& args) {
  std::optional<std::string> panel;
  bool listPairs = false, columns = false;
  GivenSettings given;
  RunSettings settings;
  int bad = 0;
  cli::ArgCursor cursor(args);
  while (cursor.next()) {
    const std::string& arg = cursor.name();
    std::string v;
    const settings::Setting* s = settings::byOption(arg);
    // The run's settings with their ranges; templates and outputs are not
    // settings to check.
    const bool checked = s && (s->exchanged || s->member == settings::Member(&RunSettings::paFormula) ||
                               s->member == settings::Member(&RunSettings::circular));
    if (checked && !std::get_if<std::string RunSettings::*>(&s->member)) {
      if (!s->placeholder) {
        if (cursor.hasInlineValue()) return cursor.unknown();
        given.give(*s, "1");
        continue;
      }
      if (!cursor.value(v)) return 2;
      if (auto formula = std::get_if<PaFormula RunSettings::*>(&s->member)) {
        if (!settings::parseFormula(v, settings.**formula)) {
          complain(std::string(s->option) + " takes \"product\" or \"mean\", not \"" +
                   escapeControls(v) + "\"");
          ++bad;
        }
        continue;
      }
      if (auto mode = std::get_if<Circular RunSettings::*>(&s->member)) {
        if (!settings::parseCircular(v, settings.**mode)) {
          complain(std::string(s->option) + " takes \"none\", \"marked\" or \"all\", not \"" +
                   escapeControls(v) + "\"");
          ++bad;
        }
        continue;
      }
      given.give(*s, v);
    } else if (arg == "--panel") {
      if (!cursor.value(v)) return 2;
      panel = v;
    } else if (arg == "--pairs" && !cursor.hasInlineValue()) {
      listPairs = true;
    } else if (arg == "--tsv-columns" && !cursor.hasInlineValue()) {
      columns = true;
    } else if (settings::isSiteOption(arg)) {
      if (!cursor.value(v)) return 2;
      if (std::string error;
          settings::readSiteOption(arg, v, settings, error) == settings::SiteOption::Bad) {
        complain(escapeControls(error));
        ++bad;
      }
    } else {
      return cursor.unmatched();
    }
  }
  if (listPairs && !panel) {
    complain("--pairs lists the pairs of --panel PANEL; give the panel.");
    return 2;
  }
  bad += given.readAll(settings);
  std::vector<PrimerPair> pairs;
  if (panel && !checkPanel(*panel, pairs)) ++bad;
  if (bad > 0) return 2;
  if (columns) std::printf("%.*s\n", static_cast<int>(kProductTsvHeader.size()), kProductTsvHeader.data());
  if (listPairs) printPairs(pairs);
  return 0;
}
