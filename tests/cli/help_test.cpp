// The --help text and the man page come from one source; both must describe
// every option the program takes, and the program must take every option they
// describe.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>

#include "output/output_formats.h"
#include "settings/run_settings.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome capture(const std::string& command) {
  Outcome o;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) o.out.append(buf, n);
  const int raw = ::pclose(p);
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return o;
}

std::string cli() { return std::string("'") + TAVO_CLI + "'"; }

// The options listed in one "... options:" section of the help text, with
// whether each takes a value ("--output FILE").
std::vector<std::pair<std::string, bool>> sectionOptions(const std::string& help,
                                                         const std::string& heading) {
  std::vector<std::pair<std::string, bool>> found;
  const std::size_t start = help.find("\n" + heading + "\n");
  if (start == std::string::npos) return found;
  const std::size_t end = help.find("\n\n", start + 1);
  const std::string section = help.substr(start, end - start);
  static const std::regex item(R"(\n  (-[-a-z0-9]+(?:, --[-a-z0-9]+)?)( [A-Za-z|]+)?  )");
  for (std::sregex_iterator it(section.begin(), section.end(), item), e; it != e; ++it) {
    const std::string names = (*it)[1];
    const std::size_t comma = names.find(", ");
    found.emplace_back(comma == std::string::npos ? names : names.substr(comma + 2),
                       (*it)[2].matched);
    // A short form ("-t, --threads") is an option of its own.
    if (comma != std::string::npos) found.emplace_back(names.substr(0, comma), (*it)[2].matched);
  }
  return found;
}

TEST(Help, TheManPageRendersCleanlyAndNamesEveryOption) {
  const Outcome help = capture(cli() + " --help");
  ASSERT_EQ(help.status, 0);
  ASSERT_EQ(capture(cli() + " run --help").out, help.out);

  // No warnings from the formatter (unknown macros, bad escapes, ...).
  const Outcome warnings =
      capture("groff -man -Tutf8 -ww -z '" TAVO_CLI_MAN_PAGE "' 2>&1");
  ASSERT_EQ(warnings.status, 0);
  EXPECT_EQ(warnings.out, "");

  // Wide lines and no hyphenation, so that each option stays whole.
  const Outcome man = capture("groff -man -Tascii -P-cbou -rLL=250n -rHY=0 '" TAVO_CLI_MAN_PAGE
                              "' 2>/dev/null");
  ASSERT_EQ(man.status, 0);
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "RUN OPTIONS", "GEL OPTIONS",
                              "EXIT STATUS", "EXAMPLES"})
    EXPECT_NE(man.out.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;

  std::set<std::string> options;
  static const std::regex option(R"(--[a-z][-a-z0-9]*)");
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), e; it != e; ++it)
    options.insert(it->str());
  EXPECT_GE(options.size(), 15u);
  for (const std::string& o : options)
    EXPECT_NE(man.out.find(o), std::string::npos) << o << " is in --help but not in the man page";
  // The synopsis and an example survive as written.
  EXPECT_NE(man.out.find("tavo-cli gel RESULT --output PICTURE [--ladder small|large]"),
            std::string::npos);
  EXPECT_NE(man.out.find("--output - | sed '/^#/q' | cut -f1-6"), std::string::npos);
}

TEST(Help, EveryDescribedOptionIsAccepted) {
  const std::string help = capture(cli() + " --help").out;
  for (const char* command : {"run", "gel", "check"}) {
    const auto options = sectionOptions(help, std::string(command) + " options:");
    EXPECT_GE(options.size(), std::string(command) == "run" ? 12u : 3u) << command;
    for (const auto& [name, takesValue] : options) {
      SCOPED_TRACE(std::string(command) + " " + name);
      // A value that every option rejects or that leads nowhere: only the
      // message tells whether the option itself was known.
      const std::string value = name == "--ladder" ? " small" : (takesValue ? " 1" : "");
      const Outcome o = capture(cli() + " " + command + " " + name + value +
                                " </dev/null 2>&1 >/dev/null");
      EXPECT_EQ(o.out.find("unknown option"), std::string::npos) << o.out;
      EXPECT_EQ(o.out.find("needs a value"), std::string::npos) << o.out;
    }
  }
}

// The other way round: every option a command takes (the settings of the
// table and the outputs of the registry for run, and every option its parser
// compares an argument with) is
// described in that command's section (or, for -h/--help, under "Other
// options:"), so a new option cannot land without its help line.
TEST(Help, EveryOptionTheCommandsTakeIsDescribed) {
  const std::string help = capture(cli() + " --help").out;
  std::set<std::string> other;
  for (const auto& [name, takesValue] : sectionOptions(help, "Other options:")) other.insert(name);
  ASSERT_TRUE(other.count("--help"));
  ASSERT_NE(help.find("\n  -h, --help "), std::string::npos);
  for (const char* command : {"run", "gel", "check"}) {
    SCOPED_TRACE(command);
    std::set<std::string> described;
    for (const auto& [name, takesValue] : sectionOptions(help, std::string(command) + " options:"))
      described.insert(name);
    // gel's parsers: the result file's, and that of --lanes; every command
    // ends its loop with the cursor's (--help).
    std::vector<std::string> parsers = {std::string("cmd_") + command + ".cpp", "arg_cursor.h"};
    if (std::string(command) == "gel") parsers.push_back("cmd_gel_lanes.cpp");
    std::ostringstream source;
    for (const std::string& parser : parsers) {
      std::ifstream in(std::string(TAVO_CLI_SOURCE_DIR) + "/" + parser);
      ASSERT_TRUE(in) << "cannot read the parser " << parser;
      source << in.rdbuf();
    }
    const std::string text = source.str();
    static const std::regex compared(R"re((?:arg|name_) == "(-[-a-z0-9]*)")re");
    std::vector<std::string> taken;
    if (std::string(command) == "run") {
      for (const settings::Setting& s : settings::table())
        if (s.option) taken.push_back(s.option);
      for (const OutputFormat& f : outputFormats())
        if (f.option) taken.push_back(f.option);
    }
    for (std::sregex_iterator it(text.begin(), text.end(), compared), e; it != e; ++it)
      taken.push_back((*it)[1]);
    std::size_t seen = 0;
    for (const std::string& name : taken) {
      ++seen;
      if (name == "-h") continue;  // the short form, checked above
      EXPECT_TRUE(described.count(name) || other.count(name))
          << name << " is taken by " << command << " but not described under \"" << command
          << " options:\"";
    }
    EXPECT_GE(seen, std::string(command) == "run" ? 14u : std::string(command) == "gel" ? 7u : 4u);
  }
}

// The defaults and ranges the help text and the man page print are those of
// the table of settings, so a changed default cannot leave them wrong.
TEST(Help, DefaultsAndRangesAreTheTables) {
  const std::string help = capture(cli() + " --help").out;
  const Outcome man = capture("groff -man -Tascii -P-cbou -rLL=250n -rHY=0 '" TAVO_CLI_MAN_PAGE
                              "' 2>/dev/null");
  ASSERT_EQ(man.status, 0);
  // One help line per option: its text up to the next option's line.
  auto optionText = [](const std::string& text, const std::string& option) {
    const std::size_t at = text.find(option + " ");
    if (at == std::string::npos) return std::string();
    const std::size_t next = text.find("\n  --", at);
    const std::size_t nextMan = text.find("\n       --", at);
    return text.substr(at, std::min(next, nextMan) - at);
  };
  std::size_t ranged = 0;
  for (const settings::Setting& s : settings::table()) {
    const bool number = std::holds_alternative<std::uint32_t RunSettings::*>(s.member) ||
                        std::holds_alternative<double RunSettings::*>(s.member);
    if (!s.option || !number) continue;
    ++ranged;
    const std::string want = settings::minText(s) + " to " + settings::maxText(s) +
                             " (default " + settings::defaultText(s) + ")";
    for (const std::string* text : {&help, &man.out}) {
      const std::string line = optionText(*text, s.option);
      ASSERT_FALSE(line.empty()) << s.option;
      std::string flat;  // the man page may break the line anywhere
      for (char c : line)
        if (c != '\n') flat += c;
      flat = std::regex_replace(flat, std::regex(" +"), " ");
      EXPECT_NE(flat.find(want), std::string::npos) << s.option << ": want \"" << want
                                                    << "\" in \"" << flat << "\"";
    }
  }
  EXPECT_GE(ranged, 5u);
  // The template limit, and the formula marked as default.
  const settings::Setting* templates = settings::byName("templatePaths");
  ASSERT_NE(templates, nullptr);
  EXPECT_NE(help.find("repeat for up to " + settings::maxText(*templates) + " files"),
            std::string::npos);
  EXPECT_NE(help.find("more than " + settings::maxText(*templates) + " templates"),
            std::string::npos);
  const settings::Setting* formula = settings::byName("paFormula");
  ASSERT_NE(formula, nullptr);
  EXPECT_NE(help.find(settings::defaultText(*formula) + ": Pa = Iup * Idn (default)"),
            std::string::npos);
  // No placeholder is left over.
  EXPECT_EQ(help.find("{default:"), std::string::npos);
  EXPECT_EQ(help.find("{max:"), std::string::npos);
}

// The command-line reference shows the help text as a block of its own; it
// must be this program's text, so that the two cannot drift either.
TEST(Help, TheCommandLineReferenceShowsThisHelpText) {
  const std::string help = capture(cli() + " --help").out;
  ASSERT_FALSE(help.empty());
  std::ifstream in(std::string(TAVO_CLI_REFERENCE));
  ASSERT_TRUE(in) << "cannot read " << TAVO_CLI_REFERENCE;
  std::ostringstream reference;
  reference << in.rdbuf();
  EXPECT_NE(reference.str().find("\n```\n" + help + "```\n"), std::string::npos)
      << "docs/cli.md does not hold the text of tavo-cli --help in a block of its own; "
         "paste the output of tavo-cli --help there";
}

}  // namespace
