// Build tool: turns the help text of tavo-cli (one plain-text file) into the
// C++ source that prints it and into the man page, so the two cannot differ.
// The text names the settings' defaults and bounds by placeholders,
// "{default:NAME}", "{min:NAME}" and "{max:NAME}" with NAME a RunSettings
// member; they are filled in from the table of settings, so that the help
// cannot go on showing a default that has changed. The outputs' options
// ("{outputs:items}", "{outputs:synopsis}", "{outputs:or}", "{outputs:and}")
// come from the registry of output formats in the same way, so that a new
// format is in the help and the man page with its row.
//
//   tavo_help_gen USAGE.txt OUT.cpp OUT.1 VERSION "one-line summary"
//
// The text's layout, which the man page follows:
//   - "Usage: " and the lines up to the first empty line: the synopsis;
//   - the paragraphs after it: the description;
//   - a line at the left margin ending in ":": a section heading;
//   - "  TERM  text" (two blanks, a term, two or more blanks, text): an item,
//     continued by lines indented further; other indented lines: paragraphs;
//   - the section "Examples:" is shown as it stands.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "output/output_formats.h"
#include "settings/run_settings.h"

namespace {

std::string cppLiteral(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n\"\n    \""; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '?': out += "\\?"; break;  // no trigraphs
      default: out += c;
    }
  }
  return out + "\"";
}

// Text for roff: backslashes, minus signs and a leading control character.
std::string roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// An item's term: options and numbers bold, placeholders italic.
std::string roffTerm(const std::string& term) {
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    const bool bold = word[0] == '-' || (word[0] >= '0' && word[0] <= '9');
    out += (bold ? "\\fB" : "\\fI") + roff(word) + "\\fR";
    word.clear();
  };
  for (char c : term) {
    if (c == ' ' || c == ',') {
      flush();
      out += c;
    } else {
      word += c;
    }
  }
  flush();
  return out;
}

std::size_t indentOf(const std::string& line) {
  const std::size_t i = line.find_first_not_of(' ');
  return i == std::string::npos ? line.size() : i;
}

// "  TERM   text": the term and the text, or false.
bool splitItem(const std::string& line, std::string& term, std::string& text) {
  if (indentOf(line) != 2) return false;
  const std::size_t gap = line.find("  ", 2);
  if (gap == std::string::npos) return false;
  const std::size_t start = line.find_first_not_of(' ', gap);
  if (start == std::string::npos) return false;
  term = line.substr(2, gap - 2);
  text = line.substr(start);
  return true;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string manPage(const std::vector<std::string>& lines, const std::string& version,
                    const std::string& summary) {
  std::ostringstream man;
  man << ".\\\" Generated from cli/usage.txt, the source of tavo-cli --help; do not edit.\n"
      << ".TH TAVO\\-CLI 1 \"\" \"tavo-cli " << version << "\" \"User Commands\"\n"
      << ".SH NAME\ntavo\\-cli \\- " << roff(summary) << "\n.SH SYNOPSIS\n.nf\n";
  std::size_t i = 0;
  const std::string usage = "Usage: ";
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    std::string l = lines[i];
    l = l.compare(0, usage.size(), usage) == 0 ? l.substr(usage.size())
                                                : l.substr(std::min(indentOf(l), usage.size()));
    man << roff(l) << "\n";
  }
  man << ".fi\n.SH DESCRIPTION\n";

  enum class Mode { Paragraph, Item, Verbatim } mode = Mode::Paragraph;
  bool verbatimSection = false;
  bool paragraphOpen = false;
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty()) {
      if (mode == Mode::Verbatim) man << ".fi\n.RE\n";
      mode = Mode::Paragraph;
      paragraphOpen = false;
      continue;
    }
    if (indentOf(l) == 0 && l.back() == ':') {
      if (mode == Mode::Verbatim) man << ".fi\n.RE\n";
      const std::string heading = l.substr(0, l.size() - 1);
      man << ".SH \"" << roff(upper(heading)) << "\"\n";
      verbatimSection = heading == "Examples";
      mode = Mode::Paragraph;
      paragraphOpen = false;
      continue;
    }
    if (verbatimSection) {
      if (mode != Mode::Verbatim) man << ".RS 2\n.nf\n";
      mode = Mode::Verbatim;
      man << roff(l.substr(std::min<std::size_t>(indentOf(l), 2))) << "\n";
      continue;
    }
    std::string term, text;
    if (splitItem(l, term, text)) {
      man << ".TP\n" << roffTerm(term) << "\n" << roff(text) << "\n";
      mode = Mode::Item;
      continue;
    }
    const std::string words = l.substr(indentOf(l));
    if (mode == Mode::Item && indentOf(l) > 2) {
      man << roff(words) << "\n";
      continue;
    }
    if (!paragraphOpen) man << ".PP\n";
    paragraphOpen = true;
    mode = Mode::Paragraph;
    man << roff(words) << "\n";
  }
  if (mode == Mode::Verbatim) man << ".fi\n.RE\n";
  return man.str();
}

bool writeIfChanged(const std::string& path, const std::string& content) {
  std::ifstream old(path, std::ios::binary);
  if (old && std::string(std::istreambuf_iterator<char>(old), {}) == content) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: tavo_help_gen USAGE.txt OUT.cpp OUT.1 VERSION SUMMARY\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "tavo_help_gen: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string placeholderError;
  const std::string text = settings::expandPlaceholders(
      expandOutputPlaceholders(std::string(std::istreambuf_iterator<char>(in), {}),
                               placeholderError),
      placeholderError);
  if (!placeholderError.empty()) {
    std::cerr << argv[1] << ": " << placeholderError << "\n";
    return 1;
  }
  std::vector<std::string> lines;
  std::istringstream split(text);
  for (std::string l; std::getline(split, l);) {
    if (l.find('\t') != std::string::npos || (!l.empty() && l.back() == ' ')) {
      std::cerr << argv[1] << ":" << lines.size() + 1
                << ": no tabs or trailing blanks in the help text\n";
      return 1;
    }
    lines.push_back(l);
  }

  const std::string cpp = "// Generated from cli/usage.txt by tavo_help_gen; do not edit.\n"
                          "#include \"cli/commands.h\"\n\n"
                          "const char* usageText() {\n  return " +
                          cppLiteral(text) + ";\n}\n";
  if (!writeIfChanged(argv[2], cpp) || !writeIfChanged(argv[3], manPage(lines, argv[4], argv[5]))) {
    std::cerr << "tavo_help_gen: cannot write the outputs\n";
    return 1;
  }
  return 0;
}
