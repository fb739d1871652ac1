// The layout of the result file, shared by its writer and its readers (the
// gel window's band reader and the viewer's header check): the header line,
// the columns of a product row and the line that ends the table.
#pragma once

#include <cstddef>
#include <string_view>

// The first line, byte for byte, without its line end. Thirteen cells: the
// cells after "Iup", "Idn" and "Upstream" are empty, so a product row's ten
// fields do not all stand under their names.
inline constexpr char kResultHeaderLine[] =
    "Amp_Factor\tLength\tTem\tDir\tB_Pos\tE_Pos\tIup\t\tIdn\t\tUpstream\t\tDownstream";

// Every line of the file ends with CR LF (the last one has none).
inline constexpr std::string_view kResultLineEnd = "\r\n";
inline constexpr char kResultFieldSeparator = '\t';

// The fields of a product row, in order.
enum class ResultColumn : std::size_t {
  AmpFactor,   // Pa, 6 decimals: a row begins with '0' or '1'
  Length,      // the product's size in bases
  Template,    // the template's number, from 1
  Direction,   // "U->D": the primers at the upstream and downstream site
  Begin,       // first base, from 0
  End,         // last base, from 0, inclusive
  Iup,         // upstream site's score, 6 decimals
  Idn,         // downstream site's score, 6 decimals
  Upstream,    // the template's bases at the upstream site
  Downstream,  // the template's bases at the downstream site
};
inline constexpr std::size_t kResultRowFields = 10;

// A product row starts with the first digit of its amplification factor,
// which lies between 0 and 1; any other line ends the table.
inline constexpr bool isResultRowStart(char c) { return c == '0' || c == '1'; }

// The line that follows the last product row (and ends the later sections).
inline constexpr std::string_view kResultSectionEnd = "#";

// The field of a row (without its line end) in column c: the text between
// the c-th and the (c+1)-th separator (the first field ends at the first
// one, the last runs to the end of the row). A row that lacks the
// separators around the field, or has more fields than a product row, gives
// an empty field (so a row without a second tab has an empty Length).
inline std::string_view resultField(std::string_view row, ResultColumn c) {
  std::size_t from = 0;
  for (std::size_t k = 0; k < static_cast<std::size_t>(c); ++k) {
    const std::size_t tab = row.find(kResultFieldSeparator, from);
    if (tab == std::string_view::npos) return {};
    from = tab + 1;
  }
  const std::size_t to = row.find(kResultFieldSeparator, from);
  if (static_cast<std::size_t>(c) + 1 == kResultRowFields)
    return to == std::string_view::npos ? row.substr(from) : std::string_view();
  if (to == std::string_view::npos) return {};
  return row.substr(from, to - from);
}
