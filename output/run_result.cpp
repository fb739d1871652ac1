/*
 * Gives the outputs of a run the bases under its products, and writes those outputs to files.
 * While templates are dropped, coverProducts turns a template's products into stretches,
 * ProductSequences::keep copies these into memory blocks or a spill file, and finish must run
 * before anything is read back. Afterwards productSequence and the two window functions go through
 * templateBytes, which cuts from the kept stretches or from the template itself and joins pieces
 * across a circle's origin. The views they return may point into per-thread buffers, one per slot,
 * so a later call with the same slot on that thread overwrites them. Failures travel as messages,
 * except a failed read of the spill, which is thrown as SpillReadError and turned into a message
 * by writeRunOutput.
 */
#include "output/run_result.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "engine/alphabet.h"
#include "output/atomic_write.h"
#include "output/temporary_files.h"
#include "output/write_plan.h"

std::string_view cutProductSequence(std::string_view s, const Product& p) {
  // p.end is the last base itself, not one past it, so it must be below s.size(). A product that
  // runs across a circle's origin gives nothing here; productSequence handles that case.
  if (p.length <= 0 || p.begin < 0 || p.end < 0 || static_cast<std::size_t>(p.end) >= s.size())
    return {};
  return s.substr(static_cast<std::size_t>(p.begin), static_cast<std::size_t>(p.length));
}

namespace {

// The template's bytes [begin, begin + length): from the kept stretches when
// the result has them, else from the template's sequence.
std::string_view templateBytes(const RunResult& result, std::int32_t number, std::int64_t begin,
                               std::int64_t length, int slot) {
  // Template numbers start at 1, so 0 would index before the list.
  if (number < 1 || static_cast<std::size_t>(number) > result.templates.size() || length <= 0)
    return {};
  const TemplateRecord& t = result.templates[static_cast<std::size_t>(number) - 1];
  // With kept stretches the template's own sequence may be empty, so its length comes from the
  // record.
  const std::int64_t size = result.sequences ? t.length : static_cast<std::int64_t>(t.sequence.size());
  // Longer than one turn of the template cannot be made of two pieces.
  if (length > size) return {};
  // Only a product of a circle reaches past the template's end: a window
  // wholly past its origin lies at its start, one across the origin is its
  // two pieces joined (in a buffer of this thread, one per slot). A site
  // longer than its product can begin before a circle's origin: at its end.
  if (begin < 0) begin += size;
  // One turn has been added at most, so a begin still below 0, or two turns up, matches no place.
  // With size 1000, begin -5 has become 995 and begin 1010 becomes 10 on the next line.
  if (begin < 0 || begin >= size + size) return {};
  if (begin >= size) begin -= size;
  if (begin + length > size) {
    thread_local std::string joined[ProductSequences::kSlots];
    std::string& j = joined[slot];
    // With size 1000, begin 990 and length 30 this joins [990, 1000) and [0, 20). Each piece lies
    // inside the template, so the recursion goes one level deep. The first piece is copied before
    // the second is fetched, as both may use the same slot's buffer in ProductSequences::bytes.
    j.assign(templateBytes(result, number, begin, size - begin, slot));
    j.append(templateBytes(result, number, 0, begin + length - size, slot));
    // A piece that was not kept comes back empty; the half that was found must not pass for the
    // whole.
    if (j.size() != static_cast<std::size_t>(length)) return {};
    return j;
  }
  if (result.sequences)
    return result.sequences->bytes(number, begin, static_cast<std::size_t>(length), slot);
  return std::string_view(t.sequence).substr(static_cast<std::size_t>(begin),
                                             static_cast<std::size_t>(length));
}

}  // namespace

std::string_view productSequence(const RunResult& result, const Product& p) {
  // As cutProductSequence: nothing for a product of length 0 or less.
  if (p.length <= 0 || p.end < 0) return {};
  // Unlike in cutProductSequence, an end past the template's last base is not refused:
  // templateBytes takes the rest from the template's start.
  return templateBytes(result, p.templateNumber, p.begin, p.length, 0);
}

std::string_view upstreamWindow(const RunResult& result, const Product& p) {
  // A slot apart from the product's and the downstream site's, so that the three views of one
  // product can be held together.
  return templateBytes(result, p.templateNumber, p.begin, p.upLength, 1);
}

// The complements are built from pm1_ and pm2_, which must therefore stay declared ahead of them
// in the class. The primers are copied, so this object does not lean on the result's views.
SearchedPrimers::SearchedPrimers(const RunResult& result)
    : pm1_(result.primer1), pm2_(result.primer2), rc1_(reverseComplement(pm1_)),
      rc2_(reverseComplement(pm2_)) {}

std::string_view downstreamWindow(const RunResult& result, const Product& p) {
  // end is inclusive, hence the + 1: end 119 with 20 bases begins at 100. Widened first, so that
  // the subtraction is done in 64 bits.
  return templateBytes(result, p.templateNumber,
                       static_cast<std::int64_t>(p.end) - p.downLength + 1, p.downLength, 2);
}

// out must hold stretches of this template alone, since a new one may be joined to the last one
// there.
void coverProducts(std::span<const Product> products, std::size_t templateLength,
                   std::vector<Stretch>& out) {
  const std::int64_t size = static_cast<std::int64_t>(templateLength);
  for (const Product& p : products) {
    const std::int64_t downFrom = static_cast<std::int64_t>(p.end) - p.downLength + 1;
    // A site can be longer than its product, so both ends look at both. A product from 100 to 109
    // with a downstream site of 20 and an upstream site of 25 covers [90, 125).
    std::int64_t lo = std::min<std::int64_t>(p.begin, downFrom);
    std::int64_t hi = std::max<std::int64_t>(static_cast<std::int64_t>(p.end) + 1,
                                             static_cast<std::int64_t>(p.begin) + p.upLength);
    // With size 1000, lo -5 and hi 30 this gives [995, 1000) and [0, 30).
    if (lo < 0 && hi - lo <= size) {
      // A site that begins before a circle's origin, ahead of its product:
      // the template's end, then its start.
      out.push_back({size + lo, size});
      out.push_back({0, hi});
      continue;
    }
    // What still sticks out at either end after the two circle cases is clipped to the template.
    lo = std::max<std::int64_t>(lo, 0);
    if (hi > size && lo < size && hi - lo <= size) {
      // Across the origin of a circle: its end of the template, then its
      // start (keep() sorts and joins the stretches).
      out.push_back({lo, size});
      out.push_back({0, hi - size});
      continue;
    }
    hi = std::min(hi, size);
    if (lo >= hi) continue;
    // Joined with the last stretch only, and only when it does not begin ahead of it: after [500,
    // 600), a stretch from 300 would otherwise pass the gap test and lose its bases 300 to 499.
    // Such a one is appended and left for keep() to sort.
    if (!out.empty() && lo >= out.back().begin && lo <= out.back().end + kStretchJoinGap) {
      out.back().end = std::max(out.back().end, hi);
    } else {
      out.push_back({lo, hi});
    }
  }
}

// ---- the spill ----------------------------------------------------------------

namespace {

// Bytes gathered before one write to the spill.
constexpr std::size_t kSpillBuffer = std::size_t{1} << 20;

std::string spillMessage(const std::string& folder, const char* what, int err) {
  return std::string("Cannot ") + what + " the temporary file that holds the products' bases in \"" +
         folder + "\": " + std::strerror(err) + ".";
}

}  // namespace

// An append-only file with a cached reader. size_ counts the bytes in the file and buffer_ holds
// those that follow them, so an offset handed out by append() holds before and after a flush.
// Reading sees only what is in the file, and a block cached while short stays short until another
// takes its slot: all appends and the last flush() come before the first read().
class ProductSequences::Spill {
 public:
  ~Spill() {
    // The file has no name by now, so closing it also gives its space back.
    if (fd_ >= 0) ::close(fd_);
  }
  // A file without a name in the folder (O_TMPFILE), or one unlinked as soon
  // as it is made where the file system has no such files.
  bool open(const std::string& folder, std::string& error) {
    folder_ = folder;
#ifdef O_TMPFILE
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
    // These errors mean that the kernel or the file system does not know O_TMPFILE, and the named
    // file below is tried. Others, such as a missing folder, would stop that one too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      error = spillMessage(folder, "make", errno);
      return false;
    }
#endif
    std::string name = (std::filesystem::path(folder) / ".tavo-spill-XXXXXX").string();
    {
      // The file has a name only between these two calls; signals are held across both so that
      // none ends the run there and leaves it behind. mkostemp puts the final name into the string
      // that unlink then uses.
      atomicwrite::SignalsBlocked held;
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) {
      error = spillMessage(folder, "make", errno);
      return false;
    }
    return true;
  }

  // Appends the bytes; their offset in the file.
  bool append(std::string_view bytes, std::uint64_t& at, std::string& error) {
    // Taken before the flush, which does not change the sum. With 1,048,576 bytes in the file and
    // 1,000,000 in the buffer, a piece of 100,000 gets offset 2,048,576; the flush then makes
    // size_ that very number and the piece starts the empty buffer.
    at = size_ + buffer_.size();
    if (buffer_.size() + bytes.size() > kSpillBuffer && !flush(error)) return false;
    // The buffer is empty here, as a piece of this size has either forced the flush or found
    // nothing to flush, so the order of the bytes is kept.
    if (bytes.size() >= kSpillBuffer) {
      // Straight from the template.
      if (!writeAll(bytes.data(), bytes.size(), error)) return false;
      size_ += bytes.size();
      return true;
    }
    if (buffer_.capacity() < kSpillBuffer) buffer_.reserve(kSpillBuffer);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return true;
  }

  bool flush(std::string& error) {
    if (buffer_.empty()) return true;
    if (!writeAll(buffer_.data(), buffer_.size(), error)) return false;
    size_ += buffer_.size();
    buffer_.clear();
    return true;
  }

  void release() {
    buffer_.clear();
    // clear() alone would keep the buffer's capacity through the whole writing of the outputs.
    buffer_.shrink_to_fit();
  }

  // Reads through a cache of blocks of the file (a few MiB at most): the
  // products are written by Pa, so their windows are read in no order of
  // place, and a stretch holds the bytes of many of them.
  void read(char* to, std::size_t n, std::uint64_t at) const {
    // Held through the copying too: another thread could otherwise refill the slot while its bytes
    // are being read.
    std::lock_guard<std::mutex> lock(cacheMutex_);
    while (n > 0) {
      const std::uint64_t block = at / kCacheBlock;
      // Each block has one possible slot, so block 130 replaces block 2.
      CacheSlot& slot = cache_[static_cast<std::size_t>(block % kCacheSlots)];
      if (!slot.data || slot.block != block) {
        if (!slot.data) slot.data = std::make_unique_for_overwrite<char[]>(kCacheBlock);
        // Marked as holding no block before the read, which may throw halfway: the old number
        // would otherwise stand over bytes partly replaced.
        slot.block = UINT64_MAX;
        const std::uint64_t from = block * kCacheBlock;
        // The last block is short: of a file of 100,000 bytes, block 1 holds 34,464.
        const std::size_t bytes =
            from < size_ ? static_cast<std::size_t>(std::min<std::uint64_t>(kCacheBlock, size_ - from)) : 0;
        readAll(slot.data.get(), bytes, from);
        slot.block = block;
        slot.bytes = bytes;
      }
      const std::size_t offset = static_cast<std::size_t>(at - block * kCacheBlock);
      // Past the end of the file; without this the subtraction below would wrap round.
      if (offset >= slot.bytes) throw SpillReadError(spillMessage(folder_, "read", EIO));
      // A read may span blocks: 70,000 bytes from offset 70,000 take 61,072 from block 1 and the
      // other 8,928 from block 2.
      const std::size_t take = std::min(n, slot.bytes - offset);
      std::memcpy(to, slot.data.get() + offset, take);
      to += take;
      at += take;
      n -= take;
    }
  }

 private:
  static constexpr std::size_t kCacheBlock = std::size_t{64} << 10;
  static constexpr std::size_t kCacheSlots = 128;
  struct CacheSlot {
    std::uint64_t block = UINT64_MAX;
    std::size_t bytes = 0;
    std::unique_ptr<char[]> data;
  };

  void readAll(char* to, std::size_t n, std::uint64_t at) const {
    while (n > 0) {
      const ssize_t got = ::pread(fd_, to, n, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      // A result of 0 is the end of the file, earlier than size_ promised. It sets no errno, so
      // EIO stands in.
      if (got <= 0) throw SpillReadError(spillMessage(folder_, "read", got < 0 ? errno : EIO));
      to += got;
      at += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
  }

  bool writeAll(const char* p, std::size_t n, std::string& error) {
    while (n > 0) {
      // May take fewer bytes than asked, hence the loop.
      const ssize_t put = ::write(fd_, p, n);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = spillMessage(folder_, "write", put < 0 ? errno : ENOSPC);
        return false;
      }
      p += put;
      n -= static_cast<std::size_t>(put);
    }
    return true;
  }

  int fd_ = -1;
  std::string folder_;
  std::uint64_t size_ = 0;  // written to the file
  std::vector<char> buffer_;
  mutable std::mutex cacheMutex_;
  mutable CacheSlot cache_[kCacheSlots];
};

// Defined here rather than in the header because the unique_ptr to Spill needs the complete class
// to destroy it.
ProductSequences::ProductSequences() = default;
ProductSequences::~ProductSequences() = default;
ProductSequences::ProductSequences(ProductSequences&&) noexcept = default;
ProductSequences& ProductSequences::operator=(ProductSequences&&) noexcept = default;

void ProductSequences::setSpill(std::uint64_t memoryBytes, std::vector<std::string> folders) {
  // A limit of 0 sends every stretch to the spill.
  memoryLimit_ = memoryBytes;
  folders_ = std::move(folders);
}

// The caller must have counted the bytes against the limit. What is left of the previous block is
// given up when a piece does not fit. After a block of 3 MiB made for one long stretch, the next
// size falls back to 1 MiB.
const char* ProductSequences::copy(std::string_view bytes) {
  if (blockRoom_ - blockUsed_ < bytes.size()) {
    // Blocks from 64 KiB, doubling up to 1 MiB; one of its own for a
    // longer stretch.
    blockRoom_ = std::max(std::clamp<std::size_t>(2 * blockRoom_, 64u << 10, 1u << 20), bytes.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockRoom_));
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  std::memcpy(at, bytes.data(), bytes.size());
  blockUsed_ += bytes.size();
  return at;
}

bool ProductSequences::keep(std::int32_t number, std::string_view sequence,
                            std::vector<Stretch>& stretches, std::string& error) {
  // Stretches across a circle's origin arrive with the template's end ahead of its start.
  std::sort(stretches.begin(), stretches.end(),
            [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
  std::size_t n = 0;
  for (const Stretch& s : stretches) {
    // Joined in place; n never passes the element being read. With [0, 20), [200, 300) and [990,
    // 1000), the second lies within 20 + 256 and gives [0, 300), while the third is beyond 556 and
    // stays apart.
    if (n > 0 && s.begin <= stretches[n - 1].end + kStretchJoinGap)
      stretches[n - 1].end = std::max(stretches[n - 1].end, s.end);
    else
      stretches[n++] = s;
  }
  stretches.resize(n);
  for (const Stretch& s : stretches) {
    const std::int64_t end = std::min<std::int64_t>(s.end, static_cast<std::int64_t>(sequence.size()));
    if (s.begin < 0 || s.begin >= end) continue;
    const std::string_view piece = sequence.substr(static_cast<std::size_t>(s.begin),
                                                   static_cast<std::size_t>(end - s.begin));
    Segment seg{number, s.begin, end - s.begin, nullptr, 0};
    // Decided piece by piece: after a long one has gone to the spill, a shorter one may still fit
    // in memory.
    if (memoryHeld_ + piece.size() <= memoryLimit_) {
      seg.data = copy(piece);
      memoryHeld_ += piece.size();
    } else {
      // Made at the first stretch that does not fit, so a small run makes no file.
      if (!spill_) {
        std::vector<std::string> folders = folders_;
        const char* tmp = std::getenv("TMPDIR");
        if (tmp && *tmp) folders.emplace_back(tmp);
        folders.emplace_back("/tmp");
        auto spill = std::make_unique<Spill>();
        std::string first;
        for (const std::string& folder : folders) {
          std::string why;
          if (spill->open(folder, why)) {
            spill_ = std::move(spill);
            break;
          }
          // The message of the first folder tried is the one reported when none takes the file.
          if (first.empty()) first = why;
          spill = std::make_unique<Spill>();
        }
        if (!spill_) {
          error = first;
          return false;
        }
      }
      if (!spill_->append(piece, seg.at, error)) return false;
      spilled_ += piece.size();
    }
    // Templates in rising numbers and stretches sorted within each keep segments_ ordered by
    // number and begin, which the binary search in bytes() needs.
    segments_.push_back(seg);
  }
  return true;
}

bool ProductSequences::finish(std::string& error) {
  if (!spill_) return true;
  // Must come before release(), which drops whatever is still in the buffer.
  if (!spill_->flush(error)) return false;
  spill_->release();
  return true;
}

std::string_view ProductSequences::bytes(std::int32_t number, std::int64_t begin, std::size_t length,
                                         int slot) const {
  // The last segment that starts at or before (number, begin).
  auto after = std::upper_bound(segments_.begin(), segments_.end(), std::pair(number, begin),
                                [](const std::pair<std::int32_t, std::int64_t>& key, const Segment& s) {
                                  return key.first != s.number ? key.first < s.number
                                                               : key.second < s.begin;
                                });
  if (after == segments_.begin()) return {};
  const Segment& s = *(after - 1);
  const std::int64_t n = static_cast<std::int64_t>(length);
  if (s.number != number || begin + n > s.begin + s.length) return {};
  const std::size_t offset = static_cast<std::size_t>(begin - s.begin);
  if (s.data) return std::string_view(s.data + offset, length);
  thread_local std::string buffers[kSlots];
  std::string& buffer = buffers[std::clamp(slot, 0, kSlots - 1)];
  buffer.resize(length);
  spill_->read(buffer.data(), length, s.at + offset);
  return buffer;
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

bool checkRunOutput(const std::string& path, const OutputNames& names, std::string& error,
                    atomicwrite::PlanMemo* memo) {
  WriteFailure failure;
  atomicwrite::Plan plan;
  // The plan is dropped: only whether one can be made matters here.
  if (atomicwrite::planWrite(path, std::nullopt, plan, failure, memo)) return true;
  error = failureMessage(path, names, failure);
  return false;
}

std::uint64_t outputSize(std::span<const NamedResult> pairs, OutputFormatter format) {
  std::uint64_t size = 0;
  OutputSink counter(&size);
  // A full pass of the formatter without a control, so the counting adds no event points to those
  // of the writing. A SpillReadError raised in it goes to the caller.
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
  try {
    // Only this exception becomes a message; others, such as those thrown from control's event
    // points, go on to the caller.
    if (writeFileAtomically(path, produce, failure, size)) return true;
  } catch (const SpillReadError& e) {
    // The partial file is gone with the exception.
    error = std::string("Cannot write ") + names.file + " \"" + path + "\": " + e.what();
    return false;
  }
  error = failureMessage(path, names, failure);
  return false;
}

std::span<const Product> listedProducts(const RunResult& result) {
  // The list is in descending Pa, so the rows wanted are a prefix and the span can view it without
  // a copy: Pa 90, 70, 50, 40 with threshold 50 gives three rows. The view lasts as long as the
  // run's list.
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
