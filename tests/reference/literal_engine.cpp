/*
 * Turns primers and template sequences into the text of a result file. A run normalises the
 * primers, then searches every template with the primers as written for upstream sites and with
 * their reverse complements for downstream sites. The two site lists of a template are paired into
 * products, which go into one list shared by all templates and kept in falling order of pa; the
 * formatter prints from that list. No state is held between calls, but the order of calls matters:
 * searches and predictions insert into lists that earlier calls may have filled, and a tie goes to
 * the latest insert.
 */
#include "tests/reference/literal_engine.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace literal {

namespace {
// These three tables are read with one index, so a letter, its upper case and its complement must
// stay in the same column: index 5 gives r, R and Y.
const char kLower[] = "acgturykmswbdhvn";
const char kUpper[] = "ACGTURYKMSWBDHVN";
const char kComp[] = "TGCAAYRMKSWVHDBN";
// Each set holds the primer letters that may pair with one template letter. R stands in the sets
// for A and G, N in all four.
const char kSetA[] = "ARMWDHVN";
const char kSetC[] = "CYMSBHVN";
const char kSetG[] = "GRKSBDVN";
const char kSetT[] = "TYKWBDHN";

// Works on the ASCII range alone, so the locale has no influence and other bytes pass unchanged.
void lowerAsciiLetters(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// The walk ends at the closing zero of the set, so a zero character is never found.
bool occursIn(const char* set, char c) {
  for (const char* p = set; *p; ++p)
    if (*p == c) return true;
  return false;
}

// Gives 0 at x = 0, since log2Of returns 0 there instead of minus infinity. Without that a
// mismatched position, whose matched weight is 0, would turn the whole score into NaN.
double xLog2x(double x) { return x * log2Of(x); }

std::string printf1(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf1(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The measuring call uses up ap, so the writing call needs its own copy, taken before it.
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  // One byte more than the text for the zero vsnprintf writes at the end; the resize below drops
  // it again.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap2);
  va_end(ap2);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Comparing the representation tells 0.0 from -0.0 and lets a NaN equal itself, which == on
// doubles does not.
std::uint64_t bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}
}  // namespace

// ---- alphabet ------------------------------------------------------------

bool normalizePrimer(std::string& primer) {
  // Lowering first lets one table serve both cases. A replaced letter is upper case and matches no
  // later k, so each character is counted at most once and the count reaches the size only when
  // all are known letters. "acx" becomes "ACx" with count 2 of 3 and is rejected, though already
  // changed; an empty primer is accepted.
  lowerAsciiLetters(primer);
  std::size_t count = 0;
  for (int k = 0; k < 16; ++k) {
    for (char& c : primer) {
      if (c == kLower[k]) {
        c = kUpper[k];
        ++count;
      }
    }
  }
  return count == primer.size();
}

std::string reverseComplement(const std::string& primer) {
  std::string copy = primer;
  lowerAsciiLetters(copy);
  // Complements are written in upper case and so are not complemented a second time by a later k.
  // Characters outside the table stay, in lower case. "AACG" becomes "TTGC" here and is returned
  // reversed as "CGTT".
  for (int k = 0; k < 16; ++k)
    for (char& c : copy)
      if (c == kLower[k]) c = kComp[k];
  return std::string(copy.rbegin(), copy.rend());
}

bool basesCompatible(char primerBase, char templateBase) {
  // An N in the template pairs with nothing, not even with an N in the primer. Template letters
  // must be upper case, as parseTemplate leaves them.
  if (templateBase == 'N') return false;
  if (templateBase == 'A') return occursIn(kSetA, primerBase);
  if (templateBase == 'C') return occursIn(kSetC, primerBase);
  if (templateBase == 'G') return occursIn(kSetG, primerBase);
  if (templateBase == 'T') return occursIn(kSetT, primerBase);
  return false;
}

// ---- score ---------------------------------------------------------------

double log2Of(double x) {
  if (x <= 0.0) return 0.0;
  // Keep this product as it is: std::log2 may differ in the last bits, and sameSite and
  // sameProduct compare scores bit for bit.
  return std::log(x) * 1.44269504088896;
}

// Scores by weight how much of the window the primer matches, from 1 for a full match downwards.
// The length comes from the window, so the primer must have at least as many letters. The sums run
// in position order because floating-point addition gives other last bits in another order.
double bindingScore(const std::string& primer, const std::string& window) {
  const std::size_t length = window.size();
  std::vector<double> totalWeight(length), matchedWeight(length);
  for (std::size_t i = 0; i < length; ++i) {
    const char t = window[i];
    const char p = primer[i];
    double w;
    if (t == 'C' || t == 'G')
      w = 3.0;
    else
      w = 2.0;  // A, T, N and every other character
    totalWeight[i] = w;
    matchedWeight[i] = basesCompatible(p, t) ? w : 0.0;
  }
  double T = 0.0, M = 0.0;
  for (std::size_t i = 0; i < length; ++i) T = T + totalWeight[i];
  for (std::size_t i = 0; i < length; ++i) M = M + matchedWeight[i];
  // With f(x) = x * log2(x), D is f(T + M) - f(T) - f(M). For primer CA on window GA the weights
  // are 3 and 2, only the A matches, so T = 5, M = 2 and D is about 6.04.
  double D = xLog2x(T + M) - xLog2x(T);
  D = D - xLog2x(M);
  double numerator = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    const double w = totalWeight[i];
    const double m = matchedWeight[i];
    // A matching position adds f(2w) - 2f(w) = 2w, a mismatch f(w) - f(w) - 0 = 0, so the
    // numerator comes to about twice M.
    double term = xLog2x(w + m) - xLog2x(w);
    term = term - xLog2x(m);
    numerator = numerator + term;
  }
  // CA on GA gives 4 / 6.04, about 0.66; a full match gives 2T / 2T = 1. When nothing matches this
  // is 0 / 0, a NaN.
  return numerator / D;
}

// ---- sites ---------------------------------------------------------------

void searchBindingSites(SiteList& list, const std::string& templateSequence,
                        std::int32_t templateNumber, std::int32_t direction,
                        const std::string& primer, double threshold, std::int32_t primerNumber,
                        const int* stopFlag, const EventHook& onEvent, AnchorRule anchor) {
  // Signed 64-bit sizes let a primer longer than the template give a count of zero or less, which
  // ends the search, instead of wrapping round.
  const std::int64_t P = static_cast<std::int64_t>(primer.size());
  const std::int64_t N = static_cast<std::int64_t>(templateSequence.size());
  const std::int64_t windows = N - P + 1;
  if (windows <= 0) return;
  for (std::int64_t i = 0; i <= N - P; ++i) {
    if (stopFlag && *stopFlag == 1) return;
    const std::string window = templateSequence.substr(static_cast<std::size_t>(i),
                                                       static_cast<std::size_t>(P));
    // Exact: the primer's 3' letter itself; Iupac: a base its code pairs with.
    const std::size_t at = direction == 1 ? static_cast<std::size_t>(P - 1) : 0;
    // For direction 0 the caller passes the reverse complement, which puts the primer's 3' end at
    // index 0 rather than at the last letter.
    const bool anchored = anchor == AnchorRule::Exact ? window[at] == primer[at]
                                                      : basesCompatible(primer[at], window[at]);
    if (!anchored) continue;
    const double s = bindingScore(primer, window);
    // A NaN score fails this test whatever the threshold, so it never enters the list.
    if (s >= threshold) {
      SiteRecord r;
      r.window = window;
      r.primer = primer;
      r.templateNumber = templateNumber;
      r.score = s;
      r.begin = static_cast<std::int32_t>(i);
      // The end is inclusive: 20 letters found at 100 give begin 100 and end 119.
      r.end = static_cast<std::int32_t>(i + P - 1);
      r.direction = direction;
      r.primerNumber = primerNumber;
      // Stops at the first record whose begin is not smaller, so a site of primer 2 goes before
      // one of primer 1 at the same begin when primer 2 is searched second.
      auto at = list.records.begin();
      while (at != list.records.end() && !(at->begin >= r.begin)) ++at;
      list.records.insert(at, r);
    }
    if (onEvent) onEvent();
  }
}

// ---- products ------------------------------------------------------------

void predictProducts(const SiteList& upstreamSites, const SiteList& downstreamSites,
                     ProductList& products, std::int32_t templateNumber, std::int32_t minProduct,
                     std::int32_t maxProduct, double paThreshold, PaFormula formula,
                     const int* stopFlag, const EventHook& onEvent) {
  for (const SiteRecord& u : upstreamSites.records) {
    // Both walks stop at the first record that fails their condition. The list is ordered by
    // begin, so with downstream primers of different lengths the ends need not rise, and a record
    // behind the stopping point is not looked at. Faster code has to reproduce this to give the
    // same products.
    auto d = downstreamSites.records.begin();
    while (d != downstreamSites.records.end() && d->end - u.begin < minProduct) ++d;
    if (d != downstreamSites.records.end()) {
      // The limits apply to end minus begin, one less than the length stored below: limits of 100
      // and 500 admit lengths 101 to 500.
      while (d != downstreamSites.records.end() && d->end - u.begin < maxProduct) {
        if (stopFlag && *stopFlag == 1) return;
        double pa;
        // Scores of 0.8 and 0.6 give 0.7 as a mean and 0.48 as a product, so a threshold suits
        // only one formula.
        if (formula == PaFormula::Mean)
          pa = (d->score + u.score) * 0.5;
        else
          pa = d->score * u.score;
        if (pa >= paThreshold) {
          ProductRecord p;
          p.upstream = u.window;
          p.downstream = d->window;
          p.templateNumber = templateNumber;
          p.iup = u.score;
          p.idn = d->score;
          p.pa = pa;
          p.begin = u.begin;
          p.end = d->end;
          p.length = d->end - u.begin + 1;
          p.downPrimer = d->primerNumber;
          p.upPrimer = u.primerNumber;
          // Goes before the first record whose pa is not greater, which keeps the list falling,
          // with the newest first among equals. formatResultFile relies on this order.
          auto at = products.records.begin();
          while (at != products.records.end() && !(at->pa <= pa)) ++at;
          products.records.insert(at, p);
          products.count = products.count + 1;
        }
        ++d;
      }
    }
    if (onEvent) onEvent();
  }
}

// ---- views ---------------------------------------------------------------

std::vector<BindingSite> toEngine(const SiteList& list) {
  std::vector<BindingSite> out;
  for (const SiteRecord& r : list.records) {
    BindingSite s;
    s.window = r.window;
    s.primer = r.primer;
    s.templateNumber = r.templateNumber;
    s.score = r.score;
    s.begin = r.begin;
    s.end = r.end;
    s.direction = r.direction;
    s.primerNumber = r.primerNumber;
    out.push_back(s);
  }
  return out;
}

// Product::insertion is not set here; sameProduct leaves it out of the comparison.
std::vector<Product> toEngine(const ProductList& list) {
  std::vector<Product> out;
  for (const ProductRecord& r : list.records) {
    Product p;
    // The engine's product holds its windows as lengths at its two ends.
    p.upLength = static_cast<std::uint32_t>(r.upstream.size());
    p.downLength = static_cast<std::uint32_t>(r.downstream.size());
    p.templateNumber = r.templateNumber;
    p.iup = r.iup;
    p.idn = r.idn;
    p.pa = r.pa;
    p.begin = r.begin;
    p.end = r.end;
    p.length = r.length;
    p.downPrimer = r.downPrimer;
    p.upPrimer = r.upPrimer;
    out.push_back(p);
  }
  return out;
}

std::vector<BindingSite> toVector(const ::SiteList& list) {
  return std::vector<BindingSite>(list.begin(), list.end());
}

bool sameSite(const BindingSite& a, const BindingSite& b) {
  return a.window == b.window && a.primer == b.primer && a.templateNumber == b.templateNumber &&
         bits(a.score) == bits(b.score) && a.begin == b.begin && a.end == b.end &&
         a.direction == b.direction && a.primerNumber == b.primerNumber;
}

bool sameProduct(const Product& a, const Product& b) {
  return a.upLength == b.upLength && a.downLength == b.downLength &&
         a.templateNumber == b.templateNumber && bits(a.iup) == bits(b.iup) &&
         bits(a.idn) == bits(b.idn) && bits(a.pa) == bits(b.pa) && a.begin == b.begin &&
         a.end == b.end && a.length == b.length && a.downPrimer == b.downPrimer &&
         a.upPrimer == b.upPrimer;
}

std::string describe(const BindingSite& s) {
  // Seventeen significant digits tell any two different finite doubles apart, so a mismatch in the
  // last bit shows in the message. The window is printed by its length because a view need not end
  // in a zero.
  return printf1("site{tem %d dir %d primer %d begin %d end %d score %.17g window %.*s}",
                 s.templateNumber, s.direction, s.primerNumber, s.begin, s.end, s.score,
                 static_cast<int>(s.window.size()), s.window.data());
}

std::string describe(const Product& p) {
  return printf1("product{tem %d %d->%d begin %d end %d length %d iup %.17g idn %.17g pa %.17g}",
                 p.templateNumber, p.upPrimer, p.downPrimer, p.begin, p.end, p.length, p.iup,
                 p.idn, p.pa);
}

// ---- template and result file --------------------------------------------

TemplateRecord parseTemplate(const std::string& fileBytes) {
  TemplateRecord rec;
  std::string seq = fileBytes;
  auto removeAll = [](std::string& s, char c) {
    std::string kept;
    for (char x : s)
      if (x != c) kept.push_back(x);
    s = kept;
  };
  auto upper = [](std::string& s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  };
  // With a header, the name is the text between '>' and the first line feed, less any carriage
  // return: ">ab\r\nacgt" has p = 4 and gives the name "ab" and the sequence "ACGT". Digits and
  // spaces stay in the sequence on this path.
  if (!seq.empty() && seq[0] == '>') {
    long p = -1;
    for (std::size_t i = 0; i < seq.size(); ++i)
      if (seq[i] == 10) {
        p = static_cast<long>(i);
        break;
      }
    std::string name;
    if (p - 1 >= 0) name = seq.substr(1, static_cast<std::size_t>(p - 1));
    removeAll(name, 13);
    removeAll(name, 10);
    if (p != -1) seq = seq.substr(static_cast<std::size_t>(p));
    removeAll(seq, 13);
    removeAll(seq, 10);
    upper(seq);
    rec.name = name;
  } else {
    rec.name = "Template_01";
    // Text without a header may carry position numbers and blanks, which are dropped: "1 acgt 5"
    // becomes "ACGT".
    for (char d = '0'; d <= '9'; ++d) removeAll(seq, d);
    removeAll(seq, ' ');
    removeAll(seq, 13);
    removeAll(seq, 10);
    upper(seq);
  }
  rec.sequence = seq;
  rec.length = static_cast<std::int32_t>(seq.size());
  return rec;
}

std::string formatResultFile(const ProductList& products,
                             const std::vector<TemplateRecord>& templates, const std::string& pm1,
                             const std::string& pm2, const RunSettings& settings) {
  std::string out = "Amp_Factor\tLength\tTem\tDir\tB_Pos\tE_Pos\tIup\t\tIdn\t\tUpstream\t\tDownstream\r\n";
  std::string rows, records;
  for (const ProductRecord& p : products.records) {
    // The list falls by pa, so the first record below the threshold ends the output. The Pn line
    // still prints the full count.
    if (p.pa < settings.paThreshold) break;
    rows += printf1("%.6f\t%d\t%d\t%d->%d\t%d\t%d\t%.6f\t%.6f\t%s\t%s\r\n", p.pa, p.length,
                    p.templateNumber, p.upPrimer, p.downPrimer, p.begin, p.end, p.iup, p.idn,
                    p.upstream.c_str(), p.downstream.c_str());
    // Template numbers start at 1, so the templates must come in the order used for the
    // prediction.
    const std::string& t = templates[static_cast<std::size_t>(p.templateNumber - 1)].sequence;
    std::string piece;
    if (p.length > 0) piece = t.substr(static_cast<std::size_t>(p.begin),
                                       static_cast<std::size_t>(p.length));
    // A line end after the 80th character and after every further 80, as
    // long as the place is not beyond the end of the text.
    std::string broken;
    std::size_t since = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      broken.push_back(piece[i]);
      // A piece of exactly 160 letters gets its second line end here and another from the format
      // below, which leaves an empty line after it.
      if (++since == 80) {
        broken += "\r\n";
        since = 0;
      }
    }
    records += printf1(">Tem%d_%.4f_%d|%d->%d\r\n%s\r\n", p.templateNumber, p.pa, p.length,
                       p.upPrimer, p.downPrimer, broken.c_str());
  }
  out += rows;
  out += "#\r\n";
  out += printf1("Pn: %d\r\n", products.count);
  out += "#\r\n";
  out += records;
  out += "#\r\n";
  out += printf1("\r\nParameters:\r\nTemplate Number: %d\r\n", settings.templateCount);
  for (std::size_t i = 0; i < templates.size(); ++i)
    out += printf1("Template %d:  %s\t%d\r\n", static_cast<int>(i + 1), templates[i].name.c_str(),
                   templates[i].length);
  out += printf1("Primer1:\t%s\r\nPrimer2:\t%s\r\n", pm1.c_str(), pm2.c_str());
  out += printf1("Iup=%.8f\r\nIdn=%.8f\r\nIave=%.8f\r\n", settings.upThreshold,
                 settings.downThreshold, settings.paThreshold);
  out += printf1("Max Product:\t%d\r\nMin Product:\t%d\r\n#", static_cast<int>(settings.maxProduct),
                 static_cast<int>(settings.minProduct));
  out += "\r\n\r\nGenerated by TAVO 2.0\r\n//";
  return out;
}

// Both primers must pass even when only the first is searched; an empty second one does. On false,
// out is left untouched.
bool runToResultFile(const RunSettings& settings, const std::vector<TemplateRecord>& templates,
                     std::string& out) {
  std::string pm1 = settings.primer1, pm2 = settings.primer2;
  if (!normalizePrimer(pm1)) return false;
  if (!normalizePrimer(pm2)) return false;
  for (char& c : pm1)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (char& c : pm2)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::string rc1 = reverseComplement(pm1), rc2 = reverseComplement(pm2);
  ProductList products;
  std::vector<SiteList> ups(templates.size()), downs(templates.size());
  for (std::size_t k = 0; k < templates.size(); ++k) {
    const std::int32_t n = static_cast<std::int32_t>(k + 1);
    const std::string& seq = templates[k].sequence;
    const AnchorRule a = settings.anchor;
    // Primer 1 goes before primer 2 in both lists, and templates go in rising order. Changing
    // either order would reorder sites with equal begin or products with equal pa, and so the
    // bytes of the file.
    searchBindingSites(ups[k], seq, n, 1, pm1, settings.upThreshold, 1, nullptr, {}, a);
    if (!settings.singlePrimer)
      searchBindingSites(ups[k], seq, n, 1, pm2, settings.upThreshold, 2, nullptr, {}, a);
    searchBindingSites(downs[k], seq, n, 0, rc1, settings.downThreshold, 1, nullptr, {}, a);
    if (!settings.singlePrimer)
      searchBindingSites(downs[k], seq, n, 0, rc2, settings.downThreshold, 2, nullptr, {}, a);
    predictProducts(ups[k], downs[k], products, n, static_cast<std::int32_t>(settings.minProduct),
                    static_cast<std::int32_t>(settings.maxProduct), settings.paThreshold,
                    settings.paFormula);
  }
  out = formatResultFile(products, templates, pm1, pm2, settings);
  return true;
}

bool runToResultFile(const RunSettings& settings, std::string& out, std::string& error) {
  std::vector<TemplateRecord> templates;
  for (std::int32_t i = 0; i < settings.templateCount; ++i) {
    const std::string& path = settings.templatePaths[static_cast<std::size_t>(i)];
    // Binary mode hands the line ends to parseTemplate unchanged on every platform.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "cannot open " + path;
      return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
      error = "cannot read " + path;
      return false;
    }
    templates.push_back(parseTemplate(bytes.str()));
  }
  // A false from here means a rejected primer and leaves error as it was, unlike the failures
  // above.
  return runToResultFile(settings, templates, out);
}

}  // namespace literal
