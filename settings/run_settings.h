// The parameters of one run, as the main dialog (or the command line) holds
// them, and the table that describes each of them once: its label, its
// command-line name, its range and the order in which the dialog reads it.
// The dialog's value exchange, the command-line parser and the help text all
// go through the table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <string>
#include <variant>
#include <vector>

#include "engine/mismatches.h"
#include "engine/products.h"

// Which records of a run are searched as circles (records must be templates
// of their own): none; those whose header marks them circular
// ("circular=true", "circular=yes", "[topology=circular]"); every record.
enum class Circular : std::int32_t { None = 0, Marked = 1, All = 2 };

// A member's initialiser is the setting's default.
struct RunSettings {
  std::string primer1;
  std::string primer2;
  std::int32_t templateCount = 0;
  std::vector<std::string> templatePaths;  // entries 0 .. templateCount-1 in use
  std::string resultDataName;
  std::string resultDataPath;
  double upThreshold = 0.8;
  double downThreshold = 0.8;
  double paThreshold = 0.8;
  std::uint32_t maxProduct = 3200;
  std::uint32_t minProduct = 200;
  std::int32_t singlePrimer = 0;
  PaFormula paFormula = PaFormula::Product;
  // Each FASTA record of each template file is a template of its own; the
  // template limit still counts the files.
  std::int32_t eachRecord = 0;
  Circular circular = Circular::None;
  // The command line's site options (not in the table: the dialog has none,
  // and its runs keep these defaults). The filters drop products after the
  // score thresholds; off by default.
  SiteFilter siteFilter;
  AnchorRule anchor = AnchorRule::Exact;
};

inline constexpr int kMaxTemplates = 100;
// The bounds of Max and Min Product, in base pairs.
inline constexpr std::uint32_t kProductBoundMin = 10;
inline constexpr std::uint32_t kProductBoundMax = 10000;

namespace settings {

// How a setting is read, told by the type of its member:
//   unsigned: whole number in [min, max], "Please enter a positive integer." /
//             "Please enter an integer between %1 and %2.";
//   double:   decimal number in [min, max], "Please enter a number." /
//             "Please enter a number between %1 and %2.";
//   string:   text as given; int32 flag: on (1) or off (0);
//   PaFormula: one of the two formulas; Circular: one of its three words;
//   path list: repeated, up to max.
using Member = std::variant<std::uint32_t RunSettings::*, double RunSettings::*,
                            std::string RunSettings::*, std::int32_t RunSettings::*,
                            PaFormula RunSettings::*, std::vector<std::string> RunSettings::*,
                            Circular RunSettings::*>;

struct Setting {
  const char* name;         // the member's name; the help text's placeholders use it
  const char* label;        // the dialog's label
  const char* option;       // command-line name, or null: not on the command line
  const char* placeholder;  // the option's value in the help text, or null: a switch
  Member member;
  double min = 0;  // range of numbers; max also bounds the path list
  double max = 0;
  // Read and tested by the value exchange, in table order: the dialog's
  // readControls (from the setting's box, when the dialog has one) and the
  // command line's check before the run. The others are set by buttons and
  // choosers of their own.
  bool exchanged = false;
};

// In the dialog's read order. Before resultDataName the dialog also reads its
// gel file box, before singlePrimer its log box; neither is a run setting.
// eachRecord has no box: the dialog's menu item sets it.
inline const Setting kTable[] = {
    {"maxProduct", "Max Product", "--max-product", "N", &RunSettings::maxProduct,
     kProductBoundMin, kProductBoundMax, true},
    {"minProduct", "Min Product", "--min-product", "N", &RunSettings::minProduct,
     kProductBoundMin, kProductBoundMax, true},
    {"resultDataName", "Result data", nullptr, nullptr, &RunSettings::resultDataName, 0, 0, true},
    {"paThreshold", "Pa Threshold", "--pa-threshold", "X", &RunSettings::paThreshold, 0, 1, true},
    {"downThreshold", "Down Threshold", "--down-threshold", "X", &RunSettings::downThreshold, 0, 1,
     true},
    {"upThreshold", "Up Threshold", "--up-threshold", "X", &RunSettings::upThreshold, 0, 1, true},
    {"singlePrimer", "Single primer", "--single-primer", nullptr, &RunSettings::singlePrimer, 0, 1,
     true},
    {"primer1", "Primer1", "--primer1", "SEQ", &RunSettings::primer1, 0, 0, true},
    {"primer2", "Primer2", "--primer2", "SEQ", &RunSettings::primer2, 0, 0, true},
    {"eachRecord", "Each FASTA record is a template", "--each-record", nullptr,
     &RunSettings::eachRecord, 0, 1, true},
    {"templatePaths", "Template", "--template", "FILE", &RunSettings::templatePaths, 0,
     kMaxTemplates, false},
    {"resultDataPath", "Result data", "--output", "RESULT", &RunSettings::resultDataPath, 0, 0,
     false},
    {"paFormula", "Pa formula", "--pa-formula", "F", &RunSettings::paFormula, 0, 0, false},
    {"circular", "Circular records", "--circular", "MODE", &RunSettings::circular, 0, 0, false},
};

inline std::span<const Setting> table() { return kTable; }

// The row of a member's name or of a command-line option; null when none.
const Setting* byName(std::string_view name);
const Setting* byOption(std::string_view option);

// The default of a setting as the help text and the dialog show it (numbers
// as writeControls writes them; "product" or "mean" for the formula).
std::string defaultText(const Setting& s);
// The bounds as the messages and the help text show them.
std::string minText(const Setting& s);
std::string maxText(const Setting& s);

// The formula's command-line words ("product", "mean") and the dialog's
// numbers (2, 1); false for anything else.
bool parseFormula(std::string_view text, PaFormula& formula);
const char* formulaWord(PaFormula formula);

// The circle modes' words ("none", "marked", "all"); false for anything else.
bool parseCircular(std::string_view text, Circular& mode);
const char* circularWord(Circular mode);

// Replaces "{default:NAME}", "{min:NAME}" and "{max:NAME}" by the table's
// values. Sets error (and leaves the placeholder) for an unknown name or key.
std::string expandPlaceholders(const std::string& text, std::string& error);

// The command line's site options: "--max-mismatches N", "--clean-3prime K"
// and "--anchor exact|iupac". NotOne: the option is none of them; Bad: the
// value is refused, with the message in error.
enum class SiteOption { NotOne, Read, Bad };
bool isSiteOption(std::string_view option);
SiteOption readSiteOption(std::string_view option, const std::string& value, RunSettings& settings,
                          std::string& error);
// The largest --max-mismatches and --clean-3prime.
inline constexpr std::int32_t kMostSiteBases = 100000;

}  // namespace settings
