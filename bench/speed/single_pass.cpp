// The floor for any tool that reads a template: one pass over the file in
// 1 MiB blocks, counting one letter.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: single_pass FILE\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  static char buf[1 << 20];
  long long count = 0;
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    for (std::size_t i = 0; i < n; ++i) count += buf[i] == 'A';
  std::fclose(f);
  std::printf("%lld\n", count);
  return 0;
}
