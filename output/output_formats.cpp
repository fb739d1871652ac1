#include "output/output_formats.h"

#include <algorithm>

#include "output/product_tables.h"
#include "output/result_writer.h"

namespace {

// The result file of one pair (a panel's folder holds one per pair).
void formatPairResultFile(std::span<const NamedResult> pairs, OutputSink& out,
                          RunControl* control) {
  if (!pairs.empty()) formatResultFile(pairs.front().result, out, control);
}

const OutputFormat kFormats[] = {
    {"result", nullptr, "RESULT", nullptr, {"result file", "the result"}, OutputScope::EachPair,
     ".txt", formatPairResultFile},
    {"tsv", "--tsv", "FILE",
     "one row per product, tab-separated, under a header\n"
     "line of column names; \"-\": standard output",
     {"TSV file", "the TSV table"}, OutputScope::AllPairs, nullptr, formatProductTsv},
    {"bed", "--bed", "FILE", "the products as BED6 intervals; \"-\": standard output",
     {"BED file", "the BED intervals"}, OutputScope::AllPairs, nullptr, formatProductBed},
    {"fasta", "--fasta", "FILE", "the product sequences in FASTA; \"-\": standard output",
     {"FASTA file", "the product sequences"}, OutputScope::AllPairs, nullptr, formatProductFasta},
};

// The column of an item's text in the help ("  --tsv FILE" padded to it).
constexpr std::size_t kHelpTextColumn = 25;

std::string helpItems() {
  std::string out;
  for (const OutputFormat& f : outputFormats()) {
    if (f.scope != OutputScope::AllPairs || !f.option) continue;
    std::string term = std::string("  ") + f.option + " " + f.placeholder;
    term.append(term.size() + 2 <= kHelpTextColumn ? kHelpTextColumn - term.size() : 2, ' ');
    std::string_view help = f.help;
    bool first = true;
    for (;;) {
      const std::size_t nl = help.find('\n');
      out += first ? term : std::string(kHelpTextColumn, ' ');
      out.append(help.substr(0, nl));
      out += '\n';
      first = false;
      if (nl == std::string_view::npos) break;
      help.remove_prefix(nl + 1);
    }
  }
  if (!out.empty()) out.pop_back();  // the placeholder's own line keeps its line end
  return out;
}

std::string synopsis() {
  std::string out;
  for (const OutputFormat& f : outputFormats())
    if (f.scope == OutputScope::AllPairs && f.option)
      out += (out.empty() ? "[" : " [") + std::string(f.option) + " " + f.placeholder + "]";
  return out;
}

}  // namespace

std::span<const OutputFormat> outputFormats() { return kFormats; }

const OutputFormat* outputFormatByOption(std::string_view option) {
  for (const OutputFormat& f : kFormats)
    if (f.option && option == f.option) return &f;
  return nullptr;
}

std::size_t outputFormatIndex(const OutputFormat& format) {
  return static_cast<std::size_t>(&format - kFormats);
}

const OutputFormat& resultFileFormat() { return kFormats[0]; }

std::string outputOptionList(OutputScope scope, const char* joint, bool placeholders) {
  std::vector<std::string> options;
  for (const OutputFormat& f : kFormats)
    if (f.scope == scope && f.option)
      options.push_back(std::string(f.option) + (placeholders ? std::string(" ") + f.placeholder
                                                              : std::string()));
  std::string out;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) out += i + 1 == options.size() ? std::string(" ") + joint + " " : ", ";
    out += options[i];
  }
  return out;
}

std::string expandOutputPlaceholders(const std::string& text, std::string& error) {
  static constexpr std::string_view kOpen = "{outputs:";
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, at);
    const std::size_t close = open == std::string::npos ? open : text.find('}', open);
    if (close == std::string::npos) break;
    out.append(text, at, open - at);
    const std::string key = text.substr(open + kOpen.size(), close - open - kOpen.size());
    if (key == "items") out += helpItems();
    else if (key == "synopsis") out += synopsis();
    else if (key == "or") out += outputOptionList(OutputScope::AllPairs, "or");
    else if (key == "and") out += outputOptionList(OutputScope::AllPairs, "and");
    else {
      if (error.empty()) error = "unknown placeholder " + text.substr(open, close - open + 1);
      out.append(text, open, close - open + 1);
    }
    at = close + 1;
  }
  out.append(text, at, std::string::npos);
  return out;
}
