// Cleaning the bytes of a whole template file into a TemplateRecord (both
// layouts): the header split of the record splitter (input/record_split.h),
// then the sequence upper-cased without its line ends (and, without a
// header, without digits and blanks).
//
// A file whose first byte is ">" has a header line: the name is the text up
// to the first line feed (without carriage returns), and the sequence part
// starts at that line feed; without a line feed, the name is empty and
// nothing is removed. Any other file (an empty one too) is bare and named
// "Template_01".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pipeline/task_pool.h"
#include "input/template_record.h"

// The vector blocks the cleaning works in: the widest this processor has
// (64 bytes with AVX-512 VBMI2, 32 with AVX2), 32 bytes where it has AVX2,
// or 16 bytes (SSE2) as on processors without either. All give the same
// bytes; the choice is there for the tests.
enum class CleaningBlocks { Widest, Avx2, Sse2 };

// The cleaning of a template's sequence part: copies in[0, n) to out,
// upper-cased, without the line ends (and, for a file without a header,
// without digits and blanks). out may be in itself or lie before it.
// Returns the bytes written.
std::size_t cleanTemplateBytes(const char* in, std::size_t n, char* out, bool bare,
                               CleaningBlocks blocks = CleaningBlocks::Widest);
// The same into a buffer of its own that has room for exactly the `kept`
// bytes that countTemplateBytes gives (nothing beyond is written, so the
// bytes around may be written by others meanwhile).
std::size_t cleanTemplateBytesInto(const char* in, std::size_t n, char* out, std::size_t kept,
                                   bool bare, CleaningBlocks blocks = CleaningBlocks::Widest);
// How many bytes cleanTemplateBytes keeps of in[0, n), without writing them.
std::size_t countTemplateBytes(const char* in, std::size_t n, bool bare,
                               CleaningBlocks blocks = CleaningBlocks::Widest);

// In place, or from bytes that stay where they are (a mapped file).
void parseTemplate(std::string bytes, TemplateRecord& record);
void parseTemplate(std::string_view bytes, TemplateRecord& record);

// The cleaning of parseTemplate in chunks of chunkBytes raw bytes on the
// pool: each chunk is scanned, then cleaned into its place in the sequence
// (the kept byte counts give each one's offset). The record is exactly the
// one of parseTemplate(bytes, record).
inline constexpr std::size_t kCleanChunkBytes = 4u << 20;
void parseTemplate(std::string bytes, TemplateRecord& record, TaskPool& pool,
                   std::size_t chunkBytes = kCleanChunkBytes);

// The same on data[0, n), which is overwritten. ready, when not null, is a
// buffer of at least n bytes made beforehand (on another thread, while the
// file was read); it becomes the sequence.
void parseTemplateInChunks(char* data, std::size_t n, TemplateRecord& record, TaskPool& pool,
                           std::size_t chunkBytes, std::string* ready = nullptr);
