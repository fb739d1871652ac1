// What a completed run hands to its outputs: the settings, the primers as
// normalized, the templates (names, lengths and, while they are held, the
// sequences the products are cut from), the products in their order and,
// for a run that dropped its templates, the products' sequences cut before.
// Every output format is a formatter that takes a RunResult and writes to an
// OutputSink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/control.h"
#include "engine/products.h"
#include "output/atomic_write.h"
#include "output/output_sink.h"
#include "settings/run_settings.h"
#include "input/template_record.h"

// The product's bases, begin to end of the template sequence on the
// template's own strand; empty for a product of length 0 or less (possible
// with primers of different lengths) or one that does not lie within it.
std::string_view cutProductSequence(std::string_view templateSequence, const Product& product);

// Products kept after their template was dropped: each product's sequence
// and its two site windows copied out of the template, found again by the
// product's insertion number in its list.
class ProductSequences {
 public:
  // Copies the product's sequence (cut from the template as
  // cutProductSequence does) and its windows, and points the product's
  // windows at the copies. insertion: the number the product gets in its
  // list (the list's count before it is inserted). Returns the bytes kept.
  std::size_t keep(Product& product, std::string_view templateSequence, std::uint64_t insertion);

  // The sequence kept for the product; empty when none was.
  std::string_view of(const Product& product) const {
    return product.insertion < cuts_.size() ? cuts_[product.insertion] : std::string_view();
  }
  std::size_t size() const { return cuts_.size(); }
  // Takes over what another store kept: its entry i becomes entry base + i
  // (the views stay valid).
  void adopt(ProductSequences&& other, std::uint64_t base);

 private:
  std::string_view copy(std::string_view bytes);
  std::vector<std::string_view> cuts_;
  // Blocks that never move, so the views stay valid when the store moves.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockRoom_ = 0, blockUsed_ = 0;
};

// Views of the run's working data; valid while the run holds it.
struct RunResult {
  const RunSettings& settings;
  std::string_view primer1;  // PM1: as entered, upper case, not complemented
  std::string_view primer2;  // PM2
  // In list order: number n is [n - 1]. Their sequences may be empty when
  // `sequences` holds the products' sequences.
  const std::vector<TemplateRecord>& templates;
  const ProductList& products;  // by Pa, descending
  // The products' sequences cut while the templates were held, or null: the
  // sequences are cut from `templates`.
  const ProductSequences* sequences = nullptr;
  // The file of each template, an index into settings.templatePaths, in
  // list order; null when the run did not say (one file, or the dialog).
  const std::vector<std::uint32_t>* templateFiles = nullptr;
};

// The product's bases: from `sequences` when the result has them, else cut
// from its template (as cutProductSequence does).
std::string_view productSequence(const RunResult& result, const Product& product);

// A product's site windows: the template's bases under its upstream and its
// downstream site, on the template's strand. Every output reads them
// through these.
std::string_view upstreamWindow(const RunResult& result, const Product& product);
std::string_view downstreamWindow(const RunResult& result, const Product& product);

// The primers of a result as its sites were searched: a product's upstream
// site is set against its primer as entered, its downstream site against
// the primer's reverse complement (see siteMismatches).
class SearchedPrimers {
 public:
  explicit SearchedPrimers(const RunResult& result);
  std::string_view upstream(const Product& p) const { return p.upPrimer == 2 ? pm2_ : pm1_; }
  std::string_view downstream(const Product& p) const { return p.downPrimer == 2 ? rc2_ : rc1_; }
  // The primer as entered, by number.
  std::string_view entered(std::int32_t primer) const { return primer == 2 ? pm2_ : pm1_; }

 private:
  std::string pm1_, pm2_, rc1_, rc2_;
};

// The products an output lists: the ordered products up to the first below
// the Pa threshold (the list holds none below it; the outputs stop there all
// the same).
std::span<const Product> listedProducts(const RunResult& result);

// A product's direction as the outputs write it: "U->D", the primer at the
// upstream site, then the one at the downstream.
void putDirection(OutputSink& out, const Product& p);

// The products of one pair, under the pair's name: an output of a panel
// lists several.
struct NamedResult {
  std::string_view pair;
  const RunResult& result;
};

// An output format: writes the whole output of the run of one or more pairs
// (a panel's, pair by pair in panel order) to the sink. control (may be
// null) gets one event point per product. The registry of the formats is
// output/output_formats.h.
using OutputFormatter = void (*)(std::span<const NamedResult> pairs, OutputSink& out,
                                 RunControl* control);

// How the messages of an output name it: "Cannot write <file> \"PATH\": ..."
// and, for "-", "Cannot write <stream> to standard output: ...".
struct OutputNames {
  const char* file;    // "result file"
  const char* stream;  // "the result"
};

// What writeRunOutput would refuse before writing, checked without writing;
// false with the message it would give.
bool checkRunOutput(const std::string& path, const OutputNames& names, std::string& error);

// The exact number of bytes the formatter writes for the result, counted
// without keeping them.
std::uint64_t outputSize(std::span<const NamedResult> pairs, OutputFormatter format);

// Writes the formatter's output to path through writeFileAtomically ("-":
// standard output). When size is given (the exact byte count), a file system
// with less room is refused before writing. On failure returns false with a
// message that names the file and the reason.
bool writeRunOutput(const std::string& path, std::span<const NamedResult> pairs,
                    OutputFormatter format, RunControl* control, const OutputNames& names,
                    std::string& error, std::optional<std::uint64_t> size = std::nullopt);
// The same for any producer of an output's bytes (an output of several runs).
bool writeRunOutput(const std::string& path, const OutputProducer& produce,
                    const OutputNames& names, std::string& error,
                    std::optional<std::uint64_t> size = std::nullopt);
