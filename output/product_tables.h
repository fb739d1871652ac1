// The products of a run as the field's tools read them: a TSV table with one
// row per product, BED6 intervals and the product sequences in FASTA. Each
// lists the products of one or more pairs (a panel), pair by pair in the
// order given and, within a pair, in the result file's order; every line ends
// with a line feed.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "engine/control.h"
#include "output/output_sink.h"
#include "output/result_layout.h"
#include "output/run_result.h"


// The columns of the TSV table (tavo-cli run --tsv), in order: the one list
// of them, which the workflow and the gel lanes read the table by.
// Columns are only ever added at the end, so that readers by name or by
// place keep working.
inline constexpr std::array<std::string_view, 18> kProductTsvColumns = {
    "pair",           "template",        "template_name",  "record_id",       "start",
    "end",            "length",          "direction",      "pa",              "iup",
    "idn",            "upstream_site",   "downstream_site", "file",           "up_mismatches",
    "down_mismatches", "up_mismatch_at", "down_mismatch_at"};

namespace product_tables_detail {
constexpr std::size_t headerBytes() {
  std::size_t n = 0;
  for (std::string_view c : kProductTsvColumns) n += c.size() + 1;
  return n;  // the tabs and a closing NUL
}
constexpr std::array<char, headerBytes()> joinedColumns() {
  std::array<char, headerBytes()> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < kProductTsvColumns.size(); ++i) {
    if (i > 0) out[at++] = '\t';
    for (char c : kProductTsvColumns[i]) out[at++] = c;
  }
  return out;
}
inline constexpr std::array<char, headerBytes()> kHeader = joinedColumns();
}  // namespace product_tables_detail

// The TSV's header line: the columns' names joined by tabs, without its line
// feed.
inline constexpr std::string_view kProductTsvHeader(product_tables_detail::kHeader.data(),
                                                    product_tables_detail::kHeader.size() - 1);

// A template's record ID: its name up to the first blank or tab.
std::string_view recordId(std::string_view templateName);

// The header line, then per product: pair, template number, template name
// (a tab in it written as a blank), record ID, start and end (1-based,
// inclusive), length, direction (1->2), Pa, Iup and Idn (6 decimals), the
// upstream and downstream site's bases, the template's file as given
// ("-" for standard input; empty when the run did not say), then each site's
// positions that do not pair (siteMismatches): the upstream and downstream
// counts, then their places from the primer's 3' end (1 the 3' base,
// comma-separated, "-" for none).
void formatProductTsv(std::span<const NamedResult> pairs, OutputSink& out, RunControl* control);

// BED6, 0-based half-open: record ID, begin, end + 1, the pair's name
// ("NAME:n", n from 1, when the pair has several products), round(1000 * Pa),
// strand "+" for 1->2, "-" for 2->1 and "." for 1->1 and 2->2.
void formatProductBed(std::span<const NamedResult> pairs, OutputSink& out, RunControl* control);

// ">NAME RECORD:START-END(STRAND) Pa=0.950000 dir=1->2" with the BED's name
// and strand and 1-based inclusive START-END, then the product's bases in
// lines of 80: as the result file cuts them (template strand) for "+" and
// ".", reverse complemented for "-" (as bedtools getfasta -s gives the BED
// interval).
void formatProductFasta(std::span<const NamedResult> pairs, OutputSink& out, RunControl* control);

// Per product, as a person reads it in a terminal: a line with its name (as
// the BED's), template number, record ID, start-end, length, direction and
// Pa, a line with the template's name, then per site the primer (5' to 3',
// as entered) over the template strand it pairs with (5' to 3'), a "|" under
// each position that pairs and a blank where it does not, the site's place
// and its mismatches; a blank line after each product.
void formatProductAlignments(std::span<const NamedResult> pairs, OutputSink& out,
                             RunControl* control);
