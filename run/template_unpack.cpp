/*
 * Passes gzip detection and decompression on to run/gzip_input.h, refusing output that reaches
 * kMaxTemplateFileBytes.
 */
#include "run/template_unpack.h"

#include "run/gzip_input.h"
#include "run/template_record.h"

bool looksPacked(std::string_view bytes) { return looksLikeGzip(bytes); }

bool unpackTemplate(std::string_view packed, std::string& plain, std::string& what) {
  return inflateGzip(packed, kMaxTemplateFileBytes, plain, what);
}
