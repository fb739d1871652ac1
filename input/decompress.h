// Compressed files read as the bytes they hold, recognised by their first
// bytes (never by their name): gzip, xz, bzip2 and zstd. Streams of the same
// kind in a row are one text. Zip archives and data compressed twice are
// refused with a message that says so.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "input/byte_source.h"

enum class Compression { None, Gzip, Xz, Bzip2, Zstd, Zip };

// How many first bytes compressionOf needs to tell every kind apart.
inline constexpr std::size_t kMagicBytes = 10;

// The kind the first bytes of a file show; None for anything else (also for
// fewer bytes than a kind's magic number).
Compression compressionOf(std::string_view firstBytes);
// "gzip", "xz", "bzip2", "zstd", "zip", or "" for None.
const char* compressionName(Compression kind);

// Which inflater reads gzip: the fast one (ISA-L) where the build has it,
// or zlib. Both give the same bytes and refuse the same damage.
enum class GzipInflater { Best, Zlib };
bool haveFastGzip();

// A source of the decompressed bytes of `compressed`, which holds data of
// the given kind (not None, not Zip). Damage (corrupt or truncated data,
// other data after the last stream) makes it fail with a reason.
std::unique_ptr<ByteSource> decoderFor(Compression kind, std::unique_ptr<ByteSource> compressed,
                                       GzipInflater inflater = GzipInflater::Best);

// What the first bytes of a file's text show when no template can be read
// from them: an archive, a compressed file of a kind not read, or another
// binary format of the field. outer: the compression the bytes came out of
// (None: the file's own bytes). The reason, without the file's name ("it is
// a tar archive; unpack it and give its files"), or "" when none applies.
// A tar archive is recognised by the header of its first member (the first
// 512 bytes); the others by their magic numbers at the start.
std::string unreadableReason(std::string_view head, Compression outer);

// The bytes of `raw` as the text they hold: decompressed when they start
// like a compressed file, unchanged otherwise. The returned source fails at
// its first read for a zip archive ("it is a zip archive; unpack it first")
// and for compressed data that holds compressed data again ("it is
// compressed twice (gzip inside xz)"). kind tells what raw held.
std::unique_ptr<ByteSource> openDecompressed(std::unique_ptr<ByteSource> raw, Compression& kind,
                                             GzipInflater inflater = GzipInflater::Best);
