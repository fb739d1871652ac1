#include "output/output_formats.h"

#include <algorithm>
#include <vector>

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
     ".txt", formatPairResultFile, false},
    {"tsv", "--tsv", "FILE",
     "one row per product, tab-separated, under a header\n"
     "line of column names; \"-\": standard output",
     {"TSV file", "the TSV table"}, OutputScope::AllPairs, nullptr, formatProductTsv, true},
    {"bed", "--bed", "FILE", "the products as BED6 intervals; \"-\": standard output",
     {"BED file", "the BED intervals"}, OutputScope::AllPairs, nullptr, formatProductBed, true},
    {"fasta", "--fasta", "FILE", "the product sequences in FASTA; \"-\": standard output",
     {"FASTA file", "the product sequences"}, OutputScope::AllPairs, nullptr, formatProductFasta, true},
    {"alignments", "--alignments", "FILE",
     "each product's two sites, the primer over the\n"
     "template with a mark where it pairs; \"-\": standard\n"
     "output",
     {"alignments file", "the site alignments"}, OutputScope::AllPairs, nullptr,
     formatProductAlignments, false},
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

namespace {

// The text of one line with its placeholders replaced; touched tells
// whether a list of options ("or", "and") was put in, whose length grows
// with the registry.
std::string expandLine(const std::string& line, bool& touched, std::string& error) {
  static constexpr std::string_view kOpen = "{outputs:";
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = line.find(kOpen, at);
    const std::size_t close = open == std::string::npos ? open : line.find('}', open);
    if (close == std::string::npos) break;
    out.append(line, at, open - at);
    const std::string key = line.substr(open + kOpen.size(), close - open - kOpen.size());
    if (key == "items") out += helpItems();
    else if (key == "synopsis") out += synopsis();
    else if (key == "or" || key == "and") {
      out += outputOptionList(OutputScope::AllPairs, key == "or" ? "or" : "and");
      touched = true;
    } else {
      if (error.empty()) error = "unknown placeholder " + line.substr(open, close - open + 1);
      out.append(line, open, close - open + 1);
    }
    at = close + 1;
  }
  out.append(line, at, std::string::npos);
  return out;
}

// The column where a line's text goes on when it is carried to the next
// line: that of an item's text ("  --name NAME   text"), or the line's own
// indentation.
std::size_t continuationColumn(const std::string& line) {
  const std::size_t indent = line.find_first_not_of(' ');
  if (indent == 2) {
    const std::size_t gap = line.find("  ", 2);
    if (gap != std::string::npos) {
      const std::size_t text = line.find_first_not_of(' ', gap);
      if (text != std::string::npos) return text;
    }
  }
  return indent == std::string::npos ? 0 : indent;
}

// The help's lines are at most this wide where a list made them longer.
constexpr std::size_t kHelpWidth = 80;

// Breaks lines[i] (a touched one) at the last blank within the width and
// carries the rest to the start of the next line when it continues the
// same text (the same indentation), or to a line of its own; then the next
// line in turn, as long as a line is too wide.
void reflow(std::vector<std::string>& lines, std::size_t i) {
  while (i < lines.size() && lines[i].size() > kHelpWidth) {
    const std::size_t column = continuationColumn(lines[i]);
    const std::size_t blank = lines[i].rfind(' ', kHelpWidth);
    if (blank == std::string::npos || blank <= column) return;
    const std::string carried = lines[i].substr(blank + 1);
    lines[i].erase(lines[i].find_last_not_of(' ', blank) + 1);
    const bool continues = i + 1 < lines.size() && !lines[i + 1].empty() &&
                           lines[i + 1].find_first_not_of(' ') == column;
    if (continues) lines[i + 1].insert(column, carried + " ");
    else lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i + 1),
                      std::string(column, ' ') + carried);
    ++i;
  }
}

}  // namespace

std::string expandOutputPlaceholders(const std::string& text, std::string& error) {
  std::vector<std::string> lines;
  std::vector<std::size_t> touched;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    bool listed = false;
    lines.push_back(expandLine(text.substr(at, nl - at), listed, error));
    if (listed) touched.push_back(lines.size() - 1);
    at = nl + 1;
  }
  // Later lines first, so that the numbers of the earlier ones stay.
  for (auto it = touched.rbegin(); it != touched.rend(); ++it) reflow(lines, *it);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}
