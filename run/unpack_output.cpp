#include "run/unpack_output.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr char kTooLarge[] =
    "the decompressed data is 2 GiB or larger, more than a template can hold";

// Grows the buffer to exactly `capacity` bytes, keeping the first `used`.
// (std::string::resize may allocate up to twice what is asked; a fresh
// string's reserve allocates what is asked.)
void growTo(std::string& out, std::size_t used, std::size_t capacity) {
  std::string bigger;
  bigger.reserve(capacity);
  bigger.append(out.data(), used);
  bigger.resize(capacity);
  out.swap(bigger);
}

}  // namespace

// Only sizes below the limit are accepted, so the buffer never needs to hold
// more than `limit` bytes: once it is full, the data is too large.
UnpackOutput::UnpackOutput(std::string& out, std::uint64_t limit, std::uint64_t sizeGuess)
    : out_(out),
      cap_(static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX))),
      capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(
          cap_, std::max<std::uint64_t>(sizeGuess + 1, 64u << 10)))) {
  out_.clear();
  growTo(out_, 0, capacity_);
}

bool UnpackOutput::makeRoom(std::string& what) {
  if (used_ < capacity_) return true;
  if (capacity_ >= cap_) return fail(what, kTooLarge);
  capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(cap_, 2ull * capacity_));
  growTo(out_, used_, capacity_);
  return true;
}

bool UnpackOutput::finish(std::string& what) {
  if (used_ >= cap_) return fail(what, kTooLarge);
  out_.resize(used_);
  return true;
}

bool UnpackOutput::fail(std::string& what, std::string reason) {
  out_.clear();
  out_.shrink_to_fit();
  what = std::move(reason);
  return false;
}
