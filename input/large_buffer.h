// Memory for the bytes of a large template, asked for in huge pages where
// the system offers them: filling a fresh buffer otherwise costs one page
// fault per 4 KiB.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// A string of n bytes (zero-filled, as strings are).
std::string largeBuffer(std::size_t n);
// n bytes that are all about to be written, not zeroed first (the writers
// fault the pages in).
std::unique_ptr<char[]> rawBuffer(std::size_t n);
