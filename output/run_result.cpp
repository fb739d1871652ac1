#include "output/run_result.h"

#include <algorithm>
#include <cstring>

#include "engine/alphabet.h"
#include "output/atomic_write.h"

std::string_view cutProductSequence(std::string_view s, const Product& p) {
  if (p.length <= 0 || p.begin < 0 || p.end < 0 || static_cast<std::size_t>(p.end) >= s.size())
    return {};
  return s.substr(static_cast<std::size_t>(p.begin), static_cast<std::size_t>(p.length));
}

std::string_view productSequence(const RunResult& result, const Product& p) {
  if (result.sequences) return result.sequences->of(p);
  if (p.templateNumber < 1 || static_cast<std::size_t>(p.templateNumber) > result.templates.size())
    return {};
  return cutProductSequence(
      result.templates[static_cast<std::size_t>(p.templateNumber) - 1].sequence, p);
}

std::string_view upstreamWindow(const RunResult&, const Product& p) { return p.upstream; }
std::string_view downstreamWindow(const RunResult&, const Product& p) { return p.downstream; }

SearchedPrimers::SearchedPrimers(const RunResult& result)
    : pm1_(result.primer1), pm2_(result.primer2), rc1_(reverseComplement(pm1_)),
      rc2_(reverseComplement(pm2_)) {}

std::string_view ProductSequences::copy(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (blockRoom_ - blockUsed_ < bytes.size()) {
    // Blocks from 64 KiB, doubling up to 1 MiB; one of its own for a
    // longer piece.
    blockRoom_ = std::max(std::clamp<std::size_t>(2 * blockRoom_, 64u << 10, 1u << 20), bytes.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockRoom_));
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  std::memcpy(at, bytes.data(), bytes.size());
  blockUsed_ += bytes.size();
  return std::string_view(at, bytes.size());
}

std::size_t ProductSequences::keep(Product& p, std::string_view templateSequence,
                                   std::uint64_t insertion) {
  const std::string_view cut = copy(cutProductSequence(templateSequence, p));
  p.upstream = copy(p.upstream);
  p.downstream = copy(p.downstream);
  if (cuts_.size() <= insertion) cuts_.resize(static_cast<std::size_t>(insertion) + 1);
  cuts_[static_cast<std::size_t>(insertion)] = cut;
  return cut.size() + p.upstream.size() + p.downstream.size() + sizeof(std::string_view);
}

namespace {
std::string failureMessage(const std::string& path, const OutputNames& names,
                           const WriteFailure& failure) {
  return (path == kStandardOutputPath
              ? std::string("Cannot write ") + names.stream + " to standard output: "
              : std::string("Cannot write ") + names.file + " \"" + path + "\": ") +
         failure.text() + ".";
}
}  // namespace

bool checkRunOutput(const std::string& path, const OutputNames& names, std::string& error) {
  WriteFailure failure;
  if (checkOutputPath(path, failure)) return true;
  error = failureMessage(path, names, failure);
  return false;
}

std::uint64_t outputSize(std::span<const NamedResult> pairs, OutputFormatter format) {
  std::uint64_t size = 0;
  OutputSink counter(&size);
  format(pairs, counter, nullptr);
  return size;
}

bool writeRunOutput(const std::string& path, std::span<const NamedResult> pairs,
                    OutputFormatter format, RunControl* control, const OutputNames& names,
                    std::string& error, std::optional<std::uint64_t> size) {
  return writeRunOutput(
      path, [&](OutputSink& out) { format(pairs, out, control); }, names, error, size);
}

bool writeRunOutput(const std::string& path, const OutputProducer& produce,
                    const OutputNames& names, std::string& error,
                    std::optional<std::uint64_t> size) {
  WriteFailure failure;
  if (writeFileAtomically(path, produce, failure, size)) return true;
  error = failureMessage(path, names, failure);
  return false;
}

void ProductSequences::adopt(ProductSequences&& other, std::uint64_t base) {
  cuts_.resize(static_cast<std::size_t>(base));
  cuts_.insert(cuts_.end(), other.cuts_.begin(), other.cuts_.end());
  for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
  blockRoom_ = blockUsed_ = 0;  // the last block is not this store's own now
  other.cuts_.clear();
  other.blocks_.clear();
  other.blockRoom_ = other.blockUsed_ = 0;
}

std::span<const Product> listedProducts(const RunResult& result) {
  const std::vector<Product>& list = result.products.ordered();
  std::size_t rows = 0;
  while (rows < list.size() && list[rows].pa >= result.settings.paThreshold) ++rows;
  return {list.data(), rows};
}

void putDirection(OutputSink& out, const Product& p) {
  out.putInt(p.upPrimer);
  out.put("->");
  out.putInt(p.downPrimer);
}
