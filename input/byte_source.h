// Sources of bytes read in order: a file, memory, and (input/decompress.h) the
// text a compressed source holds. Nothing here limits the total size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class ByteSource {
 public:
  // name: the file the bytes come from, as the user gave it; it goes into
  // message().
  explicit ByteSource(std::string name) : name_(std::move(name)) {}
  virtual ~ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Reads up to n bytes into buf. Returns how many were read: 0 only at the
  // end of the data or when reading failed (then failed() is true). After
  // the end or a failure every further call returns 0.
  std::size_t read(char* buf, std::size_t n);

  bool failed() const { return !reason_.empty(); }
  const std::string& name() const { return name_; }
  // Why reading failed, without the file's name ("the compressed data is
  // corrupt (...)"); empty while nothing failed.
  const std::string& reason() const { return reason_; }
  // The file's name and the reason: "NAME: REASON".
  std::string message() const { return name_ + ": " + reason_; }

 protected:
  // Reads at least one byte unless at the end or on failure; n > 0.
  virtual std::size_t readSome(char* buf, std::size_t n) = 0;
  // Records the failure; returns 0 for `return fail(...)` in readSome.
  std::size_t fail(std::string reason);

 private:
  std::string name_;
  std::string reason_;
  bool ended_ = false;
};

// Reads from an open file descriptor (not closed by the source).
std::unique_ptr<ByteSource> fileSource(int fd, std::string name);
// Reads the bytes of a buffer that outlives the source.
std::unique_ptr<ByteSource> memorySource(std::string_view bytes, std::string name);
// Gives `first` and then the rest of `rest` (bytes already taken from it).
std::unique_ptr<ByteSource> prefixedSource(std::string first, std::unique_ptr<ByteSource> rest);

// Takes up to n bytes from the source into out (replacing its content):
// fewer only at the end of the data or on failure.
std::size_t readUpTo(ByteSource& source, std::size_t n, std::string& out);

// Reads the source to its end into out. out's size on entry is the room to
// start with (a good guess of the total saves copies); it grows as needed
// but never past `limit` bytes. Data of `limit` bytes or more is refused:
// returns false with tooLarge set. A failure of the source returns false
// with tooLarge clear (the source tells why). out is emptied on failure.
bool readAll(ByteSource& source, std::uint64_t limit, std::string& out, bool& tooLarge);
