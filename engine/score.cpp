#include "engine/score.h"

#include <cmath>

#include "engine/alphabet.h"

namespace score {

double log2Of(double x) { return x <= 0.0 ? 0.0 : std::log(x) * 1.44269504088896; }

double xLog2x(double x) { return x * log2Of(x); }

double positionTerm(int w, int m) {
  const double dw = w, dm = m;
  const double a = xLog2x(dw + dm);
  const double b = xLog2x(dw);
  const double c = xLog2x(dm);
  const double ab = a - b;
  return ab - c;
}

double denominator(int totalWeight, int matchedWeight) {
  // The sums of small integer weights are exact in double, whatever the order.
  const double t = totalWeight, m = matchedWeight;
  const double a = xLog2x(t + m);
  const double b = xLog2x(t);
  const double c = xLog2x(m);
  const double ab = a - b;
  return ab - c;
}

}  // namespace score

namespace {
struct Terms {
  double pairAT, pairCG, missAT, missCG;
  Terms()
      : pairAT(score::positionTerm(2, 2)),
        pairCG(score::positionTerm(3, 3)),
        missAT(score::positionTerm(2, 0)),
        missCG(score::positionTerm(3, 0)) {}
};
const Terms& terms() {
  static const Terms t;
  return t;
}
}  // namespace

double bindingScore(std::string_view primer, std::string_view window) {
  const Terms& k = terms();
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
    numerator += pairs ? (w == 3 ? k.pairCG : k.pairAT) : (w == 3 ? k.missCG : k.missAT);
  }
  return numerator / score::denominator(total, matched);
}
