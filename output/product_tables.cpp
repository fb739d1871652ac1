#include "output/product_tables.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/alphabet.h"
#include "engine/mismatches.h"
#include "input/template_record.h"

std::string_view recordId(std::string_view templateName) { return recordIdOf(templateName); }

namespace {

constexpr std::string_view kTab = "\t";

std::string_view templateName(const RunResult& result, const Product& p) {
  if (p.templateNumber < 1 || static_cast<std::size_t>(p.templateNumber) > result.templates.size())
    return {};
  return result.templates[static_cast<std::size_t>(p.templateNumber) - 1].name;
}

std::int32_t templateLength(const RunResult& result, const Product& p) {
  if (p.templateNumber < 1 || static_cast<std::size_t>(p.templateNumber) > result.templates.size())
    return 0;
  return result.templates[static_cast<std::size_t>(p.templateNumber) - 1].length;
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
  SiteMismatches up, down;
  const NamedResult* primersOf = nullptr;
  std::optional<SearchedPrimers> primers;
  eachProduct(pairs, control, [&](const NamedResult& named, const Product& p, std::size_t) {
    if (primersOf != &named) {
      primers.emplace(named.result);
      primersOf = &named;
    }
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
    const std::string_view upWindow = upstreamWindow(named.result, p);
    const std::string_view downWindow = downstreamWindow(named.result, p);
    out.put(kTab);
    out.put(upWindow);
    out.put(kTab);
    out.put(downWindow);
    out.put(kTab);
    out.put(templateFile(named.result, p));
    siteMismatches(primers->upstream(p), upWindow, false, up);
    siteMismatches(primers->downstream(p), downWindow, true, down);
    out.put(kTab);
    out.putInt(up.count);
    out.put(kTab);
    out.putInt(down.count);
    out.put(kTab);
    out.put(up.places);
    out.put(kTab);
    out.put(down.places);
    out.put("\n");
  });
}

void formatProductBed(std::span<const NamedResult> pairs, OutputSink& out, RunControl* control) {
  eachProduct(pairs, control, [&](const NamedResult& named, const Product& p, std::size_t n) {
    const std::string_view id = recordId(templateName(named.result, p));
    const char strand[2] = {strandOf(p), '\0'};
    auto line = [&](long long from, long long to, const char* suffix) {
      out.put(id);
      out.put(kTab);
      out.putInt(from);
      out.put(kTab);
      out.putInt(to);
      out.put(kTab);
      putFeatureName(out, named.pair, n);
      out.put(suffix);
      out.put(kTab);
      out.putInt(std::lround(1000.0 * p.pa));
      out.put(kTab);
      out.put(strand);
      out.put("\n");
    };
    // A product across the origin of a circular record ends beyond the
    // record: its two pieces, NAME/1 and NAME/2 in the order its bases read
    // on its strand, so that the pieces joined are its FASTA sequence.
    const std::int32_t length = templateLength(named.result, p);
    if (length > 0 && p.length > 0 && p.end >= length) {
      const long long tail = static_cast<long long>(p.end) + 1 - length;
      const bool minus = strandOf(p) == '-';
      if (minus) line(0, tail, "/1");
      line(p.begin, length, minus ? "/2" : "/1");
      if (!minus) line(0, tail, "/2");
      return;
    }
    // A product of length 0 or less (primers of different lengths) is an
    // empty interval at its begin: BED has no interval that ends before it
    // starts.
    line(p.begin, p.length > 0 ? static_cast<long long>(p.end) + 1 : p.begin, "");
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

namespace {

// One site of an alignment: the primer over the strand it pairs with, both
// 5' to 3', and the marks between them.
void putSiteAlignment(OutputSink& out, const char* label, std::int32_t primerNumber,
                      std::string_view primer, std::string_view strand, bool minus,
                      std::int32_t begin, const SiteMismatches& miss, std::string& line) {
  out.put(label);
  out.put(" primer ");
  out.putInt(primerNumber);
  out.put("  5' ");
  out.put(primer);
  out.put(" 3'\n");
  // Blanks after the last mark are left out, the indent never: only the
  // blank line after a product is empty.
  const std::size_t indent = std::string_view(label).size() + 14;
  line.assign(indent, ' ');
  const std::size_t n = std::min(primer.size(), strand.size());
  for (std::size_t i = 0; i < n; ++i) line += basesCompatible(primer[i], strand[i]) ? '|' : ' ';
  while (line.size() > indent && line.back() == ' ') line.pop_back();
  out.put(line);
  out.put("\n");
  out.put(std::string(std::string_view(label).size(), ' '));
  out.put(" template  5' ");
  out.putText(strand);
  out.put(" 3'  ");
  out.putInt(static_cast<long long>(begin) + 1);
  out.put("-");
  out.putInt(static_cast<long long>(begin) + static_cast<long long>(strand.size()));
  out.put(minus ? " (-)" : " (+)");
  out.put("  mismatches ");
  out.putInt(miss.count);
  if (miss.count > 0) {
    out.put(" at ");
    out.put(miss.places);
    out.put(" from 3'");
  }
  out.put("\n");
}

}  // namespace

void formatProductAlignments(std::span<const NamedResult> pairs, OutputSink& out,
                             RunControl* control) {
  SiteMismatches up, down;
  std::string minus, line;
  const NamedResult* primersOf = nullptr;
  std::optional<SearchedPrimers> primers;
  eachProduct(pairs, control, [&](const NamedResult& named, const Product& p, std::size_t n) {
    if (primersOf != &named) {
      primers.emplace(named.result);
      primersOf = &named;
    }
    const std::string_view full = templateName(named.result, p);
    out.put(">");
    putFeatureName(out, named.pair, n);
    out.put("  template ");
    out.putInt(p.templateNumber);
    out.put("  ");
    out.putText(recordId(full));
    out.put(":");
    out.putInt(static_cast<long long>(p.begin) + 1);
    out.put("-");
    out.putInt(static_cast<long long>(p.end) + 1);
    out.put("  ");
    out.putInt(p.length);
    out.put(" bp  dir=");
    putDirection(out, p);
    out.put("  Pa=");
    out.putFixed(p.pa, 6);
    out.put("\n  ");
    out.putText(full);
    out.put("\n");
    // The upstream site's primer pairs with the template strand itself; the
    // downstream site's with the other strand, read 5' to 3'.
    const std::string_view upWindow = upstreamWindow(named.result, p);
    const std::string_view downWindow = downstreamWindow(named.result, p);
    siteMismatches(primers->upstream(p), upWindow, false, up);
    siteMismatches(primers->downstream(p), downWindow, true, down);
    putSiteAlignment(out, "  up  ", p.upPrimer, primers->entered(p.upPrimer), upWindow, false,
                     p.begin, up, line);
    minus.assign(downWindow.rbegin(), downWindow.rend());
    for (char& c : minus) c = complementOf(c);
    // A circle's downstream site can begin before the origin, ahead of a
    // product shorter than it: shown from the record's end, as a wrapped
    // product is.
    std::int32_t downBegin = p.end + 1 - static_cast<std::int32_t>(downWindow.size());
    if (downBegin < 0 && p.templateNumber >= 1 &&
        static_cast<std::size_t>(p.templateNumber) <= named.result.templates.size())
      downBegin += named.result.templates[static_cast<std::size_t>(p.templateNumber) - 1].length;
    putSiteAlignment(out, "  down", p.downPrimer, primers->entered(p.downPrimer), minus, true,
                     downBegin, down, line);
    out.put("\n");
  });
}
