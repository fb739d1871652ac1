// What a completed run hands to its outputs: the settings, the primers as
// normalized, the templates (names, lengths and, while they are held, the
// sequences the products are cut from), the products in their order and,
// for a run that dropped its templates, the stretches of them that the
// products' bytes lie in.
// Every output format is a formatter that takes a RunResult and writes to an
// OutputSink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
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

// A stretch of a template's bases, [begin, end).
struct Stretch {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// Stretches closer than this are kept as one (a few bases between them cost
// less than a stretch's own entry and look-ups).
inline constexpr std::int64_t kStretchJoinGap = 256;

// Appends the stretches of a template of templateLength bases that the
// products' bytes lie in (their sequences and both site windows). Products
// in the order of their begins give stretches in order, joined where they
// overlap or lie within kStretchJoinGap.
void coverProducts(std::span<const Product> products, std::size_t templateLength,
                   std::vector<Stretch>& out);

// The bases of dropped templates that a run's products still need: for each
// template, the stretches its products cover (ProductSequences::keep), so a
// product costs its fixed record only and the bytes kept are at most the
// templates' own, however many products overlap. The stretches are held in
// memory up to a number of bytes; beyond it they go to a spill file, which
// is made in the first of a list of folders that takes one, unlinked at once
// (nothing is left behind by a crash or a signal), written through a bounded
// buffer and read back by pread, through a cache of 8 MiB of its blocks,
// when the outputs are written.
class ProductSequences {
 public:
  // In memory by default, before the spill.
  static constexpr std::uint64_t kDefaultMemoryBytes = std::uint64_t{64} << 20;

  ProductSequences();
  ~ProductSequences();
  ProductSequences(ProductSequences&&) noexcept;
  ProductSequences& operator=(ProductSequences&&) noexcept;

  // The bytes held in memory before stretches go to the spill, and the
  // folders where the spill file may be made, in the order tried ($TMPDIR,
  // then /tmp after them). Set before the first keep().
  void setSpill(std::uint64_t memoryBytes, std::vector<std::string> folders);

  // Keeps the stretches of template `number` (from 1; templates in rising
  // numbers), sorted and joined here, from its sequence. False with a
  // message when the spill file cannot be made or written.
  bool keep(std::int32_t number, std::string_view sequence, std::vector<Stretch>& stretches,
            std::string& error);
  // Writes out what the spill's buffer holds; false with a message on
  // failure. Called once every template is kept, before the bytes are read.
  bool finish(std::string& error);

  // The bytes [begin, begin + length) of template `number`; empty unless
  // they lie within one kept stretch. Bytes held in memory are a view of
  // them; bytes of the spill are read into a buffer of this thread, one per
  // slot (0 to kSlots - 1), valid until the slot's next use on the thread.
  // Safe to call from several threads at once.
  static constexpr int kSlots = 3;
  std::string_view bytes(std::int32_t number, std::int64_t begin, std::size_t length,
                         int slot) const;

  std::uint64_t memoryBytes() const { return memoryHeld_; }   // kept in memory
  std::uint64_t spilledBytes() const { return spilled_; }     // kept in the spill
  std::size_t stretches() const { return segments_.size(); }

 private:
  struct Segment {
    std::int32_t number;
    std::int64_t begin;    // in the template
    std::int64_t length;
    const char* data;      // in memory, or null: in the spill
    std::uint64_t at;      // offset in the spill
  };
  class Spill;
  const char* copy(std::string_view bytes);
  std::vector<Segment> segments_;
  // Blocks that never move, so the segments' data stay valid.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockRoom_ = 0, blockUsed_ = 0;
  std::uint64_t memoryLimit_ = kDefaultMemoryBytes;
  std::uint64_t memoryHeld_ = 0;
  std::uint64_t spilled_ = 0;
  std::vector<std::string> folders_;
  std::unique_ptr<Spill> spill_;
};

// A spill file that could not be read back while an output was written:
// the writing fails with its message.
struct SpillReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Views of the run's working data; valid while the run holds it.
struct RunResult {
  const RunSettings& settings;
  std::string_view primer1;  // PM1: as entered, upper case, not complemented
  std::string_view primer2;  // PM2
  // In list order: number n is [n - 1]. Their sequences may be empty when
  // `sequences` holds the bytes the products need (their lengths are kept).
  const std::vector<TemplateRecord>& templates;
  const ProductList& products;  // by Pa, descending
  // The stretches of the templates kept for the products when the templates
  // were dropped, or null: the bytes are cut from `templates`.
  const ProductSequences* sequences = nullptr;
  // The file of each template, an index into settings.templatePaths, in
  // list order; null when the run did not say (one file, or the dialog).
  const std::vector<std::uint32_t>* templateFiles = nullptr;
};

// The product's bases: from `sequences` when the result has them, else cut
// from its template (as cutProductSequence does). The one place that gives
// a product's bytes; see ProductSequences::bytes for how long the view is
// valid (slot 0).
std::string_view productSequence(const RunResult& result, const Product& product);
// The windows of the product's upstream site (upLength bases from begin)
// and of its downstream site (downLength bases ending at end), the same way
// (slots 1 and 2); empty where a window does not lie within the template.
std::string_view upstreamWindow(const RunResult& result, const Product& product);
std::string_view downstreamWindow(const RunResult& result, const Product& product);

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

namespace atomicwrite {
class PlanMemo;
}

// What writeRunOutput would refuse before writing, checked without writing;
// false with the message it would give. memo (output/write_plan.h), when
// given, keeps what is learnt of each folder for the next paths checked on
// the same thread.
bool checkRunOutput(const std::string& path, const OutputNames& names, std::string& error,
                    atomicwrite::PlanMemo* memo = nullptr);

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
