// Binding score of a primer against a template window of the same length.
//
// This header holds the score's facts: the base weights, the evaluation
// order of its entropy terms and the four position terms. The fast scan
// (engine/scan_plan.cpp) derives its rejection bound and its lane tables
// from them; what that derivation assumes is checked there at compile time.
#pragma once

#include <string_view>

namespace score {
// Weight of a template base: kWeightCG for C and G, kWeightAT for
// everything else (A, T, N and any other character). Only A, C, G and T
// can pair.
inline constexpr int kWeightAT = 2;
inline constexpr int kWeightCG = 3;
constexpr int baseWeight(char templateBase) {
  return (templateBase == 'C' || templateBase == 'G') ? kWeightCG : kWeightAT;
}

// log2(x) as the score defines it: ln(x) * 1.44269504088896, and 0 for x <= 0.
double log2Of(double x);

// x * log2Of(x).
double xLog2x(double x);

// ((a+b) log2(a+b) - a log2 a) - b log2 b, evaluated in that order, from
// the three values x log2 x of a + b, a and b. Both the per-position term
// (a, b) = (w, m) and the denominator (a, b) = (T, M) are this.
constexpr double entropyTerm(double xlogSum, double xlogA, double xlogB) {
  return (xlogSum - xlogA) - xlogB;
}
double entropyTerm(int a, int b);

// The four per-position terms entropyTerm(w, m) that occur: a paired A/T or
// C/G position (m = w) and an unpaired one (m = 0).
struct PositionTerms {
  double pairAT, pairCG, missAT, missCG;
};
const PositionTerms& positionTerms();
}  // namespace score

// Score in [0, 1]; quiet NaN when no position pairs. primer and window must
// have the same length L >= 1.
double bindingScore(std::string_view primer, std::string_view window);
