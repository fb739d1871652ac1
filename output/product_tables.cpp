#include "output/product_tables.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "input/template_record.h"

std::string_view recordId(std::string_view templateName) { return recordIdOf(templateName); }

namespace {

constexpr std::string_view kTab = "\t";

std::string_view templateName(const RunResult& result, const Product& p) {
  if (p.templateNumber < 1 || static_cast<std::size_t>(p.templateNumber) > result.templates.size())
    return {};
  return result.templates[static_cast<std::size_t>(p.templateNumber) - 1].name;
}

std::string_view templateFile(const RunResult& result, const Product& p) {
  if (!result.templateFiles || p.templateNumber < 1 ||
      static_cast<std::size_t>(p.templateNumber) > result.templateFiles->size())
    return {};
  const std::size_t file = (*result.templateFiles)[static_cast<std::size_t>(p.templateNumber) - 1];
  const std::vector<std::string>& paths = result.settings.templatePaths;
  return file < paths.size() ? std::string_view(paths[file]) : std::string_view();
}

// The IUPAC complement of a base, its case kept; anything else unchanged.
char complementOf(char c) {
  const bool lower = c >= 'a' && c <= 'z';
  char u = lower ? static_cast<char>(c - 32) : c;
  switch (u) {
    case 'A': u = 'T'; break;
    case 'T': case 'U': u = 'A'; break;
    case 'C': u = 'G'; break;
    case 'G': u = 'C'; break;
    case 'R': u = 'Y'; break;
    case 'Y': u = 'R'; break;
    case 'K': u = 'M'; break;
    case 'M': u = 'K'; break;
    case 'B': u = 'V'; break;
    case 'V': u = 'B'; break;
    case 'D': u = 'H'; break;
    case 'H': u = 'D'; break;
    default: return c;  // S, W, N and the rest are their own
  }
  return lower ? static_cast<char>(u + 32) : u;
}

char strandOf(const Product& p) {
  if (p.upPrimer == 1 && p.downPrimer == 2) return '+';
  if (p.upPrimer == 2 && p.downPrimer == 1) return '-';
  return '.';
}

// Walks the products of every pair in table order: what(pair, product, n)
// with n the product's number within its pair (from 1), or 0 when the pair
// has one product only. The same products as the result file's rows.
template <class Visit>
void eachProduct(std::span<const NamedResult> pairs, RunControl* control, Visit what) {
  for (const NamedResult& named : pairs) {
    const std::span<const Product> listed = listedProducts(named.result);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      what(named, listed[i], listed.size() > 1 ? i + 1 : 0);
      if (control) control->eventPoint();
    }
  }
}

void putFeatureName(OutputSink& out, std::string_view pair, std::size_t n) {
  out.put(pair);
  if (n > 0) {
    out.put(":");
    out.putInt(static_cast<long long>(n));
  }
}

}  // namespace

void formatProductTsv(std::span<const NamedResult> pairs, OutputSink& out, RunControl* control) {
  out.put(kProductTsvHeader);
  out.put("\n");
  std::string name;
  eachProduct(pairs, control, [&](const NamedResult& named, const Product& p, std::size_t) {
    out.put(named.pair);
    out.put(kTab);
    out.putInt(p.templateNumber);
    out.put(kTab);
    // A tab in the name would shift the columns after it.
    const std::string_view full = templateName(named.result, p);
    name.assign(full);
    for (char& c : name)
      if (c == '\t') c = ' ';
    out.put(name);
    out.put(kTab);
    out.put(recordId(full));
    for (std::int32_t v : {p.begin + 1, p.end + 1, p.length}) {
      out.put(kTab);
      out.putInt(v);
    }
    out.put(kTab);
    putDirection(out, p);
    for (double v : {p.pa, p.iup, p.idn}) {
      out.put(kTab);
      out.putFixed(v, 6);
    }
    out.put(kTab);
    out.put(upstreamWindow(named.result, p));
    out.put(kTab);
    out.put(downstreamWindow(named.result, p));
    out.put(kTab);
    out.put(templateFile(named.result, p));
    out.put("\n");
  });
}

void formatProductBed(std::span<const NamedResult> pairs, OutputSink& out, RunControl* control) {
  eachProduct(pairs, control, [&](const NamedResult& named, const Product& p, std::size_t n) {
    out.put(recordId(templateName(named.result, p)));
    out.put(kTab);
    out.putInt(p.begin);
    out.put(kTab);
    // A product of length 0 or less (primers of different lengths) is an
    // empty interval at its begin: BED has no interval that ends before it
    // starts.
    out.putInt(p.length > 0 ? static_cast<long long>(p.end) + 1 : p.begin);
    out.put(kTab);
    putFeatureName(out, named.pair, n);
    out.put(kTab);
    out.putInt(std::lround(1000.0 * p.pa));
    out.put(kTab);
    const char strand[2] = {strandOf(p), '\0'};
    out.put(strand);
    out.put("\n");
  });
}

void formatProductFasta(std::span<const NamedResult> pairs, OutputSink& out, RunControl* control) {
  std::string minus;
  eachProduct(pairs, control, [&](const NamedResult& named, const Product& p, std::size_t n) {
    out.put(">");
    putFeatureName(out, named.pair, n);
    out.put(" ");
    out.put(recordId(templateName(named.result, p)));
    out.put(":");
    out.putInt(static_cast<long long>(p.begin) + 1);
    out.put("-");
    out.putInt(static_cast<long long>(p.end) + 1);
    const char strand[4] = {'(', strandOf(p), ')', '\0'};
    out.put(strand);
    out.put(" Pa=");
    out.putFixed(p.pa, 6);
    out.put(" dir=");
    putDirection(out, p);
    out.put("\n");
    std::string_view seq = productSequence(named.result, p);
    if (strandOf(p) == '-') {
      minus.assign(seq.rbegin(), seq.rend());
      for (char& c : minus) c = complementOf(c);
      seq = minus;
    }
    for (std::size_t at = 0; at < seq.size(); at += 80) {
      out.put(seq.substr(at, 80));
      out.put("\n");
    }
  });
}
