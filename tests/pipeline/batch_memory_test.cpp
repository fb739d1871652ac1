// The streamed run's memory over many short records: each costs its bytes
// and a small fixed part (records of 10 bp once took 2 MB each), so a
// file of them is run in a few megabytes whatever the threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "pipeline/batch_run.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::spit;

// VmHWM of /proc/self/status in kB, after the peak was reset (or 0).
long peakKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}
bool resetPeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

class BatchMemory : public testfiles::ScratchDir {};

TEST_F(BatchMemory, ShortRecordsCostTheirBytes) {
  // AddressSanitizer's red zones and quarantine are most of what a short
  // record would cost there.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the peak of a run is not its own under AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the peak of a run is not its own under AddressSanitizer";
#endif
#endif
  std::mt19937 rng(5);
  std::string text;
  const int records = 3000;
  for (int i = 0; i < records; ++i) {
    text += ">r" + std::to_string(i) + "\n";
    for (int k = 0; k < 10; ++k) text.push_back("ACGT"[rng() % 4]);
    text += "\n";
  }
  // One record that the pair finds, among them.
  text += ">target\nGATGAGTTCGTGTCCGTACAACTGGAAAACCCCGGGGTTTTGGCGCTGTGGCTGATTTCGATAACC\n";
  const std::string path = (dir / "short.fa").string();
  spit(path, text);
  RunSettings settings;
  settings.templatePaths = {path};
  settings.templateCount = 1;
  settings.upThreshold = settings.downThreshold = 0.9;
  settings.paThreshold = 0.8;
  const std::vector<PrimerPair> pairs = {
      {"lam", "GATGAGTTCGTGTCCGTACAACTGG", "GGTTATCGAAATCAGCCACAGCGCC", 10, 3200}};
  for (unsigned threads : {1u, 6u}) {
    SCOPED_TRACE(threads);
    BatchOptions options;
    options.split = TemplateSplit::EachRecord;
    options.threads = threads;
    if (!resetPeak()) GTEST_SKIP() << "the peak resident size cannot be reset here";
    const long before = peakKb();
    BatchResult result;
    std::string error;
    ASSERT_EQ(runBatch(settings, pairs, options, result, error), BatchOutcome::Done) << error;
    const long grown = peakKb() - before;
    EXPECT_EQ(result.templates.size(), static_cast<std::size_t>(records + 1));
    EXPECT_EQ(result.pairs[0].products.count(), 1);
    // A few hundred bytes a record at most, not pages or huge pages.
    EXPECT_LT(grown, 16 * 1024) << grown << " kB for " << records << " records";
  }
}

}  // namespace
