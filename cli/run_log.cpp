/*
 * Gathers what a run was and did, and puts it out as one tab-separated log when write() is called.
 * The constructor fixes the command line, the folder and the start time; the setters in the header
 * add files, counts and an error. write() only reads these members, so whatever is set after it
 * does not reach the log it wrote.
 */
#include "cli/run_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "input/template_open.h"
#include "output/atomic_write.h"
#include "output/text_escape.h"

#ifndef TAVO_VERSION
#error "TAVO_VERSION names the version of --version (cli/CMakeLists.txt)"
#endif

namespace {

std::string isoTime(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string workingFolder() {
  // ERANGE means the path did not fit, so the buffer grows fourfold, from 4096 to 1048576 bytes in
  // five tries. Another error ends the search and its reason stands in for the folder.
  for (std::size_t room = 4096; room <= (std::size_t(1) << 20); room *= 4) {
    std::unique_ptr<char[]> buf(new char[room]);
    if (::getcwd(buf.get(), room)) return buf.get();
    if (errno != ERANGE) return std::string("(unknown: ") + std::strerror(errno) + ")";
  }
  return "(unknown)";
}

// "the template" is a template in the log.
std::string kindOf(const std::string& what) {
  return what.rfind("the ", 0) == 0 ? what.substr(4) : what;
}

// The size of a regular file, "-" for anything else (standard input or
// output, a pipe, a file not written).
std::string sizeOf(const std::string& path) {
  const std::optional<std::uint64_t> size = regularFileSize(path);
  return size ? std::to_string(*size) : "-";
}

}  // namespace

std::string shellQuoted(const std::string& word) {
  static constexpr char kPlain[] = "%+,-./:=@_";
  bool plain = !word.empty(), control = false;
  for (const char c : word) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) control = true;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          std::strchr(kPlain, c)))
      plain = false;
  }
  if (plain) return word;
  // Within single quotes only the quote itself is special to a shell, so it closes the string,
  // follows escaped and opens it again: it's becomes 'it'\''s'.
  if (!control) {
    std::string q = "'";
    for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  // $'...' keeps the log's command on one line: the control characters as
  // escapes that the shell turns back into them.
  std::string q = "$'";
  for (const char c : word) {
    // In this form the backslash is special too, so both it and the quote get a backslash here.
    if (c == '\'' || c == '\\') q += '\\';
    q += c == '\'' || c == '\\' ? std::string(1, c) : escapeControls(std::string_view(&c, 1));
  }
  return q + "'";
}

RunLog::RunLog(std::string path, const std::vector<std::string>& args)
    : path_(std::move(path)), folder_(workingFolder()), started_(std::time(nullptr)) {
  command_ = "tavo-cli run";
  for (const std::string& a : args) command_ += " " + shellQuoted(a);
}

bool RunLog::write(int status, std::string& error) const {
  const std::string ended = isoTime(std::time(nullptr));
  auto produce = [&](OutputSink& out) {
    auto line = [&](std::initializer_list<std::string> fields) {
      bool first = true;
      for (const std::string& f : fields) {
        if (!first) out.put("\t");
        // A tab or line feed in a path would otherwise split the field or the line.
        out.put(escapeControls(f));
        first = false;
      }
      out.put("\n");
    };
    line({"program", std::string("tavo-cli ") + TAVO_VERSION});
    out.put("command\t" + command_ + "\n");  // quoted, one line already
    line({"folder", folder_});
    line({"started", isoTime(started_)});
    line({"ended", ended});
    for (const RunFile& f : inputs_) line({"input", kindOf(f.what), f.path, sizeOf(f.path)});
    // Before the outputs are written, a file at that path could be an earlier run's, so its size
    // is not given.
    for (const RunFile& f : outputs_)
      line({"output", kindOf(f.what), f.path,
            written_ && f.path != kStandardOutputPath ? sizeOf(f.path) : "-"});
    std::uint64_t files = 0;
    // The comparison adds 1 for an input labelled exactly "the template" and 0 for others, so this
    // must see the label before kindOf shortens it.
    for (const RunFile& f : inputs_) files += f.what == "the template";
    if (!products_.empty() || records_ > 0)
      line({"templates", std::to_string(files), std::to_string(records_)});
    for (const auto& [pair, count] : products_) line({"products", pair, std::to_string(count)});
    if (!error_.empty()) line({"error", error_});
    line({"status", std::to_string(status)});
  };
  WriteFailure failure;
  if (writeFileAtomically(isFile() ? path_ : std::string("/dev/stderr"), produce, failure))
    return true;
  error = "Cannot write the run log \"" + escapeControls(path_) + "\": " + failure.text() + ".";
  return false;
}
