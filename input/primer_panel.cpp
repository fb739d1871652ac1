/*
 * Turns the text of a primer panel into a list of primer pairs, refusing the whole panel at the
 * first line it cannot use. The text comes either from memory or from a file descriptor read in
 * blocks; both routes cut it at line feeds and pass one line at a time, in order, to the same
 * PanelReader. That reader keeps the line count, the names seen and the pairs collected between
 * calls, and hands the pairs over only at the end. Errors gain context on the way out: the reader
 * adds the line number, the file route adds the panel's name.
 */
#include "input/primer_panel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "engine/alphabet.h"
#include "settings/primers.h"
#include "settings/value_exchange.h"

bool isSafePairName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxPairNameBytes) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

// The fields are views into the caller's line, so they are valid only while its bytes are. A "#"
// cuts the line even inside a word: "p1 ACGT GG#x" gives the fields p1, ACGT and GG.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
    line = line.substr(0, hash);
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (at < line.size()) {
    while (at < line.size() && blank(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !blank(line[end])) ++end;
    // Trailing blanks leave end equal to at, and no empty field is added for them.
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// A bound written in the panel: digits only (a number followed by other
// text is a mistake in a file, not a box's leftover; a minus sign is out of
// range, as in the dialog), then the dialog's range test and messages.
bool readBound(std::string_view text, const char* setting, std::uint32_t& value,
               std::string& problem) {
  const settings::Setting& s = *settings::byName(setting);
  std::uint32_t v = 0;
  exchange::ReadStatus status = exchange::readUnsignedField(
      text, v, static_cast<std::uint32_t>(s.min), static_cast<std::uint32_t>(s.max));
  // One leading minus is left out of the digit test, so "-5" keeps the status the field reader
  // gave it, while "12abc" and "--5" become NotANumber.
  const std::string_view unsignedPart = text.substr(text.starts_with('-') ? 1 : 0);
  if (unsignedPart.find_first_not_of("0123456789") != std::string_view::npos)
    status = exchange::ReadStatus::NotANumber;
  if (status == exchange::ReadStatus::Ok) {
    value = v;
    return true;
  }
  problem = std::string(s.label) + " \"" + std::string(text) + "\": " +
            (status == exchange::ReadStatus::NotANumber ? exchange::notValueMessage(s)
                                                        : exchange::rangeMessage(s));
  return false;
}

}  // namespace

// Only a reference to settings is kept, so settings must outlive the reader.
PanelReader::PanelReader(const RunSettings& settings, std::size_t maxLineBytes)
    : settings_(settings), maxLineBytes_(maxLineBytes) {}

bool PanelReader::line(std::string_view line, std::string& error) {
  // Blank and comment lines count too, so the number in a message matches the line in the file.
  ++lineNumber_;
  auto fail = [&](const std::string& problem) {
    error = "line " + std::to_string(lineNumber_) + ": " + problem;
    return false;
  };
  if (line.size() > maxLineBytes_)
    return fail("longer than " + std::to_string(maxLineBytes_) + " bytes, not a line of a panel.");
  const std::vector<std::string_view> f = fieldsOf(line);
  if (f.empty()) return true;
  // One, two or four fields are reported as a missing field, six or more as too many; four means a
  // min without its max.
  if (f.size() != 3 && f.size() != 5)
    return fail(std::string(f.size() < 5 ? "a field is missing" : "too many fields") +
                ": a pair is \"name primer1 primer2\", optionally followed by \"min max\" "
                "(product size bounds).");
  PrimerPair p;
  p.name = std::string(f[0]);
  if (!isSafePairName(p.name))
    return fail("the pair name \"" + p.name +
                "\" cannot be a file name: use letters, digits and . _ + - (at most " +
                std::to_string(kMaxPairNameBytes) + " of them; not \".\" or \"..\").");
  if (const auto seen = lineOfName_.find(p.name); seen != lineOfName_.end())
    return fail("the pair name \"" + p.name + "\" is given already on line " +
                std::to_string(seen->second) + ".");
  p.primer1 = std::string(f[1]);
  p.primer2 = std::string(f[2]);
  if (std::string problem = primerLetterProblem("primer 1", p.primer1); !problem.empty())
    return fail(problem);
  if (std::string problem = primerLetterProblem("primer 2", p.primer2); !problem.empty())
    return fail(problem);
  p.minProduct = settings_.minProduct;
  p.maxProduct = settings_.maxProduct;
  if (f.size() == 5) {
    // In the dialog's order: Max Product before Min Product.
    std::string problem;
    if (!readBound(f[4], "maxProduct", p.maxProduct, problem) ||
        !readBound(f[3], "minProduct", p.minProduct, problem))
      return fail(problem);
  }
  // The name is recorded before the move below empties p. Only a line that passed every check gets
  // here, so a refused one leaves neither a name nor a pair.
  lineOfName_.emplace(p.name, lineNumber_);
  pairs_.push_back(std::move(p));
  return true;
}

bool PanelReader::finish(std::vector<PrimerPair>& pairs, std::string& error) {
  if (pairs_.empty()) {
    error = "the panel holds no pair.";
    return false;
  }
  // The caller's vector is replaced only on success; a refusal leaves it as it was.
  pairs = std::move(pairs_);
  return true;
}

bool parsePanel(std::string_view text, const RunSettings& settings, std::vector<PrimerPair>& pairs,
                std::string& error, std::size_t maxLineBytes) {
  PanelReader reader(settings, maxLineBytes);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (!reader.line(text.substr(at, end - at), error)) return false;
    // Steps over the line feed. Text that ends in one yields no extra empty line, and a last line
    // without one is still read.
    at = end + 1;
  }
  return reader.finish(pairs, error);
}

bool readPanel(const std::string& path, const RunSettings& settings,
               std::vector<PrimerPair>& pairs, std::string& error, std::size_t maxLineBytes) {
  const bool standardInput = path == "-";
  const std::string named = "\"" + path + "\"";
  auto failed = [&](int err) {
    error = "cannot read the panel " + named + ": " + std::strerror(err) + ".";
    return false;
  };
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  // Closes the descriptor on every return path, but leaves standard input open for the process.
  struct Closer {
    int fd;
    bool own;
    ~Closer() {
      if (own) ::close(fd);
    }
  } closer{fd, !standardInput};
  PanelReader reader(settings, maxLineBytes);
  // The line under way is held up to the bound and one byte more: an endless
  // line (/dev/zero) ends the reading there.
  std::string line;
  std::vector<char> buf(1 << 16);
  auto refused = [&] {
    error = "panel " + named + ", " + error;
    return false;
  };
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A read interrupted by a signal has delivered nothing and is simply tried again.
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, nl);
      // Appends no more than brings the line to maxLineBytes + 1, enough for the reader to see it
      // is too long. With a bound of 10 and 8 bytes held, at most 3 more are taken. The
      // subtraction cannot wrap, because a line past the bound is refused before the next append.
      line.append(piece.substr(0, std::min(piece.size(), maxLineBytes + 1 - line.size())));
      if (nl == std::string_view::npos) {
        chunk = {};
        // Without a line feed the line stays held for the next block, unless it is already over
        // the bound; the reader then refuses it on length alone.
        if (line.size() > maxLineBytes && !reader.line(line, error)) return refused();
        break;
      }
      if (!reader.line(line, error)) return refused();
      line.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  // The last line may lack a line feed; it is still waiting here when the input ends.
  if (!line.empty() && !reader.line(line, error)) return refused();
  if (!reader.finish(pairs, error)) return refused();
  return true;
}
