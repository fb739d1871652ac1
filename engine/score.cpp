#include "engine/score.h"

#include <cmath>

#include "engine/alphabet.h"

namespace score {

double log2Of(double x) { return x <= 0.0 ? 0.0 : std::log(x) * 1.44269504088896; }

double xLog2x(double x) { return x * log2Of(x); }

double entropyTerm(int a, int b) {
  // Sums of small integer weights are exact in double, whatever the order.
  const double da = a, db = b;
  return entropyTerm(xLog2x(da + db), xLog2x(da), xLog2x(db));
}

const PositionTerms& positionTerms() {
  static const PositionTerms terms{entropyTerm(kWeightAT, kWeightAT), entropyTerm(kWeightCG, kWeightCG),
                                   entropyTerm(kWeightAT, 0), entropyTerm(kWeightCG, 0)};
  return terms;
}

}  // namespace score

double bindingScore(std::string_view primer, std::string_view window) {
  const score::PositionTerms& k = score::positionTerms();
  int total = 0, matched = 0;
  double numerator = 0.0;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const char t = window[i];
    const int w = score::baseWeight(t);
    const bool pairs = basesCompatible(primer[i], t);
    total += w;
    if (pairs) matched += w;
    // Each term is the same double the literal formula gives for (w, m);
    // adding them in position order keeps the running sum identical.
    const bool cg = w == score::kWeightCG;
    numerator += pairs ? (cg ? k.pairCG : k.pairAT) : (cg ? k.missCG : k.missAT);
  }
  return numerator / score::entropyTerm(total, matched);
}
