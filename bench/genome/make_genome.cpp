// Writes a synthetic genome of human size for the genome benchmark: 25
// records with the lengths of the GRCh38 chromosomes 1-22, X, Y (rounded to
// the megabase, chromosome 1 up to 250 Mbp) and MT, 3.09 Gbp in all, in lines
// of 60 bases. The bases are pieces of the source assemblies (2 to 200 kbp
// each, from random places, either strand) with random changes: about one
// substitution in 100 bases and one small insertion or deletion (1 to 10
// bases) in 1000. Same seed and sources, same file; no floating point, so
// the same bytes on every machine.
//
//   tavo_make_genome [--seed N] [--single BASES] OUT SOURCE.fa...
//
// --single BASES writes one record of BASES bases instead of the 25.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Record {
  const char* name;
  std::uint64_t bases;
};

constexpr std::uint64_t kMbp = 1000000;
const std::vector<Record> kHumanSized = {
    {"chr1", 250 * kMbp}, {"chr2", 242 * kMbp},  {"chr3", 198 * kMbp},  {"chr4", 190 * kMbp},
    {"chr5", 182 * kMbp}, {"chr6", 171 * kMbp},  {"chr7", 159 * kMbp},  {"chr8", 145 * kMbp},
    {"chr9", 138 * kMbp}, {"chr10", 134 * kMbp}, {"chr11", 135 * kMbp}, {"chr12", 133 * kMbp},
    {"chr13", 114 * kMbp}, {"chr14", 107 * kMbp}, {"chr15", 102 * kMbp}, {"chr16", 90 * kMbp},
    {"chr17", 83 * kMbp}, {"chr18", 80 * kMbp},  {"chr19", 59 * kMbp},  {"chr20", 64 * kMbp},
    {"chr21", 47 * kMbp}, {"chr22", 51 * kMbp},  {"chrX", 156 * kMbp},  {"chrY", 57 * kMbp},
    {"chrMT", 16600},
};

// splitmix64: small, fast and the same everywhere.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi] (the tiny modulo bias does not matter here).
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + next() % (hi - lo + 1); }
  char base() { return "ACGT"[next() & 3]; }
};

// The A, C, G and T of every source file, upper case, headers and other
// letters dropped; the contigs joined.
bool readSources(int count, char** paths, std::string& pool) {
  std::vector<char> buf(1 << 20);
  for (int i = 0; i < count; ++i) {
    std::FILE* f = std::fopen(paths[i], "rb");
    if (!f) {
      std::perror(paths[i]);
      return false;
    }
    bool header = false;
    bool lineStart = true;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
      for (std::size_t k = 0; k < n; ++k) {
        const char c = buf[k];
        if (lineStart && c == '>') header = true;
        lineStart = c == '\n';
        if (header) {
          if (c == '\n') header = false;
          continue;
        }
        switch (c) {
          case 'A': case 'a': pool += 'A'; break;
          case 'C': case 'c': pool += 'C'; break;
          case 'G': case 'g': pool += 'G'; break;
          case 'T': case 't': pool += 'T'; break;
          default: break;
        }
      }
    }
    std::fclose(f);
  }
  return true;
}

// Writes bases in lines of 60 through one large buffer.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* f) : f_(f) { buf_.reserve(kSize + kSize / 60 + 256); }
  void text(const std::string& s) { buf_ += s; }
  void bases(const char* p, std::size_t n) {
    while (n > 0) {
      const std::size_t take = std::min<std::size_t>(n, 60 - column_);
      buf_.append(p, take);
      p += take;
      n -= take;
      column_ += take;
      if (column_ == 60) {
        buf_ += '\n';
        column_ = 0;
        if (buf_.size() >= kSize) flush();
      }
    }
  }
  void endRecord() {
    if (column_ != 0) buf_ += '\n';
    column_ = 0;
  }
  bool finish() {
    flush();
    return ok_;
  }

 private:
  static constexpr std::size_t kSize = 8 << 20;
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) ok_ = false;
    buf_.clear();
  }
  std::FILE* f_;
  std::string buf_;
  std::size_t column_ = 0;
  bool ok_ = true;
};

// The pool and its reverse complement (pieces of the reverse strand are
// then plain copies too).
struct Strands {
  std::string forward, reverse;
  explicit Strands(std::string pool) : forward(std::move(pool)), reverse(forward.rbegin(), forward.rend()) {
    for (char& c : reverse) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  }
};

// One record's bases: pieces of the pool with changes. The distance to the
// next change is drawn uniformly with the mean of its rate; the bases between
// two changes are copied in one go.
void writeRecord(const Strands& pool, std::uint64_t bases, Rng& rng, LineWriter& out) {
  constexpr std::uint64_t kSubstitutionEvery = 100;
  constexpr std::uint64_t kIndelEvery = 1000;
  std::uint64_t toSubstitution = rng.between(2, 2 * kSubstitutionEvery);
  std::uint64_t toIndel = rng.between(2, 2 * kIndelEvery);
  std::uint64_t left = bases;
  while (left > 0) {
    const std::uint64_t length = rng.between(2000, 200000);
    const std::uint64_t start = rng.between(0, pool.forward.size() - length);
    const char* piece = ((rng.next() & 1) ? pool.reverse : pool.forward).data() + start;
    std::uint64_t i = 0;
    while (i < length && left > 0) {
      // Plain bases up to the next change (a counter at 1 means: this base).
      const std::uint64_t run = std::min({toSubstitution - 1, toIndel - 1, length - i, left});
      out.bases(piece + i, run);
      i += run;
      left -= run;
      toSubstitution -= run;
      toIndel -= run;
      if (i == length || left == 0) break;
      if (toIndel == 1) {  // an insertion before base i or a deletion from it
        toIndel = rng.between(2, 2 * kIndelEvery);
        const std::uint64_t size = rng.between(1, 10);
        if (rng.next() & 1) {
          i += size;
        } else {
          char inserted[10];
          const std::uint64_t n = std::min(size, left);
          for (std::uint64_t k = 0; k < n; ++k) inserted[k] = rng.base();
          out.bases(inserted, n);
          left -= n;
        }
        continue;
      }
      toSubstitution = rng.between(2, 2 * kSubstitutionEvery);  // base i changes
      --toIndel;
      char c;
      do c = rng.base();
      while (c == piece[i]);
      out.bases(&c, 1);
      ++i;
      --left;
    }
  }
  out.endRecord();
}

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--seed N] [--single BASES] OUT SOURCE.fa...\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 1;
  std::uint64_t single = 0;
  int arg = 1;
  for (; arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
    const std::uint64_t value = std::strtoull(argv[arg + 1], nullptr, 10);
    if (std::strcmp(argv[arg], "--seed") == 0) {
      seed = value;
    } else if (std::strcmp(argv[arg], "--single") == 0 && value > 0) {
      single = value;
    } else {
      return usage(argv[0]);
    }
  }
  if (argc - arg < 2) return usage(argv[0]);
  const char* outPath = argv[arg];
  std::string pool;
  if (!readSources(argc - arg - 1, argv + arg + 1, pool)) return 1;
  if (pool.size() < 1000000) {
    std::fprintf(stderr, "the sources hold %zu bases; at least 1 Mbp is needed\n", pool.size());
    return 1;
  }
  std::vector<Record> records = kHumanSized;
  if (single) records = {{"single", single}};

  // Written under another name and renamed at the end: a stopped run leaves
  // no file that looks complete.
  const std::string partial = std::string(outPath) + ".partial";
  std::FILE* f = std::fopen(partial.c_str(), "wb");
  if (!f) {
    std::perror(partial.c_str());
    return 1;
  }
  const Strands strands(std::move(pool));
  Rng rng{seed};
  LineWriter out(f);
  for (const Record& r : records) {
    char header[128];
    std::snprintf(header, sizeof header, ">%s synthetic, %llu bp from Klebsiella assemblies with changes\n",
                  r.name, static_cast<unsigned long long>(r.bases));
    out.text(header);
    writeRecord(strands, r.bases, rng, out);
  }
  const bool ok = out.finish();
  if (std::fclose(f) != 0 || !ok || std::rename(partial.c_str(), outPath) != 0) {
    std::perror(outPath);
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
