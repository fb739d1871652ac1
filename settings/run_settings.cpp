/*
 * Looks up rows of the settings table and turns defaults, bounds and mode words into text and
 * back, so that help text and messages follow the table. expandPlaceholders ties these together:
 * it finds a row by name and puts in its default or one of its bounds. Numbers are formatted by
 * the value exchange, which in turn asks this code for the bounds in its messages. The site
 * options are not in the table; readSiteOption checks them and writes straight into RunSettings.
 */
#include "settings/run_settings.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>

#include "settings/value_exchange.h"

namespace settings {

const Setting* byName(std::string_view name) {
  for (const Setting& s : table())
    if (name == s.name) return &s;
  return nullptr;
}

const Setting* byOption(std::string_view option) {
  // Some rows, such as resultDataName, have a null option. Testing it first keeps a string_view
  // from being built from a null pointer.
  for (const Setting& s : table())
    if (s.option && option == s.option) return &s;
  return nullptr;
}

namespace {

// A bound in the form of the setting's numbers.
std::string boundText(const Setting& s, double bound) {
  // Bounds are doubles in every row, so the member's type picks the form. The cast needs a whole,
  // non-negative bound: 10000.0 gives "10000".
  if (std::holds_alternative<double RunSettings::*>(s.member)) return exchange::formatDouble(bound);
  return exchange::formatUnsigned(static_cast<std::uint32_t>(bound));
}

}  // namespace

std::string defaultText(const Setting& s) {
  // Built once, on the first call. A changed initialiser in RunSettings shows up here with no
  // second list to keep in step.
  static const RunSettings defaults;
  return std::visit(
      [&](auto member) -> std::string {
        using T = std::remove_cvref_t<decltype(defaults.*member)>;
        const T& value = defaults.*member;
        // PaFormula and Circular are types of their own, so the int32 branch does not catch them.
        // What reaches the last branch is the path list, shown by its length: "0" by default.
        if constexpr (std::is_same_v<T, std::uint32_t>) return exchange::formatUnsigned(value);
        else if constexpr (std::is_same_v<T, double>) return exchange::formatDouble(value);
        else if constexpr (std::is_same_v<T, std::int32_t>) return value ? "on" : "off";
        else if constexpr (std::is_same_v<T, PaFormula>) return formulaWord(value);
        else if constexpr (std::is_same_v<T, Circular>) return circularWord(value);
        else if constexpr (std::is_same_v<T, std::string>) return value;
        else return std::to_string(value.size());
      },
      s.member);
}

std::string minText(const Setting& s) { return boundText(s, s.min); }
std::string maxText(const Setting& s) { return boundText(s, s.max); }

bool parseFormula(std::string_view text, PaFormula& formula) {
  if (text == "product" || text == "2") {
    formula = PaFormula::Product;
  } else if (text == "mean" || text == "1") {
    formula = PaFormula::Mean;
  } else {
    return false;
  }
  return true;
}

const char* formulaWord(PaFormula formula) {
  return formula == PaFormula::Mean ? "mean" : "product";
}

bool parseCircular(std::string_view text, Circular& mode) {
  if (text == "none") {
    mode = Circular::None;
  } else if (text == "marked") {
    mode = Circular::Marked;
  } else if (text == "all") {
    mode = Circular::All;
  } else {
    return false;
  }
  return true;
}

const char* circularWord(Circular mode) {
  return mode == Circular::All ? "all" : mode == Circular::Marked ? "marked" : "none";
}

std::string expandPlaceholders(const std::string& text, std::string& error) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('}', open);
    const std::size_t colon = text.find(':', open);
    out.append(text, at, open - at);
    // The colon must lie inside the braces. In "{a} b:c" it comes after the "}", so only the "{"
    // is copied and the scan goes on at "a"; a real placeholder further on is still found.
    if (close == std::string::npos || colon == std::string::npos || colon > close) {
      out += '{';
      at = open + 1;
      continue;
    }
    const std::string key = text.substr(open + 1, colon - open - 1);
    const std::string name = text.substr(colon + 1, close - colon - 1);
    const Setting* s = byName(name);
    if (s && key == "default") {
      out += defaultText(*s);
    } else if (s && key == "min") {
      out += minText(*s);
    } else if (s && key == "max") {
      out += maxText(*s);
    } else {
      // Only the first unknown placeholder is reported, and an error already set on entry is kept.
      // The expansion goes on either way.
      if (error.empty()) error = "unknown placeholder " + text.substr(open, close - open + 1);
      out.append(text, open, close - open + 1);
    }
    at = close + 1;
  }
  if (at < text.size()) out.append(text, at, std::string::npos);
  return out;
}

bool isSiteOption(std::string_view option) {
  return option == "--max-mismatches" || option == "--clean-3prime" || option == "--anchor";
}

// settings changes only when Read is returned, and error only when Bad is.
SiteOption readSiteOption(std::string_view option, const std::string& value, RunSettings& settings,
                          std::string& error) {
  if (!isSiteOption(option)) return SiteOption::NotOne;
  if (option == "--anchor") {
    if (value == "exact") {
      settings.anchor = AnchorRule::Exact;
    } else if (value == "iupac") {
      settings.anchor = AnchorRule::Iupac;
    } else {
      error = "--anchor takes \"exact\" or \"iupac\", not \"" + value + "\"";
      return SiteOption::Bad;
    }
    return SiteOption::Read;
  }
  const bool clean = option == "--clean-3prime";
  // "--max-mismatches 0" is taken, "--clean-3prime 0" is refused.
  const std::int32_t least = clean ? 1 : 0;
  std::int64_t n = 0;
  // An empty value, a sign or a space counts as no number, so "+5" is refused too.
  bool digits = !value.empty();
  for (char c : value) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    // Capping at one above the limit keeps n from overflowing on a long run of digits, yet still
    // fails the test below: "9999999" stays at 100001.
    n = std::min<std::int64_t>(n * 10 + (c - '0'), std::int64_t{kMostSiteBases} + 1);
  }
  if (!digits || n < least || n > kMostSiteBases) {
    error = std::string(option) + " takes a whole number from " + std::to_string(least) + " to " +
            std::to_string(kMostSiteBases) + (clean ? " (bases at the 3' end)" : " (per site)") +
            ", not \"" + value + "\"";
    return SiteOption::Bad;
  }
  (clean ? settings.siteFilter.clean3Prime : settings.siteFilter.maxMismatches) =
      static_cast<std::int32_t>(n);
  return SiteOption::Read;
}

}  // namespace settings
