#include "input/template_header.h"

#include <cstring>

TemplateHeader splitTemplateHeader(const char* data, std::size_t n) {
  TemplateHeader h;
  if (n == 0 || data[0] != '>') {
    h.name = "Template_01";
    h.bare = true;
    return h;
  }
  const void* hit = std::memchr(data, '\n', n);
  if (!hit) return h;  // no line feed: nothing is removed, the name stays empty
  h.body = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
  // The header text between ">" and the line feed, without CR and LF.
  for (std::size_t i = 1; i < h.body; ++i)
    if (data[i] != '\r') h.name.push_back(data[i]);
  return h;
}
