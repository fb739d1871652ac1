// Reading a template sequence file into a TemplateRecord.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct TemplateRecord {
  std::string sequence;  // cleaned, upper case
  std::string name;      // header text, or "Template_01" without a header
  std::int32_t length = 0;
};

// Files this large do not fit the record's 32-bit length and are refused
// before they are read; so is compressed data that decompresses to this size.
inline constexpr std::uint64_t kMaxTemplateFileBytes = 0x80000000ull;  // 2 GiB

// Cleans the bytes of a whole template file into the record (both layouts):
// in place, or from bytes that stay where they are (a mapped file).
void parseTemplate(std::string bytes, TemplateRecord& record);
void parseTemplate(std::string_view bytes, TemplateRecord& record);

// Runs task(0) .. task(count - 1), at once on several threads where it
// can, and returns when all have run. Lets the reading of a large template
// (the file's bytes and their cleaning) use more than one processor.
class TaskPool {
 public:
  virtual ~TaskPool() = default;
  virtual void runTasks(std::size_t count, const std::function<void(std::size_t)>& task) = 0;
};

// A TaskPool that starts its threads for each call (a call's work is many
// milliseconds, a thread's start some microseconds).
class ThreadTasks : public TaskPool {
 public:
  explicit ThreadTasks(unsigned threads) : threads_(threads ? threads : 1) {}
  void runTasks(std::size_t count, const std::function<void(std::size_t)>& task) override;

 private:
  unsigned threads_;
};

// The cleaning of parseTemplate in chunks of chunkBytes raw bytes on the
// pool: each chunk is cleaned in place, then the chunks are joined at the
// offsets their kept byte counts add up to. The record is exactly the one of
// parseTemplate(bytes, record).
inline constexpr std::size_t kCleanChunkBytes = 4u << 20;
void parseTemplate(std::string bytes, TemplateRecord& record, TaskPool& pool,
                   std::size_t chunkBytes = kCleanChunkBytes);

// The path that stands for standard input (the command line's "-"; the
// file choosers only give absolute paths).
inline constexpr char kStandardInputPath[] = "-";

// Reads the file whole and parses it. A file compressed with gzip, xz,
// bzip2 or zstd (recognised by its first bytes, not its name) is
// decompressed first and its text parsed. On failure (also a corrupt or
// truncated compressed file, a zip archive, data compressed twice) returns
// false and sets error to a message that names the file and the reason;
// record is untouched.
// With a pool, a large regular file is read in pieces at once and cleaned
// in chunks on it; the record is the same.
bool readTemplate(const std::string& path, TemplateRecord& record, std::string& error,
                  TaskPool* pool = nullptr);
