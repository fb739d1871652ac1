// The registry of output formats and the help text made from it: each row's
// option is found, and lists of the options are put into the help without
// a line growing past its width; the folders a request writes into.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "output/output_formats.h"
#include "output/run_outputs.h"

namespace {

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(OutputFormats, EveryRowIsFoundByItsOptionAndListedInTheHelp) {
  std::set<std::string> options;
  for (const OutputFormat& f : outputFormats()) {
    SCOPED_TRACE(f.name);
    EXPECT_NE(f.format, nullptr);
    EXPECT_EQ(&outputFormats()[outputFormatIndex(f)], &f);
    if (!f.option) continue;
    EXPECT_TRUE(options.insert(f.option).second) << "two rows take " << f.option;
    EXPECT_EQ(outputFormatByOption(f.option), &f);
  }
  EXPECT_EQ(outputFormatByOption("--output"), nullptr);  // the settings' own
  EXPECT_EQ(&resultFileFormat(), &outputFormats()[0]);

  std::string error;
  const std::string items = expandOutputPlaceholders("x:\n{outputs:items}\n", error);
  const std::string synopsis = expandOutputPlaceholders("{outputs:synopsis}", error);
  const std::string listed = expandOutputPlaceholders("{outputs:or}", error);
  EXPECT_EQ(error, "");
  for (const std::string& o : options) {
    EXPECT_NE(items.find("\n  " + o + " FILE "), std::string::npos) << items;
    EXPECT_NE(synopsis.find("[" + o + " FILE]"), std::string::npos) << synopsis;
    EXPECT_NE(listed.find(o), std::string::npos) << listed;
  }
  EXPECT_EQ(listed, outputOptionList(OutputScope::AllPairs, "or"));
  EXPECT_EQ(items.back(), '\n');
  expandOutputPlaceholders("{outputs:nothing}", error);
  EXPECT_EQ(error, "unknown placeholder {outputs:nothing}");
}

// A list that makes a line too wide carries the words past the width to the
// next line of the same text, or to a line of its own; the words and their
// order stay, and lines that fit are left as they are.
TEST(OutputFormats, AListThatMakesALineTooWideIsCarriedOn) {
  const std::string item = "  --name NAME            " + std::string(45, 'a') +
                           " {outputs:and} when\n"
                           "                         the primers are given\n"
                           "  --next                 stays\n";
  const std::string paragraph = "  " + std::string(60, 'p') + " {outputs:or}\n\nShort {outputs:or}\n";
  for (const std::string& text : {item, paragraph}) {
    std::string error;
    const std::string out = expandOutputPlaceholders(text, error);
    ASSERT_EQ(error, "");
    std::string flatIn = text;
    const std::string list = outputOptionList(OutputScope::AllPairs, "or");
    const std::string andList = outputOptionList(OutputScope::AllPairs, "and");
    for (auto [key, value] : {std::pair<std::string, std::string>{"{outputs:or}", list},
                              {"{outputs:and}", andList}})
      for (std::size_t at; (at = flatIn.find(key)) != std::string::npos;)
        flatIn.replace(at, key.size(), value);
    EXPECT_EQ(words(out), words(flatIn));
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 80u) << line;
      if (line.rfind("  --next", 0) == 0) {
        EXPECT_EQ(line, "  --next                 stays");
      }
      if (line.rfind("Short", 0) == 0) {
        EXPECT_EQ(line, "Short " + list);
      }
    }
    if (text == item) {
      EXPECT_NE(out.find("\n                         "), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// Where a run's spill file is tried first: the folders of the files it
// writes, each once, in order; none for standard output or a device.
TEST(OutputFolders, TheFoldersOfTheFilesWritten) {
  struct Case {
    const char* tsv;
    const char* bed;
    const char* dir;
    std::vector<std::string> folders;
  } cases[] = {
      {"a/x.tsv", "a/y.bed", "", {"a"}},
      {"x.tsv", "", "", {"."}},
      {"b/t.tsv", "-", "od", {"b", "od"}},
      {"-", "/dev/null", "", {}},
      {"/dev/stdout", "c/y.bed", "", {"c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tsv) + " " + c.bed + " " + c.dir);
    OutputRequest request;
    for (const OutputFormat& f : outputFormats()) {
      if (std::string(f.name) == "tsv") request.path(f) = c.tsv;
      if (std::string(f.name) == "bed") request.path(f) = c.bed;
    }
    request.outputDir = c.dir;
    EXPECT_EQ(outputFolders(request), c.folders);
  }
}

}  // namespace
