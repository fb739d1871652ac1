// The products of a run as the field's tools read them: a TSV table with one
// row per product, BED6 intervals and the product sequences in FASTA. Each
// lists the products of one or more pairs (a panel), pair by pair in the
// order given and, within a pair, in the result file's order; every line ends
// with a line feed.
#pragma once

#include <span>
#include <string_view>

#include "engine/control.h"
#include "output/output_sink.h"
#include "output/result_layout.h"
#include "output/run_result.h"


// A template's record ID: its name up to the first blank or tab.
std::string_view recordId(std::string_view templateName);

// The header line, then per product: pair, template number, template name
// (a tab in it written as a blank), record ID, start and end (1-based,
// inclusive), length, direction (1->2), Pa, Iup and Idn (6 decimals), the
// upstream and downstream site's bases.
void formatProductTsv(std::span<const NamedResult> pairs, OutputSink& out, RunControl* control);

// BED6, 0-based half-open: record ID, begin, end + 1, the pair's name
// ("NAME:n", n from 1, when the pair has several products), round(1000 * Pa),
// strand "+" for 1->2, "-" for 2->1 and "." for 1->1 and 2->2.
void formatProductBed(std::span<const NamedResult> pairs, OutputSink& out, RunControl* control);

// ">NAME RECORD:START-END(STRAND) Pa=0.950000 dir=1->2" with the BED's name
// and strand and 1-based inclusive START-END, then the product's bases as
// the result file cuts them (template strand) in lines of 80.
void formatProductFasta(std::span<const NamedResult> pairs, OutputSink& out, RunControl* control);
