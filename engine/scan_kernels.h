// The vector kernels of the fast search: encoding template bytes into lane
// codes and adding up every window's lane sum, one implementation per
// instruction set, chosen at run time. All give the same masks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/scan_plan.h"

namespace sitescan {

// Implementations of the window kernel.
enum class Kernel { Portable, Ssse3, Avx2, Avx512Vbmi };

// Kernels this processor can run, the portable one first.
std::vector<Kernel> availableKernels();
// The fastest available one (chosen once, at first use), or the one the
// environment variable TAVO_SCAN_KERNEL names, where available.
Kernel bestKernel();
const char* kernelName(Kernel k);

// Encodes n template bytes into lane codes (see kAnchorFlag).
void encodeCodes(Kernel k, const char* bytes, std::size_t n, char anchor, std::uint8_t* codes);

// For groups of 32 consecutive windows whose codes start at codes (at least
// 32 * groups + P - 1 readable codes): bit l of anchored[g] is set when
// window 32g+l passes the anchor test, and of candidates[g] when it also has
// a saturated lane sum >= plan.laneMin().
void scanGroups(Kernel k, const ScanPlan& plan, const std::uint8_t* codes, std::size_t groups,
                std::uint32_t* anchored, std::uint32_t* candidates);

// Pair codes: byte k is x(k) + 4 x(k+1) with x the base's two-bit code, plus
// kAnchorFlag; needs n + 1 readable bytes. Returns false (codes unusable)
// when a byte of the first n + 1 is none of A, C, G and T.
bool encodePairCodes(Kernel k, const char* bytes, std::size_t n, char anchor, std::uint8_t* codes);
// scanGroups on pair codes with the pair tables.
void scanPairGroups(Kernel k, const ScanPlan& plan, const std::uint8_t* codes, std::size_t groups,
                    std::uint32_t* anchored, std::uint32_t* candidates);

using EncodeFn = void (*)(const char* bytes, std::size_t n, char anchor, std::uint8_t* codes);
using EncodePairsFn = bool (*)(const char* bytes, std::size_t n, char anchor, std::uint8_t* codes);
using EncodeTriplesFn = void (*)(const char* bytes, std::size_t n, std::uint8_t* codes);
using EncodeBaseTriplesFn = bool (*)(const char* bytes, std::size_t n, std::uint8_t* codes);
using ScanTriplesFn = void (*)(const ScanPlan& plan, const std::uint8_t* codes, const char* bytes,
                               std::size_t windows, std::uint32_t* anchored, std::uint32_t* candidates,
                               std::uint64_t* occupied);
using ScanFn = void (*)(const ScanPlan& plan, const std::uint8_t* tables, std::size_t count,
                        const std::uint8_t* codes, std::size_t groups, std::uint32_t* anchored,
                        std::uint32_t* candidates);

// What each kernel runs (the functions above are these, looked up): a
// kernel without an implementation of its own for a step has the portable
// one. A scan adds `count` tables of 32 entries (the plan's lane or pair
// tables) to every window's lane sum.
struct KernelOps {
  Kernel kernel;
  const char* name;
  bool (*supported)();
  EncodeFn encode;
  EncodePairsFn encodePairs;
  ScanFn scan;       // lane codes, one table per primer position
  ScanFn scanPairs;  // pair codes, one table per pair of positions
  bool pairsFaster;  // the search scans stretches of bases with the pair kernel
  // scanPairs for pair codes without anchor flags, the anchor tested on the
  // template bytes (window w: bytes[w + plan.anchorOffset()] == plan.anchor()),
  // so that several searches share one encoding; null where the kernel has
  // none (the searches then encode on their own). Bit g % 64 of
  // occupied[g / 64] is set when candidates[g] is not 0 (every word of the
  // (groups + 63) / 64 is written), so that a caller visits only those groups.
  void (*scanPairsByBytes)(const ScanPlan& plan, const std::uint8_t* codes, const char* bytes,
                           std::size_t groups, std::uint32_t* anchored, std::uint32_t* candidates,
                           std::uint64_t* occupied);
  // Triple codes, for kernels with 128-entry byte lookups (null elsewhere):
  // encodeTriples writes codes[i] = x(i) + 5 x(i+1) + 25 x(i+2) for i < n,
  // x the symbol of a byte (A 0, C 1, G 2, T 3, any other 4) and every byte
  // from n on counted as 4 (not read), so that any stretch of any bytes has
  // them. scanTriples adds the plan's triple tables (three positions per
  // lookup, 64 windows per instruction) for windows 0 .. windows - 1, the
  // anchor tested on the bytes as in scanPairsByBytes; it writes the
  // (windows + 31) / 32 words of anchored and candidates, the bits of
  // windows from `windows` on 0, and the occupied bits as there. codes must
  // hold the codes of every byte the windows cover and be readable for
  // 64 * ((windows + 63) / 64) + 3 * tripleCount() bytes; bytes is read only
  // at the anchors of the windows.
  EncodeTriplesFn encodeTriples;
  ScanTriplesFn scanTriples;
  // Triple codes of bases alone, for kernels with 64-entry byte lookups
  // (null elsewhere): encodeBaseTriples writes codes[i] = x(i) + 4 x(i+1) +
  // 16 x(i+2) for i < n (A 0, C 1, G 2, T 3; bytes from n on count as 0 and
  // are not read) and returns true when each of the n bytes is A, C, G or T;
  // otherwise it returns false and the codes are not to be used (a stretch
  // then takes encodeTriples). scanBaseTriples is scanTriples on those
  // codes, with the plan's base triple tables: the same masks, one table
  // register and a cheaper lookup per three positions.
  EncodeBaseTriplesFn encodeBaseTriples;
  ScanTriplesFn scanBaseTriples;
  // plan.scoreWindow: the same verdict and score, the weight sums counted
  // by the kernel's own instructions where it has them.
  bool (*scoreWindow)(const ScanPlan& plan, const char* window, double& score);
};
// The table's entry of k (the portable one where k is not built in).
const KernelOps& kernelOps(Kernel k);

}  // namespace sitescan
