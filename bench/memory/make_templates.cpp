// Writes synthetic template files for the memory benchmark: random A, C, G, T
// under a ">" header, in lines of 80 bases. Same seed, same files.
//
//   tavo_make_templates FOLDER COUNT BASES [SEED]
//     writes FOLDER/template_001.fa .. FOLDER/template_COUNT.fa, one record each;
//   tavo_make_templates --records FILE COUNT BASES [SEED]
//     writes COUNT records of BASES bases each into the one FILE.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

// Random bases into `line`, up to n of them, from the generator's bits.
struct Bases {
  std::mt19937_64 rng;
  std::uint64_t bits = 0;
  int left = 0;
  void append(std::string& line, long long n) {
    for (long long i = 0; i < n; ++i) {
      if (left == 0) {
        bits = rng();
        left = 32;
      }
      line.push_back("ACGT"[bits & 3]);
      bits >>= 2;
      --left;
    }
  }
};

int writeRecords(const char* path, long count, long long bases, unsigned long seed) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::perror(path);
    return 1;
  }
  Bases gen{std::mt19937_64(seed)};
  std::string line;
  for (long r = 1; r <= count; ++r) {
    line.clear();
    char name[48];
    std::snprintf(name, sizeof name, ">record_%08ld\n", r);
    line += name;
    for (long long done = 0; done < bases; done += 80) {
      gen.append(line, bases - done < 80 ? bases - done : 80);
      line.push_back('\n');
    }
    std::fwrite(line.data(), 1, line.size(), f);
  }
  if (std::fclose(f) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--records") {
    const long count = std::strtol(argv[3], nullptr, 10);
    const long long bases = std::strtoll(argv[4], nullptr, 10);
    if (count < 1 || bases < 0) {
      std::fprintf(stderr, "COUNT must be at least 1 and BASES not negative\n");
      return 2;
    }
    return writeRecords(argv[2], count, bases, argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 1);
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FOLDER COUNT BASES [SEED]\n       %s --records FILE COUNT BASES [SEED]\n",
                 argv[0], argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const long long bases = std::strtoll(argv[3], nullptr, 10);
  const unsigned long seed = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1;
  if (count < 1 || bases < 0) {
    std::fprintf(stderr, "COUNT must be at least 1 and BASES not negative\n");
    return 2;
  }
  std::mt19937_64 rng(seed);
  std::string line;
  for (long t = 1; t <= count; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "/template_%03ld.fa", t);
    const std::string path = folder + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::perror(path.c_str());
      return 1;
    }
    std::fprintf(f, ">random_%03ld length %lld\n", t, bases);
    std::uint64_t bits = 0;
    int left = 0;
    for (long long done = 0; done < bases;) {
      const long long n = bases - done < 80 ? bases - done : 80;
      line.clear();
      for (long long i = 0; i < n; ++i) {
        if (left == 0) {
          bits = rng();
          left = 32;
        }
        line.push_back("ACGT"[bits & 3]);
        bits >>= 2;
        --left;
      }
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), f);
      done += n;
    }
    if (std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
