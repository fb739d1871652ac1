// Binding score of a primer against a template window of the same length.
#pragma once

#include <string_view>

namespace score {
// Weight of a template base: 3 for C and G, 2 for everything else (A, T, N
// and any other character). Only A, C, G and T can pair.
constexpr int baseWeight(char templateBase) {
  return (templateBase == 'C' || templateBase == 'G') ? 3 : 2;
}

// log2(x) as the score defines it: ln(x) * 1.44269504088896, and 0 for x <= 0.
double log2Of(double x);

// x * log2Of(x).
double xLog2x(double x);

// The position term ((w+m)log2(w+m) - w log2 w) - m log2 m, evaluated in that
// order. Only four (w, m) pairs occur: (2,2), (3,3), (2,0), (3,0).
double positionTerm(int w, int m);

// D = ((T+M)log2(T+M) - T log2 T) - M log2 M, for integer weight sums.
double denominator(int totalWeight, int matchedWeight);
}  // namespace score

// Score in [0, 1]; quiet NaN when no position pairs. primer and window must
// have the same length L >= 1.
double bindingScore(std::string_view primer, std::string_view window);
