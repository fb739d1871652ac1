// The decompression alone: a file through the streaming decompressors in
// 1 MiB reads, to nowhere; prints the byte count. --zlib inflates gzip with
// zlib instead of the fast inflater.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "input/decompress.h"

int main(int argc, char** argv) {
  const bool zlib = argc == 3 && std::strcmp(argv[1], "--zlib") == 0;
  if (argc != 2 + zlib) {
    std::fprintf(stderr, "usage: unpack [--zlib] FILE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  Compression kind;
  const auto text = openDecompressed(fileSource(fd, path), kind,
                                     zlib ? GzipInflater::Zlib : GzipInflater::Best);
  static char buf[1 << 20];
  unsigned long long total = 0;
  while (const std::size_t got = text->read(buf, sizeof buf)) total += got;
  ::close(fd);
  if (text->failed()) {
    std::fprintf(stderr, "%s\n", text->message().c_str());
    return 1;
  }
  std::printf("%llu\n", total);
  return 0;
}
