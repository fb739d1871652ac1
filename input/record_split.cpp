#include "input/record_split.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "input/dropped_bytes.h"
#include "input/template_parse.h"
#include "input/template_record.h"
#include "pipeline/task_pool.h"

#ifdef TAVO_HAVE_DROPPED_BYTES64
#define TAVO_FUSED_SCAN 1
#endif

Piece::Piece(std::string_view bytes)
    : buffer(std::make_unique_for_overwrite<char[]>(bytes.size() + 1)), size(bytes.size()) {
  raw = buffer.get() + 1;
  if (!bytes.empty()) std::memcpy(raw, bytes.data(), bytes.size());
}

Piece::~Piece() {
  if (home_ && buffer) home_->give(std::move(buffer));
}

std::shared_ptr<Piece> PieceBuffers::take() {
  auto piece = std::make_shared<Piece>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      piece->buffer = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!piece->buffer) piece->buffer = std::make_unique_for_overwrite<char[]>(pieceBytes_ + 1);
  piece->raw = piece->buffer.get() + 1;
  piece->home_ = shared_from_this();
  return piece;
}

void PieceBuffers::give(std::unique_ptr<char[]> buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(std::move(buffer));
}

namespace {

// The first line end in raw[from, to): a line feed, or for records a
// carriage return too (a carriage return alone ends a line there); `to`
// when there is none.
std::size_t lineEndIn(const char* raw, std::size_t from, std::size_t to, bool cr) {
  const void* lf = std::memchr(raw + from, '\n', to - from);
  std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - raw) : to;
  if (cr && end > from) {
    const void* r = std::memchr(raw + from, '\r', end - from);
    if (r) end = static_cast<std::size_t>(static_cast<const char*>(r) - raw);
  }
  return end;
}

}  // namespace

namespace {

// What one pass over a piece finds: the record starts (a ">" at the start of
// a line, or the first record's) with the bytes the cleaning drops before
// each, the first line end with the same, and the bytes dropped in all.
struct PieceMarks {
  std::vector<std::pair<std::size_t, std::size_t>> starts;  // (at, dropped before)
  std::size_t lineEnd = 0, droppedBeforeLineEnd = 0;          // lineEnd == n: none (all dropped before)
  std::size_t dropped = 0;
};

#ifdef TAVO_FUSED_SCAN
bool haveAvx512bw() {
  static const bool have = __builtin_cpu_supports("avx512bw") != 0;
  return have;
}

#define TAVO_AVX512BW __attribute__((target("avx512f,avx512bw")))

inline std::size_t countBelow(__mmask64 mask, unsigned bit) {
  return static_cast<std::size_t>(__builtin_popcountll(mask & ((__mmask64(1) << bit) - 1)));
}

// markPiece's look at one block of the piece, at i: its line end while none
// was found, its record starts, its dropped bytes.
struct Marker {
  const char* raw;
  bool bare, records;
  char before;
  std::uint64_t offset;
  std::size_t firstRecord;
  PieceMarks& m;
  std::size_t dropped = 0;  // before the block
  bool lineEndFound = false;

  TAVO_AVX512BW void block(std::size_t i, __m512i v, __mmask64 valid) {
    const __mmask64 drop = droppedBytes64(v, valid, bare);
    if (!lineEndFound) {
      const __mmask64 lfs = _mm512_mask_cmpeq_epi8_mask(valid, v, _mm512_set1_epi8('\n'));
      const __mmask64 ends = records ? lfs | _mm512_mask_cmpeq_epi8_mask(valid, v, _mm512_set1_epi8('\r')) : lfs;
      if (ends) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(ends));
        lineEndFound = true;
        m.lineEnd = i + bit;
        m.droppedBeforeLineEnd = dropped + countBelow(drop, bit);
      }
    }
    if (records) {
      for (__mmask64 hits = _mm512_mask_cmpeq_epi8_mask(valid, v, _mm512_set1_epi8('>')); hits; hits &= hits - 1) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctzll(hits));
        const std::size_t at = i + bit;
        const char prev = at ? raw[at - 1] : before;
        if (prev == '\n' || prev == '\r' || offset + at == firstRecord)
          m.starts.emplace_back(at, dropped + countBelow(drop, bit));
      }
    }
    dropped += static_cast<std::size_t>(__builtin_popcountll(drop));
  }
};

// The marks of raw[0, n) in one read of its bytes, 64 at a time: the record
// starts, the line ends and the dropped bytes come from the same block, so
// the piece's bytes are read once here (the first read of a mapped file's
// pages) instead of once for the starts and again for each part's count.
// Four blocks are loaded together; only those with a ">" (or before the
// first line end) are looked at one by one, a record's ">" being rare.
TAVO_AVX512BW void markPiece(const char* raw, std::size_t n, bool bare, bool records, char before,
                             std::uint64_t offset, std::size_t firstRecord, PieceMarks& m) {
  const __m512i gt = _mm512_set1_epi8('>');
  const __mmask64 all = ~__mmask64(0);
  Marker k{raw, bare, records, before, offset, firstRecord, m};
  m.lineEnd = n;
  std::size_t i = 0;
  // Whole blocks by plain loads: a masked load is several times slower on
  // pages not yet read (a mapped file's, as here): this scan of a mapped
  // genome ran at 4 GB/s with masked loads, 10 to 15 GB/s with plain ones.
  for (; n - i >= 256; i += 256) {
    const __m512i v0 = _mm512_loadu_si512(raw + i), v1 = _mm512_loadu_si512(raw + i + 64);
    const __m512i v2 = _mm512_loadu_si512(raw + i + 128), v3 = _mm512_loadu_si512(raw + i + 192);
    const bool marks =
        !k.lineEndFound || (records && (_mm512_cmpeq_epi8_mask(v0, gt) | _mm512_cmpeq_epi8_mask(v1, gt) |
                                        _mm512_cmpeq_epi8_mask(v2, gt) | _mm512_cmpeq_epi8_mask(v3, gt)) != 0);
    if (marks) {
      k.block(i, v0, all);
      k.block(i + 64, v1, all);
      k.block(i + 128, v2, all);
      k.block(i + 192, v3, all);
      continue;
    }
    k.dropped += static_cast<std::size_t>(__builtin_popcountll(droppedBytes64(v0, all, bare)) +
                                          __builtin_popcountll(droppedBytes64(v1, all, bare)) +
                                          __builtin_popcountll(droppedBytes64(v2, all, bare)) +
                                          __builtin_popcountll(droppedBytes64(v3, all, bare)));
  }
  for (; n - i >= 64; i += 64) k.block(i, _mm512_loadu_si512(raw + i), all);
  // The last block's masked load reads nothing past the piece.
  if (i < n) {
    const __mmask64 valid = (__mmask64(1) << (n - i)) - 1;
    k.block(i, _mm512_maskz_loadu_epi8(valid, raw + i), valid);
  }
  m.dropped = k.dropped;
  if (!k.lineEndFound) m.droppedBeforeLineEnd = k.dropped;  // the line end "at" n
}
#endif

}  // namespace

void scanPiece(Piece& p, Layout layout, std::size_t firstRecord, CleaningBlocks blocks) {
  const char* raw = p.raw;
  const std::size_t n = p.size;
  const bool bare = layout == Layout::Bare;
  p.bare = bare;
  p.starts.clear();
  // A FASTQ file's reads are found line by line as the pieces are taken.
  if (layout == Layout::Fastq) return;
  const bool records = layout == Layout::Records;
#ifdef TAVO_FUSED_SCAN
  if (blocks == CleaningBlocks::Widest && haveAvx512bw()) {
    // One pass gives the starts, the first line end and the dropped bytes
    // before each; a part's kept bytes are its length less the dropped
    // bytes between its ends. Only the headers are read again.
    PieceMarks m;
    markPiece(raw, n, bare, records, p.before, p.offset, firstRecord, m);
    if (layout == Layout::Header && p.offset == 0 && n > 0) m.starts.emplace_back(0, 0);
    const std::size_t firstStart = m.starts.empty() ? n : m.starts[0].first;
    const std::size_t droppedBeforeFirst = m.starts.empty() ? m.dropped : m.starts[0].second;
    p.hasLineFeed = m.lineEnd < n;
    std::size_t prefixEnd = 0, droppedBeforePrefixEnd = 0;
    if (!bare) {
      prefixEnd = std::min(firstStart, m.lineEnd);
      droppedBeforePrefixEnd = prefixEnd == m.lineEnd ? m.droppedBeforeLineEnd : droppedBeforeFirst;
    }
    auto part = [](std::size_t begin, std::size_t droppedBefore, std::size_t end, std::size_t droppedAtEnd) {
      return Part{begin, end, (end - begin) - (droppedAtEnd - droppedBefore)};
    };
    p.prefix = part(0, 0, prefixEnd, droppedBeforePrefixEnd);
    p.rest = part(prefixEnd, droppedBeforePrefixEnd, firstStart, droppedBeforeFirst);
    for (std::size_t k = 0; k < m.starts.size(); ++k) {
      RecordStart s;
      s.at = m.starts[k].first;
      const bool last = k + 1 == m.starts.size();
      const std::size_t next = last ? n : m.starts[k + 1].first;
      const std::size_t droppedBeforeNext = last ? m.dropped : m.starts[k + 1].second;
      const std::size_t headerEnd = lineEndIn(raw, s.at, next, records);
      s.headerClosed = headerEnd < next;
      for (std::size_t i = s.at + 1; i < headerEnd; ++i)
        if (raw[i] != '\r') s.name.push_back(raw[i]);
      const std::size_t header = headerEnd - s.at;
      const std::size_t droppedBeforeSequence =
          m.starts[k].second + (header - countTemplateBytes(raw + s.at, header, bare, blocks));
      s.sequence = part(headerEnd, droppedBeforeSequence, next, droppedBeforeNext);
      p.starts.push_back(std::move(s));
    }
    return;
  }
#endif
  std::vector<std::size_t> at;
  if (records) {
    // A ">" at the start of a line, or the first record's.
    auto startsRecord = [&](std::size_t i, char prev) {
      return prev == '\n' || prev == '\r' || p.offset + i == firstRecord;
    };
    if (n > 0 && raw[0] == '>' && startsRecord(0, p.before)) at.push_back(0);
    for (std::size_t i = 1; i < n;) {
      const void* hit = std::memchr(raw + i, '>', n - i);
      if (!hit) break;
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - raw);
      if (startsRecord(i, raw[i - 1])) at.push_back(i);
      ++i;
    }
  } else if (layout == Layout::Header && p.offset == 0 && n > 0) {
    at.push_back(0);
  }
  const std::size_t firstStart = at.empty() ? n : at[0];
  const std::size_t lf = n ? lineEndIn(raw, 0, n, records) : n;
  p.hasLineFeed = lf < n;
  std::size_t prefixEnd = 0;
  if (!bare) prefixEnd = std::min(firstStart, lf);
  for (std::size_t k = 0; k < at.size(); ++k) {
    RecordStart s;
    s.at = at[k];
    const std::size_t next = k + 1 < at.size() ? at[k + 1] : n;
    const std::size_t headerEnd = lineEndIn(raw, s.at, next, records);
    s.headerClosed = headerEnd < next;
    for (std::size_t i = s.at + 1; i < headerEnd; ++i)
      if (raw[i] != '\r') s.name.push_back(raw[i]);
    s.sequence.begin = headerEnd;
    p.starts.push_back(std::move(s));
  }
  // The kept bytes of each part; they are cleaned on their way into their
  // template.
  auto part = [&](std::size_t begin, std::size_t end) {
    return Part{begin, end, countTemplateBytes(raw + begin, end - begin, bare, blocks)};
  };
  p.prefix = part(0, prefixEnd);
  p.rest = part(prefixEnd, firstStart);
  for (std::size_t k = 0; k < p.starts.size(); ++k) {
    const std::size_t next = k + 1 < p.starts.size() ? p.starts[k + 1].at : n;
    p.starts[k].sequence = part(p.starts[k].sequence.begin, next);
  }
}

void cleanPart(const Piece& piece, const Part& part, char* to) {
  cleanTemplateBytesInto(piece.raw + part.begin, part.end - part.begin, to, part.kept, piece.bare);
}

void RecordSplitter::place(const std::shared_ptr<Piece>& piece, const Part& part, TemplateSink& sink) {
  if (part.kept) sink.templateBytes(piece, part);
}

void RecordSplitter::begin(TemplateSink& sink, std::uint64_t rawStart, std::string name,
                           bool headerClosed) {
  if (current_) end(sink);
  current_ = true;
  rawStart_ = rawStart;
  ++templates_;
  name_ = std::move(name);
  begun_ = headerClosed;
  if (begun_) sink.templateBegins(name_);
}

void RecordSplitter::end(TemplateSink& sink) {
  if (!begun_ && layout_ == Layout::Fastq) {
    // A read whose name line has no line end at the end of the text.
    begun_ = true;
    sink.templateBegins(name_);
  } else if (!begun_) {
    // A header line without a line end at the end of the text: nothing is
    // removed, the name is empty and the ">" line is the sequence.
    begun_ = true;
    sink.templateBegins(std::string());
    auto tail = std::make_shared<Piece>(">" + name_);
    Part part{0, tail->size, countTemplateBytes(tail->raw, tail->size, false)};
    place(tail, part, sink);
  }
  sink.templateEnds();
  current_ = false;
  begun_ = false;
}

void RecordSplitter::takeFastq(const std::shared_ptr<Piece>& piece, TemplateSink& sink) {
  const Piece& p = *piece;
  const char* raw = p.raw;
  const std::size_t n = p.size;
  auto isEnd = [](char c) { return c == '\n' || c == '\r'; };
  std::size_t i = 0;
  while (i < n) {
    // Line ends between lines (and the LF of CR LF) are passed over.
    if (lineStart_ && isEnd(raw[i])) {
      ++i;
      continue;
    }
    const bool atStart = lineStart_;
    std::size_t stop = i;
    while (stop < n && !isEnd(raw[stop])) ++stop;
    lineStart_ = stop < n;
    switch (fastq_) {
      case FastqLine::Between:
        // A read begins at a line that starts with "@"; anything else
        // between reads is passed over.
        if (atStart && raw[i] == '@') {
          if (current_) end(sink);
          current_ = true;
          begun_ = false;
          rawStart_ = p.offset + i;
          ++templates_;
          name_.assign(raw + i + 1, stop - i - 1);
          fastq_ = FastqLine::Name;
          seqBytes_ = 0;
          qualBytes_ = 0;
        }
        break;
      case FastqLine::Name:
        name_.append(raw + i, stop - i);
        break;
      case FastqLine::Sequence:
        if (atStart && raw[i] == '+') {
          fastq_ = FastqLine::Plus;
          break;
        }
        if (stop > i) {
          const Part part{i, stop, countTemplateBytes(raw + i, stop - i, false)};
          seqBytes_ += part.kept;
          place(piece, part, sink);
        }
        break;
      case FastqLine::Plus:
        break;
      case FastqLine::Quality:
        qualBytes_ += stop - i;
        break;
    }
    if (lineStart_) {
      // The line ended: the next one's role.
      switch (fastq_) {
        case FastqLine::Name:
          begun_ = true;
          sink.templateBegins(name_);
          fastq_ = FastqLine::Sequence;
          break;
        case FastqLine::Plus:
          fastq_ = seqBytes_ ? FastqLine::Quality : FastqLine::Between;
          if (!seqBytes_) end(sink);
          break;
        case FastqLine::Quality:
          if (qualBytes_ >= seqBytes_) {
            fastq_ = FastqLine::Between;
            end(sink);
          }
          break;
        default:
          break;
      }
    }
    i = stop;
  }
}

bool RecordSplitter::take(const std::shared_ptr<Piece>& piece, TemplateSink& sink,
                          std::string& error) {
  Piece& p = *piece;
  if (layout_ == Layout::Fastq) {
    takeFastq(piece, sink);
    textBytes_ = p.offset + p.size;
    if (current_ && textBytes_ - rawStart_ >= kMaxTemplateFileBytes) {
      error = recordTooLargeMessage(file_, templates_, name_.substr(0, 1000));
      return false;
    }
    return true;
  }
  if (layout_ == Layout::Bare && !current_) begin(sink, 0, "Template_01", true);
  if (current_) {
    if (!begun_) {
      // The piece continues a header line up to its first line end.
      for (std::size_t i = 0; i < p.prefix.end; ++i)
        if (p.raw[i] != '\r') name_.push_back(p.raw[i]);
      if (p.hasLineFeed) {
        begun_ = true;
        sink.templateBegins(name_);
        place(piece, p.rest, sink);
      }
    } else {
      place(piece, p.prefix, sink);
      place(piece, p.rest, sink);
    }
  }
  for (RecordStart& s : p.starts) {
    if (current_ && p.offset + s.at - rawStart_ >= kMaxTemplateFileBytes) {
      error = recordTooLargeMessage(file_, templates_, name_.substr(0, 1000));
      return false;
    }
    begin(sink, p.offset + s.at, std::move(s.name), s.headerClosed);
    if (begun_) place(piece, s.sequence, sink);
  }
  textBytes_ = p.offset + p.size;
  if (current_ && layout_ == Layout::Records && textBytes_ - rawStart_ >= kMaxTemplateFileBytes) {
    error = recordTooLargeMessage(file_, templates_, name_.substr(0, 1000));
    return false;
  }
  return true;
}

void RecordSplitter::finish(TemplateSink& sink) {
  // A file without any bytes is one empty template, as is a file without a
  // header.
  if (templates_ == 0) begin(sink, 0, layout_ == Layout::Bare ? "Template_01" : "", true);
  if (current_) end(sink);
}

namespace {

// The parts of the one template, placed where they go in its sequence.
class WholeText : public TemplateSink {
 public:
  struct Placed {
    std::shared_ptr<Piece> piece;
    Part part;
    std::size_t at;
  };
  std::string name;
  std::vector<Placed> parts;
  std::size_t length = 0;

  void templateBegins(std::string n) override { name = std::move(n); }
  void templateBytes(const std::shared_ptr<Piece>& piece, const Part& part) override {
    parts.push_back({piece, part, length});
    length += part.kept;
  }
  void templateEnds() override {}
};

}  // namespace

std::size_t splitWholeText(char* data, std::size_t n, char* out, std::string& name,
                           TaskPool* pool, std::size_t chunkBytes) {
  chunkBytes = std::max<std::size_t>(chunkBytes, 1);
  std::size_t firstRecord = 0;
  const Layout layout = layoutOf(std::string_view(data, std::min(n, kHeadBytes)),
                                 TemplateSplit::WholeFile, firstRecord);
  const std::size_t count = std::max<std::size_t>(1, (n + chunkBytes - 1) / chunkBytes);
  auto run = [pool](std::size_t tasks, const std::function<void(std::size_t)>& task) {
    if (pool) {
      pool->runTasks(tasks, task);
    } else {
      for (std::size_t i = 0; i < tasks; ++i) task(i);
    }
  };
  // Pieces that view the text (no buffer of their own).
  std::vector<std::shared_ptr<Piece>> pieces(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto p = std::make_shared<Piece>();
    p->number = i;
    p->offset = i * chunkBytes;
    p->raw = data + p->offset;
    p->size = std::min(chunkBytes, n - std::min<std::size_t>(n, p->offset));
    p->before = i ? data[p->offset - 1] : '\n';
    pieces[i] = std::move(p);
  }
  run(count, [&](std::size_t i) { scanPiece(*pieces[i], layout, firstRecord); });
  RecordSplitter splitter(std::string(), layout, firstRecord);
  WholeText whole;
  std::string unused;  // a whole file's template has no size rule here
  for (const auto& p : pieces) splitter.take(p, whole, unused);
  splitter.finish(whole);
  if (out == data && !pool) {
    // Each part's place starts at or before its bytes: cleaned one after
    // another, a part never overwrites bytes still to be read.
    for (const auto& placed : whole.parts)
      cleanTemplateBytes(placed.piece->raw + placed.part.begin, placed.part.end - placed.part.begin,
                         out + placed.at, placed.piece->bare);
  } else {
    run(whole.parts.size(), [&](std::size_t k) {
      const auto& placed = whole.parts[k];
      cleanPart(*placed.piece, placed.part, out + placed.at);
    });
  }
  name = std::move(whole.name);
  return whole.length;
}
