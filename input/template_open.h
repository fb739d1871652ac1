// Opening a template file: the one place that does it, for the whole-file
// reading (input/template_reader.h), the record reader of the dialog
// (input/template_stream.h) and the streamed run (input/piece_reader.h).
//
// It opens the file (or standard input), examines it, refuses a folder,
// looks at its first bytes, recognises what they hold (plain text, a
// compressed file we read, or one we refuse),
// applies the 2 GiB rule, and gives the text: either at offsets of the
// descriptor (a regular plain file, read in pieces at once) or as a stream
// of bytes (decompressed where the file is compressed).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "input/byte_source.h"
#include "input/decompress.h"

// The path that stands for standard input (the command line's "-"; the
// file choosers only give absolute paths).
inline constexpr char kStandardInputPath[] = "-";

// The size of the regular file at path; nothing for standard input, a
// stream, a device or a path that cannot be looked at.
std::optional<std::uint64_t> regularFileSize(const std::string& path);

// How the templates of a file are formed.
//
// Whole file: the file is one template (the 2 GiB cap per file holds).
//
// Each record: a record starts at each line that begins with ">" and ends
// where the next one starts; each record is parsed as if its bytes, from its
// ">" line up to the next ">" line, were a file of their own, except that a
// carriage return alone ends a line as a line feed does (a header line ends
// at its first line end). A leading UTF-8 byte-order mark and blank lines
// before the first ">" are skipped. A FASTQ file gives each read as a
// record: its name the text after "@", its sequence lines only. Any other
// file is one
// template, exactly as the whole-file reading gives it. Files of any size
// are read, as they stream (compressed ones inflated on the way); a single
// record of 2 GiB or more is refused.
enum class TemplateSplit { WholeFile, EachRecord };

// How a file's text is split and cleaned: records at each line that begins
// with ">", the reads of a FASTQ file, one template with a header line, one
// template without (digits and blanks dropped too).
enum class Layout { Records, Fastq, Header, Bare };

// The message of a template file that cannot be read: "Cannot read template
// file \"PATH\": WHAT." (or, for "-", "Cannot read the template from
// standard input: WHAT."), with strerror(err) in brackets when err is set.
std::string templateReadMessage(const std::string& path, const std::string& what, int err = 0);
// Why a whole-file template is refused for its size (without the file name).
std::string wholeTooLargeWhat(bool compressed);
// The message of a record that is too large: names the file, the record's
// number (from 1) in the file and its name.
std::string recordTooLargeMessage(const std::string& path, std::uint64_t recordNumber,
                                  const std::string& name);

// Opens a template file to read it ("-": a duplicate of standard input) and
// examines it into st: the descriptor, which the caller closes, or -1 with
// error naming the file and the reason when it cannot be opened or examined
// or is a folder.
int openTemplateFile(const std::string& path, struct stat& st, std::string& error);

// What reading the template file would refuse before reading, checked
// without reading: a file that does not exist or may not be opened, a
// folder, a file of 2 GiB or more (when sizeCapped: a file read whole as one
// template); with the reading's messages. Standard input, pipes (FIFOs) and
// devices are not opened here (that could take what they hold). True when
// none applies.
bool checkTemplate(const std::string& path, std::string& error, bool sizeCapped = true);

// How many first bytes of the text the opener looks at (the layout, an
// archive's header, a FASTQ record).
inline constexpr std::size_t kHeadBytes = 64u << 10;

// An open template file. Closed when it goes.
struct TemplateFile {
  std::string path;
  int fd = -1;
  bool regular = false;
  std::uint64_t size = 0;  // of a regular file, as stored; 0 otherwise
  Compression kind = Compression::None;
  Layout layout = Layout::Bare;
  // Where the first record's ">" (or "@") lies in the text, after a
  // byte-order mark and blank lines (Records and Fastq only).
  std::size_t firstRecord = 0;
  // The first bytes of the text (up to kHeadBytes; all of it when shorter).
  std::string head;
  // The text as a stream, from its first byte; null for a regular plain
  // file, whose text is read at offsets of fd.
  std::unique_ptr<ByteSource> text;

  TemplateFile() = default;
  ~TemplateFile();
  TemplateFile(const TemplateFile&) = delete;
  TemplateFile& operator=(const TemplateFile&) = delete;
  void close();
  // The bytes taken from the file so far, as stored (a stream's).
  std::uint64_t storedBytesRead() const;
};

// Opens the template file at path for the given split into file. False
// with a message naming the file when it cannot be opened or examined, is a
// folder, is too large for the split, is an archive (zip, tar, plain or
// compressed, 7z, rar, ...), a compressed file of a kind not read (lz4,
// lzma, ...) or another binary format (unreadableReason), holds compressed
// data twice, or is FASTQ read whole; file is then closed.
bool openTemplate(const std::string& path, TemplateSplit split, TemplateFile& file,
                  std::string& error);

// What the first bytes of a file's text show, for the given split: the
// layout and where the first record starts (see TemplateFile). Only the
// first kHeadBytes are looked at: a file whose first kHeadBytes are blank
// lines is one template.
Layout layoutOf(std::string_view head, TemplateSplit split, std::size_t& firstRecord);
// Whether head, from `at`, starts like a FASTQ file: a line that begins
// with "@", sequence lines, a line that begins with "+".
bool looksLikeFastq(std::string_view head, std::size_t at = 0);
