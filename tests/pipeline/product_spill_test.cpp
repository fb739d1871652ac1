// The bytes a streamed run keeps for its products once the templates are
// dropped: from memory or from the spill file, every output is byte for byte
// the same; a spill that cannot be written fails the run with its message;
// no spill file is ever seen in its folder, after success, failure or a
// signal. And the outputs' writing is held by the memory watch.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/alphabet.h"
#include "output/output_formats.h"
#include "output/run_outputs.h"
#include "pipeline/batch_run.h"
#include "pipeline/memory_watch.h"
#include "pipeline/task_pool.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using testfiles::slurp;
using testfiles::spit;

const std::vector<PrimerPair> kPairs = {
    {"lam", "GATGAGTTCGTGTCCGTACAACTGG", "GGTTATCGAAATCAGCCACAGCGCC", 200, 3200},
    {"other", "AGAGTTTGATCMTGGCTCAG", "GGTTACCTTGTTACGACTT", 100, 1500},
};

// The primer's site with up to three bases changed, so that the scores vary.
std::string mutated(std::mt19937& rng, std::string site) {
  for (unsigned k = rng() % 4; k > 0; --k) site[rng() % site.size()] = "ACGT"[rng() % 4];
  for (char& c : site)
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T') c = 'A';  // a degenerate code made plain
  return site;
}

// Records of random bases with the pairs' sites planted in clusters (many
// products overlap, as at low thresholds), one record without any, and
// sites at a record's two ends.
std::string plantedFile(std::mt19937& rng) {
  std::string text;
  for (int r = 0; r < 9; ++r) {
    std::string seq(4000 + rng() % 9000, 'A');
    for (char& c : seq) c = "ACGT"[rng() % 4];
    if (r != 4) {
      for (const PrimerPair& p : kPairs) {
        const std::string up = p.primer1, down = reverseComplement(p.primer2);
        for (int k = 0; k < 8; ++k) {
          const std::size_t at = rng() % (seq.size() - up.size());
          seq.replace(at, up.size(), mutated(rng, up));
          const std::size_t to = std::min(seq.size() - down.size(), at + 150 + rng() % 1400);
          seq.replace(to, down.size(), mutated(rng, down));
        }
      }
      if (r == 2) {
        seq.replace(0, kPairs[0].primer1.size(), kPairs[0].primer1);
        const std::string down = reverseComplement(kPairs[0].primer2);
        seq.replace(seq.size() - down.size(), down.size(), down);
      }
    }
    text += ">record " + std::to_string(r + 1) + "\n";
    for (std::size_t i = 0; i < seq.size(); i += 70) text += seq.substr(i, 70) + "\n";
  }
  return text;
}

class ProductSpill : public testfiles::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    std::mt19937 rng(19);
    spillDir = dir / "spill";
    fs::create_directories(spillDir);
    const fs::path file = dir / "records.fa";
    spit(file, plantedFile(rng));
    settings.upThreshold = 0.75;
    settings.downThreshold = 0.75;
    settings.paThreshold = 0.6;
    settings.templatePaths = {file.string()};
    settings.templateCount = 1;
  }

  BatchOutcome run(BatchResult& result, std::uint64_t memoryBytes, unsigned threads, std::string& error,
                   std::function<void(std::int32_t)> templateDone = {}) {
    BatchOptions options;
    options.split = TemplateSplit::EachRecord;
    options.threads = threads;
    options.spillMemoryBytes = memoryBytes;
    options.spillFolders = {spillDir.string()};
    options.templateDone = std::move(templateDone);
    return runBatch(settings, kPairs, options, result, error);
  }

  // Every output of the run: each pair's result file, then each table of
  // all pairs.
  static std::string outputs(const BatchResult& result, std::size_t& products) {
    std::vector<RunResult> results;
    for (std::size_t i = 0; i < result.pairs.size(); ++i) results.push_back(result.result(i));
    std::vector<NamedResult> named;
    for (std::size_t i = 0; i < results.size(); ++i) named.push_back({result.pairs[i].name, results[i]});
    std::string text;
    OutputSink out(&text);
    products = 0;
    for (const NamedResult& n : named) {
      resultFileFormat().format(std::span<const NamedResult>(&n, 1), out, nullptr);
      products += static_cast<std::size_t>(n.result.products.count());
    }
    for (const OutputFormat& f : outputFormats())
      if (f.scope == OutputScope::AllPairs) f.format(named, out, nullptr);
    return text;
  }

  // In a child: the run with every stretch to the spill under a file size
  // limit whose signal is ignored, so that the spill's write fails (EFBIG)
  // as on a full disk; exit status 0 when the run failed and kept nothing.
  void runUnderSizeLimit() {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    BatchResult result;
    std::string error;
    const BatchOutcome outcome = run(result, 0, 3, error);
    std::fprintf(stderr, "%s\n", error.c_str());
    std::_Exit(outcome == BatchOutcome::Failed && result.pairs.empty() ? 0 : 1);
  }

  // In a child: the run ended by the signal, raised once the spill holds
  // the first templates or (limit) by a file size limit at its default.
  void runUntilSignal(int signal, bool limit) {
    if (limit) {
      const rlimit small{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
    BatchResult result;
    std::string error;
    run(result, 0, 2, error, [&](std::int32_t number) {
      if (number == 3 && result.sequences.spilledBytes() > 0) ::raise(signal);
    });
    std::_Exit(3);
  }

  std::vector<std::string> spillListing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(spillDir)) names.push_back(e.path().filename().string());
    return names;
  }

  RunSettings settings;
  fs::path spillDir;
};

TEST_F(ProductSpill, OutputsAreTheSameFromMemoryAndFromTheSpill) {
  BatchResult expected;
  std::string error;
  ASSERT_EQ(run(expected, ProductSequences::kDefaultMemoryBytes, 1, error), BatchOutcome::Done) << error;
  std::size_t products = 0;
  const std::string want = outputs(expected, products);
  EXPECT_GT(products, 500u);  // the planted sites pair, overlapping
  EXPECT_EQ(expected.sequences.spilledBytes(), 0u);
  const std::uint64_t kept = expected.sequences.memoryBytes();
  // The bytes kept are the stretches the products lie in, never more than
  // the templates themselves.
  std::uint64_t templates = 0;
  for (const TemplateRecord& t : expected.templates) templates += static_cast<std::uint64_t>(t.length);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, templates);

  struct Case {
    const char* what;
    std::uint64_t memoryBytes;
    unsigned threads;
  } cases[] = {
      {"all in the spill, one thread", 0, 1},
      {"all in the spill, threads", 0, 6},
      {"part in memory, part in the spill", kept / 3, 3},
      {"all in memory, threads", ProductSequences::kDefaultMemoryBytes, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BatchResult got;
    ASSERT_EQ(run(got, c.memoryBytes, c.threads, error), BatchOutcome::Done) << error;
    EXPECT_LE(got.sequences.memoryBytes(), c.memoryBytes);
    EXPECT_EQ(got.sequences.memoryBytes() + got.sequences.spilledBytes(), kept);
    if (c.memoryBytes < kept) {
      EXPECT_GT(got.sequences.spilledBytes(), 0u);
    }
    // The spill has no name in its folder while it is in use.
    EXPECT_TRUE(spillListing().empty());
    std::size_t n = 0;
    EXPECT_EQ(outputs(got, n), want);
  }
  EXPECT_TRUE(spillListing().empty());
}

// A table of all pairs written on the pool's threads (blocks of pairs
// formatted at once, written in order) holds the bytes of the formatter run
// once over every pair, from memory and from the spill: 40 pairs (the two
// repeated) make more blocks than are formatted at once. So does one of
// few bytes, which the pool leaves to the writing thread.
TEST_F(ProductSpill, TablesWrittenOnThreadsAreTheFormattersBytes) {
  for (std::uint64_t memoryBytes : {ProductSequences::kDefaultMemoryBytes, std::uint64_t{0}}) {
    SCOPED_TRACE(memoryBytes ? "in memory" : "from the spill");
    BatchResult result;
    std::string error;
    ASSERT_EQ(run(result, memoryBytes, 3, error), BatchOutcome::Done) << error;
    std::vector<RunResult> results;
    for (std::size_t i = 0; i < result.pairs.size(); ++i) results.push_back(result.result(i));
    std::vector<NamedResult> named;
    for (int k = 0; k < 20; ++k)
      for (std::size_t i = 0; i < results.size(); ++i) named.push_back({result.pairs[i].name, results[i]});
    ThreadTasks pool(4);
    for (const OutputFormat& f : outputFormats()) {
      if (f.scope != OutputScope::AllPairs) continue;
      SCOPED_TRACE(f.name);
      std::string want;
      OutputSink all(&want);
      f.format(named, all, nullptr);
      for (const std::uint64_t oneThreadBytes : {std::uint64_t{0}, OutputRequest().oneThreadBytes}) {
        SCOPED_TRACE(oneThreadBytes ? "one thread" : "pool");
        OutputRequest request;
        request.path(f) = (dir / "table").string();
        request.oneThreadBytes = oneThreadBytes;
        std::vector<std::string> reports;
        EXPECT_TRUE(
            writeOutputs(request, named, &pool, [&](const std::string& m) { reports.push_back(m); }));
        EXPECT_TRUE(reports.empty());
        // Compared whole (a diff of megabytes of lines takes minutes).
        const std::string got = testfiles::slurp(dir / "table");
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        std::filesystem::remove(dir / "table");
      }
    }
  }
}

TEST_F(ProductSpill, ASpillThatCannotBeWrittenFailsTheRunWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A file size limit with its signal ignored: the spill's write fails
  // (EFBIG) as on a full disk.
  EXPECT_EXIT(runUnderSizeLimit(),
              ::testing::ExitedWithCode(0),
              "Cannot write the temporary file that holds the products' bases in \".*spill\": "
              "File too large\\.");
  EXPECT_TRUE(spillListing().empty());

  // A folder where no file can be made is passed over for the next.
  BatchResult result;
  std::string error;
  BatchOptions options;
  options.split = TemplateSplit::EachRecord;
  options.spillMemoryBytes = 0;
  options.spillFolders = {(dir / "no such folder").string(), spillDir.string()};
  ASSERT_EQ(runBatch(settings, kPairs, options, result, error), BatchOutcome::Done) << error;
  EXPECT_GT(result.sequences.spilledBytes(), 0u);
  EXPECT_TRUE(spillListing().empty());
}

TEST_F(ProductSpill, NoSpillFileIsLeftAfterASignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    int signal;
    bool limit;  // a file size limit raises it, at its default action
  } cases[] = {
      {"killed once the spill holds a template", SIGKILL, false},
      {"the file size limit's signal", SIGXFSZ, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(runUntilSignal(c.signal, c.limit), ::testing::KilledBySignal(c.signal), "");
    EXPECT_TRUE(spillListing().empty());
  }
}

// The spill cut short under the run (as by a failing disk): every output
// that reads bases from it fails with the spill's message, and the file or
// folder it would have replaced is as it was, with nothing beside it.
TEST_F(ProductSpill, ASpillThatCannotBeReadBackFailsTheWritingWithItsMessage) {
  BatchResult result;
  std::string error;
  ASSERT_EQ(run(result, 0, 2, error), BatchOutcome::Done) << error;
  ASSERT_GT(result.sequences.spilledBytes(), 0u);
  std::vector<RunResult> results;
  for (std::size_t i = 0; i < result.pairs.size(); ++i) results.push_back(result.result(i));
  std::vector<NamedResult> named;
  for (std::size_t i = 0; i < results.size(); ++i) named.push_back({result.pairs[i].name, results[i]});

  // The spill's descriptor is the one open file in its folder.
  int spillFd = -1;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(spillDir.string() + "/", 0) == 0)
      spillFd = std::stoi(e.path().filename().string());
  }
  ASSERT_GE(spillFd, 0);
  ASSERT_EQ(::ftruncate(spillFd, 0), 0);

  const fs::path out = dir / "out";
  struct Case {
    const char* what;
    const char* format;  // an output by its name, or null: a folder of result files
    bool pool;
  } cases[] = {
      {"TSV", "tsv", false},
      {"FASTA", "fasta", false},
      {"alignments", "alignments", false},
      {"result file", "result", false},
      {"a folder of result files on threads", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::create_directories(out / "folder");
    OutputRequest request;
    for (const OutputFormat& f : outputFormats())
      if (c.format && std::string(f.name) == c.format) request.path(f) = (out / "old").string();
    if (c.format) {
      spit(out / "old", "old");
      ASSERT_TRUE(request.any(OutputScope::AllPairs) || request.any(OutputScope::EachPair));
    } else {
      request.outputDir = (out / "folder").string();
      for (const PrimerPair& p : kPairs) spit(out / "folder" / (p.name + ".txt"), "old");
    }
    ThreadTasks pool(4);
    std::vector<std::string> reports;
    EXPECT_FALSE(writeOutputs(request, named, c.pool ? &pool : nullptr,
                              [&](const std::string& m) { reports.push_back(m); }, {}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Cannot read the temporary file that holds the products' bases"),
              std::string::npos)
        << reports[0];
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (!fs::is_directory(e.path())) {
        left.push_back(fs::relative(e.path(), out).string());
        EXPECT_EQ(slurp(e.path()), "old") << e.path();
      }
    std::sort(left.begin(), left.end());
    const std::vector<std::string> kept =
        c.format ? std::vector<std::string>{"old"}
                 : std::vector<std::string>{"folder/lam.txt", "folder/other.txt"};
    EXPECT_EQ(left, kept);
  }
}

// The memory watch's probes: room aplenty at arming, none once the test
// says so, and a process that grows at every reading.
std::atomic<bool> gTight{false};
std::atomic<std::uint64_t> gGrowth{0};
std::uint64_t probedResident() { return (std::uint64_t{100} << 20) + (++gGrowth) * (std::uint64_t{1} << 20); }
std::uint64_t probedAvailable() { return gTight ? 0 : std::uint64_t{64} << 30; }

TEST_F(ProductSpill, OutputsGrowingPastTheRoomEndWithoutAFile) {
  BatchResult result;
  std::string error;
  ASSERT_EQ(run(result, 0, 2, error), BatchOutcome::Done) << error;
  std::vector<RunResult> results;
  for (std::size_t i = 0; i < result.pairs.size(); ++i) results.push_back(result.result(i));
  std::vector<NamedResult> named;
  for (std::size_t i = 0; i < results.size(); ++i) named.push_back({result.pairs[i].name, results[i]});

  struct Reset {
    ~Reset() { memwatch::setProbes({}); }
  } reset;
  memwatch::setProbes({probedAvailable, probedResident, 0});
  const fs::path out = dir / "out";
  fs::create_directories(out);
  struct Case {
    const char* what;
    const char* format;  // a table of all pairs, or null: a folder of result files
    bool pool;
    bool tight;
  } cases[] = {
      {"TSV", "tsv", false, true},
      {"FASTA", "fasta", false, true},
      {"TSV on threads", "tsv", true, true},
      {"a folder of result files on threads", nullptr, true, true},
      {"room to spare", "tsv", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputRequest request;
    for (const OutputFormat& f : outputFormats())
      if (c.format && std::string(f.name) == c.format) request.path(f) = (out / "table").string();
    if (!c.format) request.outputDir = (out / "folder").string();
    ThreadTasks pool(4);
    gTight = false;
    const memwatch::ArmedWatch watch;
    gTight = c.tight;
    std::vector<std::string> reports;
    auto write = [&] {
      return writeOutputs(request, named, c.pool ? &pool : nullptr,
                          [&](const std::string& m) { reports.push_back(m); }, memwatch::checkMemory);
    };
    if (c.tight) {
      EXPECT_THROW(write(), std::bad_alloc);
      // Nothing written, no temporary file left beside the outputs.
      std::vector<std::string> left;
      for (const auto& e : fs::recursive_directory_iterator(out))
        if (!fs::is_directory(e.path())) left.push_back(e.path().string());
      EXPECT_EQ(left, std::vector<std::string>());
    } else {
      EXPECT_TRUE(write());
      EXPECT_TRUE(fs::exists(out / "table"));
      fs::remove(out / "table");
    }
    EXPECT_TRUE(reports.empty());
  }
}

}  // namespace
