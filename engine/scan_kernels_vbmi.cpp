#include "engine/scan_kernels_vbmi.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <utility>
#include <cstring>

#include "engine/alphabet.h"
#include "engine/scan_kernels.h"
#include "engine/score.h"

namespace sitescan::vbmi {

// ---------------------------------------------------------------------------
// AVX-512 VBMI: vpermi2b looks up a 128-entry byte table for 64 lanes, so
// that one lookup adds three primer positions (125 triple codes) for 64
// windows. Triple codes exist for every byte, so no stretch falls back.
// ---------------------------------------------------------------------------
#define TAVO_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// By the low six bits of a byte: the letter of A, C, G and T with those
// bits (A 1, C 3, G 7, T 20), or a byte whose low six bits differ; and the
// letter's lane code (0 elsewhere).
struct alignas(64) ByteTable64 {
  std::uint8_t v[64];
};
constexpr ByteTable64 makeLetters64() {
  ByteTable64 t{};
  for (int i = 0; i < 64; ++i) t.v[i] = static_cast<std::uint8_t>(i ^ 1);
  for (char b : {'A', 'C', 'G', 'T'}) t.v[b & 63] = static_cast<std::uint8_t>(b);
  return t;
}
constexpr ByteTable64 makeOneHot64() {
  ByteTable64 t{};
  t.v['A' & 63] = kBaseA;
  t.v['C' & 63] = kBaseC;
  t.v['G' & 63] = kBaseG;
  t.v['T' & 63] = kBaseT;
  return t;
}
constexpr ByteTable64 kLetters64 = makeLetters64();
constexpr ByteTable64 kOneHot64 = makeOneHot64();

// The 64-entry lookup (vpermb) of each lane's index (its low six bits).
// The zero-masking form with every lane on: the plain intrinsic leaves an
// unset value for GCC's uninitialized-use warning.
TAVO_VBMI inline __m512i lookup64(__m512i index, __m512i table) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, table);
}

TAVO_VBMI inline __m512i vbmiLetters() { return _mm512_load_si512(kLetters64.v); }

// By the same index: scale times the base's symbol.
TAVO_VBMI inline __m512i vbmiSymbols(int scale) {
  alignas(64) std::uint8_t t[64] = {};
  t['A' & 63] = 0;
  t['C' & 63] = static_cast<std::uint8_t>(scale);
  t['G' & 63] = static_cast<std::uint8_t>(2 * scale);
  t['T' & 63] = static_cast<std::uint8_t>(3 * scale);
  return _mm512_load_si512(t);
}

// scale times the symbols of the 64 bytes at `at`.
TAVO_VBMI inline __m512i vbmiScaled(const char* at, __m512i letters, __m512i symbols, __m512i other) {
  const __m512i v = _mm512_loadu_si512(at);
  const __mmask64 isBase = _mm512_cmpeq_epi8_mask(_mm512_maskz_permutexvar_epi8(~__mmask64{0}, v, letters), v);
  return _mm512_mask_permutexvar_epi8(other, isBase, v, symbols);
}

TAVO_VBMI void encodeTriplesVbmi(const char* bytes, std::size_t n, std::uint8_t* codes) {
  const __m512i letters = vbmiLetters();
  const __m512i s1 = vbmiSymbols(1), s5 = vbmiSymbols(5), s25 = vbmiSymbols(25);
  const __m512i o1 = _mm512_set1_epi8(4), o5 = _mm512_set1_epi8(20), o25 = _mm512_set1_epi8(100);
  std::size_t i = 0;
  // Codes i .. i + 63 read bytes up to i + 65.
  for (; i + 66 <= n; i += 64) {
    const __m512i code = _mm512_add_epi8(_mm512_add_epi8(vbmiScaled(bytes + i, letters, s1, o1),
                                                         vbmiScaled(bytes + i + 1, letters, s5, o5)),
                                         vbmiScaled(bytes + i + 2, letters, s25, o25));
    _mm512_storeu_si512(codes + i, code);
  }
  if (i < n) encodeTriplesPortable(bytes + i, n - i, codes + i);
}

// Triple codes of bases (x + 4y + 16z): three lookups of the bytes' symbols,
// the first 64 of them tested to be bases; a masked tail reads no byte from
// n on (those count as symbol 0: a zero byte's entry in every table).
// Stops at the first 64 bytes with another byte in them.
TAVO_VBMI inline __mmask64 notBases(__m512i v, __mmask64 in, __m512i letters) {
  return _mm512_mask_cmpneq_epi8_mask(in, lookup64(v, letters), v);
}
// The bytes from `from` on of the n.
inline __mmask64 bytesBelow(std::size_t from, std::size_t n) {
  return from >= n ? __mmask64{0} : n - from >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - from)) - 1;
}
TAVO_VBMI bool encodeBaseTriplesVbmi(const char* bytes, std::size_t n, std::uint8_t* codes) {
  const __m512i letters = vbmiLetters();
  const __m512i s1 = vbmiSymbols(1), s4 = vbmiSymbols(4), s16 = vbmiSymbols(16);
  std::size_t i = 0;
  for (; i + 66 <= n; i += 64) {
    const __m512i v0 = _mm512_loadu_si512(bytes + i);
    if (notBases(v0, ~__mmask64{0}, letters)) return false;
    const __m512i code = _mm512_add_epi8(
        _mm512_add_epi8(lookup64(v0, s1),
                        lookup64(_mm512_loadu_si512(bytes + i + 1), s4)),
        lookup64(_mm512_loadu_si512(bytes + i + 2), s16));
    _mm512_storeu_si512(codes + i, code);
  }
  // Bytes i .. n - 1 (fewer than 66): at most two masked steps.
  for (; i < n; i += 64) {
    const __mmask64 in = bytesBelow(i, n);
    const __m512i v0 = _mm512_maskz_loadu_epi8(in, bytes + i);
    if (notBases(v0, in, letters)) return false;
    const __m512i v1 = _mm512_maskz_loadu_epi8(bytesBelow(i + 1, n), bytes + i + 1);
    const __m512i v2 = _mm512_maskz_loadu_epi8(bytesBelow(i + 2, n), bytes + i + 2);
    const __m512i code =
        _mm512_add_epi8(_mm512_add_epi8(lookup64(v0, s1), lookup64(v1, s4)),
                        lookup64(v2, s16));
    _mm512_mask_storeu_epi8(codes + i, in, code);
  }
  return true;
}

// Windows per step of the triple scan: four registers of 64 share each
// table load.
constexpr std::size_t kVbmiUnroll = 4;

// The codes that table k (in the plan's scan order) reads, of the windows
// whose codes start at c: 3 k codes on, or 3 (count - 1 - k) in reverse order.
inline const std::uint8_t* tableCodes(const ScanPlan& plan, const std::uint8_t* c, std::size_t k) {
  return c + 3 * (plan.triplesReversed() ? plan.tripleCount() - 1 - k : k);
}

// Adds tables from .. to - 1 (in the plan's scan order) to the saturated
// lane sums of the U runs of 64 windows whose codes start at c.
template <std::size_t U>
TAVO_VBMI inline void addTriples(const ScanPlan& plan, const std::uint8_t* c, std::size_t from, std::size_t to,
                                 __m512i sums[U]) {
  const std::uint8_t* tables = plan.tripleTables();
  for (std::size_t k = from; k < to; ++k) {
    const __m512i lo = _mm512_loadu_si512(tables + 128 * k);
    const __m512i hi = _mm512_loadu_si512(tables + 128 * k + 64);
    const std::uint8_t* ck = tableCodes(plan, c, k);
    for (std::size_t u = 0; u < U; ++u) {
      const __m512i idx = _mm512_loadu_si512(ck + 64 * u);
      sums[u] = _mm512_adds_epu8(sums[u], _mm512_permutex2var_epi8(lo, idx, hi));
    }
  }
}

// The masks of run r (windows 64r .. 64r + 63) from its lane sums, the bits
// of windows from `windows` on cleared; its anchor bytes (at: the anchor of
// window 0) are read only for windows that exist: a masked load touches no
// other byte.
TAVO_VBMI inline void finishRun(std::size_t r, __m512i sum, std::size_t windows, const char* at,
                                __m512i minV, __m512i anchorV, std::uint32_t* anchored,
                                std::uint32_t* candidates) {
  const std::size_t groups = (windows + 31) / 32;
  const std::size_t left = windows - 64 * r;
  const __mmask64 valid = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
  const __m512i b = _mm512_maskz_loadu_epi8(valid, at + 64 * r);
  const std::uint64_t a = _mm512_mask_cmpeq_epi8_mask(valid, b, anchorV);
  const std::uint64_t m = _mm512_mask_cmpge_epu8_mask(a, sum, minV);
  const std::size_t g = 2 * r;
  anchored[g] = static_cast<std::uint32_t>(a);
  candidates[g] = static_cast<std::uint32_t>(m);
  if (g + 1 < groups) {
    anchored[g + 1] = static_cast<std::uint32_t>(a >> 32);
    candidates[g + 1] = static_cast<std::uint32_t>(m >> 32);
  }
}

// The occupied bits of the groups' candidate words, 16 words per test.
TAVO_VBMI inline void markOccupied(const std::uint32_t* candidates, std::size_t groups, std::uint64_t* occupied) {
  for (std::size_t w = 0; w < (groups + 63) / 64; ++w) {
    std::uint64_t bits = 0;
    for (std::size_t q = 0; q < 4 && 64 * w + 16 * q < groups; ++q) {
      const std::size_t g = 64 * w + 16 * q;
      const __mmask16 in = groups - g >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << (groups - g)) - 1);
      const __m512i c = _mm512_maskz_loadu_epi32(in, candidates + g);
      bits |= static_cast<std::uint64_t>(_mm512_test_epi32_mask(c, c)) << (16 * q);
    }
    occupied[w] = bits;
  }
}

// addTriples for a table count known at compile time, the tables and their
// offsets held in registers (loaded once per call, not once per step): 2 C
// of the 32 registers for primers of up to 3 C bases.
template <std::size_t C, bool Reversed>
struct HeldTables {
  __m512i lo[C], hi[C];
  // The codes of table k start this many codes after a window's first.
  static constexpr std::size_t offset(std::size_t k) { return 3 * (Reversed ? C - 1 - k : k); }
  TAVO_VBMI explicit HeldTables(const ScanPlan& plan) {
    for (std::size_t k = 0; k < C; ++k) {
      lo[k] = _mm512_loadu_si512(plan.tripleTables() + 128 * k);
      hi[k] = _mm512_loadu_si512(plan.tripleTables() + 128 * k + 64);
    }
  }
  template <std::size_t U>
  TAVO_VBMI inline void add(const std::uint8_t* c, std::size_t from, std::size_t to, __m512i sums[U]) const {
#pragma GCC unroll 16
    for (std::size_t k = 0; k < C; ++k) {
      if (k < from || k >= to) continue;
#pragma GCC unroll 8
      for (std::size_t u = 0; u < U; ++u)
        sums[u] = _mm512_adds_epu8(
            sums[u], _mm512_permutex2var_epi8(lo[k], _mm512_loadu_si512(c + offset(k) + 64 * u), hi[k]));
    }
  }
  // Every table (the bounds fold away: no test per table).
  template <std::size_t U>
  TAVO_VBMI inline void addAll(const std::uint8_t* c, __m512i sums[U]) const {
    add<U>(c, 0, C, sums);
  }
};

// The tables read from memory at every step, for any count.
struct LoadedTables {
  const ScanPlan& plan;
  explicit LoadedTables(const ScanPlan& p) : plan(p) {}
  template <std::size_t U>
  TAVO_VBMI inline void add(const std::uint8_t* c, std::size_t from, std::size_t to, __m512i sums[U]) const {
    addTriples<U>(plan, c, from, to, sums);
  }
  template <std::size_t U>
  TAVO_VBMI inline void addAll(const std::uint8_t* c, __m512i sums[U]) const {
    addTriples<U>(plan, c, 0, plan.tripleCount(), sums);
  }
};

// The 64-entry tables of base triples: one register and one vpermb per
// table and 64 windows, so that primers of up to 3 kHeldBaseTables bases
// keep them all in registers.
constexpr std::size_t kHeldBaseTables = 16;
template <std::size_t C, bool Reversed>
struct HeldBaseTables {
  __m512i t[C];
  static constexpr std::size_t offset(std::size_t k) { return 3 * (Reversed ? C - 1 - k : k); }
  TAVO_VBMI explicit HeldBaseTables(const ScanPlan& plan) {
    for (std::size_t k = 0; k < C; ++k) t[k] = _mm512_loadu_si512(plan.baseTripleTables() + 64 * k);
  }
  template <std::size_t U>
  TAVO_VBMI inline void add(const std::uint8_t* c, std::size_t from, std::size_t to, __m512i sums[U]) const {
#pragma GCC unroll 16
    for (std::size_t k = 0; k < C; ++k) {
      if (k < from || k >= to) continue;
#pragma GCC unroll 8
      for (std::size_t u = 0; u < U; ++u)
        sums[u] = _mm512_adds_epu8(sums[u],
                                   lookup64(_mm512_loadu_si512(c + offset(k) + 64 * u), t[k]));
    }
  }
  template <std::size_t U>
  TAVO_VBMI inline void addAll(const std::uint8_t* c, __m512i sums[U]) const {
    add<U>(c, 0, C, sums);
  }
};

struct LoadedBaseTables {
  const ScanPlan& plan;
  explicit LoadedBaseTables(const ScanPlan& p) : plan(p) {}
  template <std::size_t U>
  TAVO_VBMI inline void add(const std::uint8_t* c, std::size_t from, std::size_t to, __m512i sums[U]) const {
    const std::uint8_t* tables = plan.baseTripleTables();
    for (std::size_t k = from; k < to; ++k) {
      const __m512i t = _mm512_loadu_si512(tables + 64 * k);
      const std::uint8_t* ck = tableCodes(plan, c, k);
      for (std::size_t u = 0; u < U; ++u)
        sums[u] = _mm512_adds_epu8(sums[u], lookup64(_mm512_loadu_si512(ck + 64 * u), t));
    }
  }
  template <std::size_t U>
  TAVO_VBMI inline void addAll(const std::uint8_t* c, __m512i sums[U]) const {
    add<U>(c, 0, plan.tripleCount(), sums);
  }
};

// Runs per stretch of the scan with the way out: their partial sums wait
// in 4 KB (the first-level cache) for the second pass.
constexpr std::size_t kExitRuns = 64;

// The scan without a way out, from run r on: whole runs, kVbmiUnroll at a
// time (plain loads of the anchor bytes and the two words of each mask
// stored at once, little-endian: the lower group first), then the last
// runs (fewer than kVbmiUnroll, the last one partial). The occupied bits
// are not made here: a test of 16 candidate words at a time after the scan
// (markOccupied) costs less than two bits' arithmetic per run.
// Each pass makes its own Tables (held ones stay in registers only where
// their address does not leave the function).
template <class Tables>
TAVO_VBMI inline void scanRunsFrom(std::size_t r, const ScanPlan& plan, const std::uint8_t* codes,
                                   const char* bytes, std::size_t windows, std::uint32_t* anchored,
                                   std::uint32_t* candidates) {
  const Tables tables(plan);
  const char* at = bytes + plan.anchorOffset();
  const __m512i minV = _mm512_set1_epi8(static_cast<char>(plan.laneMin()));
  const __m512i anchorV = _mm512_set1_epi8(plan.anchor());
  const std::size_t runs = (windows + 63) / 64;
  const std::size_t whole = windows / 64;
  for (; r + kVbmiUnroll <= whole; r += kVbmiUnroll) {
    __m512i sums[kVbmiUnroll];
    for (std::size_t u = 0; u < kVbmiUnroll; ++u) sums[u] = _mm512_setzero_si512();
    tables.template addAll<kVbmiUnroll>(codes + 64 * r, sums);
    for (std::size_t u = 0; u < kVbmiUnroll; ++u) {
      const __mmask64 a = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + 64 * (r + u)), anchorV);
      const std::uint64_t m = _mm512_mask_cmpge_epu8_mask(a, sums[u], minV);
      const std::uint64_t a64 = a;
      std::memcpy(anchored + 2 * (r + u), &a64, sizeof a64);
      std::memcpy(candidates + 2 * (r + u), &m, sizeof m);
    }
  }
  for (; r < runs; ++r) {
    __m512i sum[1] = {_mm512_setzero_si512()};
    tables.template addAll<1>(codes + 64 * r, sum);
    finishRun(r, sum[0], windows, at, minV, anchorV, anchored, candidates);
  }
}

// The way out (plan.exitAfter() tables first), in two passes over each
// stretch of up to kExitRuns whole runs. First: the anchor masks and the
// first h tables; a run whose anchored windows are all below the bar (the
// other tables add at most laneMin - bar) has no candidate. Then the other
// tables for the runs left, in run order: a loop over set bits, not a
// branch per run to predict. Returns the first run it did not scan.
template <class Tables>
TAVO_VBMI std::size_t scanRunsWithExit(const ScanPlan& plan, const std::uint8_t* codes, const char* bytes,
                                       std::size_t windows, std::uint32_t* anchored, std::uint32_t* candidates) {
  const Tables tables(plan);
  const char* at = bytes + plan.anchorOffset();
  const std::size_t h = plan.exitAfter(), count = plan.tripleCount();
  const __m512i minV = _mm512_set1_epi8(static_cast<char>(plan.laneMin()));
  const __m512i anchorV = _mm512_set1_epi8(plan.anchor());
  const __m512i bar = _mm512_set1_epi8(static_cast<char>(plan.exitMin()));
  const std::size_t whole = windows / 64;
  alignas(64) __m512i partial[kExitRuns];
  std::size_t r = 0;
  while (r + kVbmiUnroll <= whole) {
    const std::size_t r0 = r;
    const std::size_t end = r0 + std::min(kExitRuns, (whole - r0) / kVbmiUnroll * kVbmiUnroll);
    std::uint64_t left = 0;
    for (; r < end; r += kVbmiUnroll) {
      __mmask64 a[kVbmiUnroll];
      __m512i sums[kVbmiUnroll];
      for (std::size_t u = 0; u < kVbmiUnroll; ++u) {
        a[u] = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at + 64 * (r + u)), anchorV);
        sums[u] = _mm512_setzero_si512();
      }
      tables.template add<kVbmiUnroll>(codes + 64 * r, 0, h, sums);
      for (std::size_t u = 0; u < kVbmiUnroll; ++u) {
        const std::uint64_t a64 = a[u], none = 0;
        std::memcpy(anchored + 2 * (r + u), &a64, sizeof a64);
        std::memcpy(candidates + 2 * (r + u), &none, sizeof none);
        partial[r + u - r0] = sums[u];
        left |= static_cast<std::uint64_t>(_mm512_mask_cmpge_epu8_mask(a[u], sums[u], bar) != 0)
                << (r + u - r0);
      }
    }
    for (; left; left &= left - 1) {
      const std::size_t j = static_cast<std::size_t>(__builtin_ctzll(left));
      const std::size_t run = r0 + j;
      __m512i sum[1] = {partial[j]};
      tables.template add<1>(codes + 64 * run, h, count, sum);
      std::uint64_t a64;
      std::memcpy(&a64, anchored + 2 * run, sizeof a64);
      const std::uint64_t m = _mm512_mask_cmpge_epu8_mask(a64, sum[0], minV);
      std::memcpy(candidates + 2 * run, &m, sizeof m);
    }
  }
  return r;
}

template <class Tables>
TAVO_VBMI inline void scanTriplesWith(const ScanPlan& plan, const std::uint8_t* codes,
                                      const char* bytes, std::size_t windows, std::uint32_t* anchored,
                                      std::uint32_t* candidates, std::uint64_t* occupied) {
  const std::size_t r =
      plan.exitAfter() ? scanRunsWithExit<Tables>(plan, codes, bytes, windows, anchored, candidates) : 0;
  scanRunsFrom<Tables>(r, plan, codes, bytes, windows, anchored, candidates);
  markOccupied(candidates, (windows + 31) / 32, occupied);
}

// The scan with C tables held in registers (Held: HeldTables or
// HeldBaseTables), in the plan's order.
template <template <std::size_t, bool> class Held, std::size_t C>
TAVO_VBMI void scanHeld(const ScanPlan& plan, const std::uint8_t* codes, const char* bytes, std::size_t windows,
                        std::uint32_t* anchored, std::uint32_t* candidates, std::uint64_t* occupied) {
  if (plan.triplesReversed())
    scanTriplesWith<Held<C, true>>(plan, codes, bytes, windows, anchored, candidates, occupied);
  else
    scanTriplesWith<Held<C, false>>(plan, codes, bytes, windows, anchored, candidates, occupied);
}

// Primers of 13 to 27 bases (most of them) keep their tables in registers.
template <std::size_t C>
TAVO_VBMI void scanTriplesHeld(const ScanPlan& plan, const std::uint8_t* codes, const char* bytes,
                               std::size_t windows, std::uint32_t* anchored, std::uint32_t* candidates,
                               std::uint64_t* occupied) {
  scanHeld<HeldTables, C>(plan, codes, bytes, windows, anchored, candidates, occupied);
}

TAVO_VBMI void scanTriplesVbmi(const ScanPlan& plan, const std::uint8_t* codes, const char* bytes,
                               std::size_t windows, std::uint32_t* anchored, std::uint32_t* candidates,
                               std::uint64_t* occupied) {
  switch (plan.tripleCount()) {
    case 5: return scanTriplesHeld<5>(plan, codes, bytes, windows, anchored, candidates, occupied);
    case 6: return scanTriplesHeld<6>(plan, codes, bytes, windows, anchored, candidates, occupied);
    case 7: return scanTriplesHeld<7>(plan, codes, bytes, windows, anchored, candidates, occupied);
    case 8: return scanTriplesHeld<8>(plan, codes, bytes, windows, anchored, candidates, occupied);
    case 9: return scanTriplesHeld<9>(plan, codes, bytes, windows, anchored, candidates, occupied);
    default:
      return scanTriplesWith<LoadedTables>(plan, codes, bytes, windows, anchored, candidates, occupied);
  }
}

using ScanBaseFn = void (*)(const ScanPlan&, const std::uint8_t*, const char*, std::size_t, std::uint32_t*,
                            std::uint32_t*, std::uint64_t*);
template <std::size_t... C>
constexpr auto heldBaseScans(std::index_sequence<C...>) {
  return std::array<ScanBaseFn, sizeof...(C)>{&scanHeld<HeldBaseTables, C + 1>...};
}
// Index C - 1: the scan that holds C tables.
constexpr auto kHeldBaseScans = heldBaseScans(std::make_index_sequence<kHeldBaseTables>{});

TAVO_VBMI void scanBaseTriplesVbmi(const ScanPlan& plan, const std::uint8_t* codes, const char* bytes,
                                   std::size_t windows, std::uint32_t* anchored, std::uint32_t* candidates,
                                   std::uint64_t* occupied) {
  const std::size_t count = plan.tripleCount();
  if (count >= 1 && count <= kHeldBaseTables)
    return kHeldBaseScans[count - 1](plan, codes, bytes, windows, anchored, candidates, occupied);
  scanTriplesWith<LoadedBaseTables>(plan, codes, bytes, windows, anchored, candidates, occupied);
}

// plan.scoreWindow for primers of up to 64 bases: the window's 64 bytes at
// once (a masked load reads only the P of the window), T and M from bit
// counts, and the numerator over the paired positions only, in position
// order (see ScanPlan::missesAddZero): the kinds of the paired positions
// gathered into the low bits (pext), the first ScanPlan::kPrefixTerms
// terms' sum looked up (ScanPlan::prefixSum), the others added one by one.
__attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt,bmi2"))) bool scoreWindowVbmi(const ScanPlan& plan,
                                                                                         const char* window,
                                                                                         double& score) {
  const std::size_t p = plan.primerLength();
  if (p > 64 || !plan.missesAddZero()) return plan.scoreWindow(window, score);
  const __mmask64 inWindow = p == 64 ? ~__mmask64{0} : (__mmask64{1} << p) - 1;
  const __m512i v = _mm512_maskz_loadu_epi8(inWindow, window);
  const __mmask64 isBase = _mm512_mask_cmpeq_epi8_mask(
      inWindow, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, v, _mm512_load_si512(kLetters64.v)), v);
  const __m512i code = _mm512_maskz_permutexvar_epi8(isBase, v, _mm512_load_si512(kOneHot64.v));
  const std::uint64_t pairs = _mm512_test_epi8_mask(code, _mm512_loadu_si512(plan.baseSets()));
  const std::uint64_t cg = _mm512_test_epi8_mask(code, _mm512_set1_epi8(static_cast<char>(kBaseC | kBaseG)));
  constexpr int wAT = score::kWeightAT, wCG = score::kWeightCG;
  const int total = wAT * static_cast<int>(p) + (wCG - wAT) * __builtin_popcountll(cg);
  const int paired = __builtin_popcountll(pairs);
  const int matched = wAT * paired + (wCG - wAT) * __builtin_popcountll(pairs & cg);
  if (!plan.mayReach(total, matched)) return false;
  // The term by a load, not a branch: whether a paired position is C/G is
  // data no predictor knows.
  const double terms[2] = {plan.pairTerm(false), plan.pairTerm(true)};
  const std::uint64_t kinds = _pext_u64(cg, pairs);
  const int first = std::min(paired, ScanPlan::kPrefixTerms);
  double numerator = plan.prefixSum(first, kinds);
  for (std::uint64_t rest = kinds >> first, n = static_cast<std::uint64_t>(paired - first); n; --n, rest >>= 1)
    numerator += terms[rest & 1];
  return plan.finish(numerator, total, matched, score);
}

bool supportsVbmi() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("bmi2");
}

}  // namespace sitescan::vbmi

#endif
