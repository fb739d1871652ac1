// Walking a subcommand's arguments: "--name value" and "--name=value".
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace cli {

inline void complain(const std::string& text) {
  std::fprintf(stderr, "tavo-cli: %s\n", text.c_str());
}

class ArgCursor {
 public:
  explicit ArgCursor(const std::vector<std::string>& args) : args_(args) {}

  // Moves to the next argument; false when there is none.
  bool next() {
    if (++at_ >= args_.size()) return false;
    name_ = args_[at_];
    inlineValue_.reset();
    if (name_.rfind("--", 0) == 0) {
      const std::size_t eq = name_.find('=');
      if (eq != std::string::npos) {
        inlineValue_ = name_.substr(eq + 1);
        name_.resize(eq);
      }
    }
    return true;
  }

  // The argument's option name (without "=value"), and the argument as given.
  const std::string& name() const { return name_; }
  const std::string& raw() const { return args_[at_]; }
  bool hasInlineValue() const { return inlineValue_.has_value(); }
  bool isHelp() const { return name_ == "-h" || name_ == "--help"; }

  // The argument is no option of the subcommand: complains, and gives the
  // exit status of a bad command line.
  int unknown() const {
    complain("unknown option \"" + raw() + "\" (try tavo-cli --help)");
    return 2;
  }
  // The end of a subcommand's options: -h and --help print the help (exit
  // status 0), anything else is unknown (2).
  int unmatched() const {
    if (!isHelp()) return unknown();
    std::fputs(usageText(), stdout);
    return 0;
  }

  // The option's value: its "=value" part, or the next argument as it stands
  // (so "-5" is a value, not an option). Complains when there is none.
  bool value(std::string& out) {
    if (inlineValue_) {
      out = *inlineValue_;
      return true;
    }
    if (at_ + 1 >= args_.size()) {
      complain("option " + name_ + " needs a value (try tavo-cli --help)");
      return false;
    }
    out = args_[++at_];
    return true;
  }

 private:
  const std::vector<std::string>& args_;
  std::size_t at_ = static_cast<std::size_t>(-1);
  std::string name_;
  std::optional<std::string> inlineValue_;
};

}  // namespace cli
