// Helpers and the fixture of the streamed run's tests: random panels,
// sequences with their sites planted, files of records, and the scratch
// folder the runs read from.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "engine/alphabet.h"
#include "pipeline/batch_run.h"
#include "output/result_writer.h"
#include "pipeline/run_procedure.h"
#include "input/template_stream.h"
#include "tests/support/compressors.h"
#include "tests/support/test_files.h"

namespace batchtest {


using testfiles::slurp;
using testfiles::spit;

// The file's records as the defining cut gives them: from each ">" that
// begins a line up to the next; a file that does not begin with ">" is one
// piece.
inline std::vector<std::string> cutRecords(const std::string& bytes) {
  if (bytes.empty() || bytes[0] != '>') return {bytes};
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 1; i < bytes.size(); ++i)
    if (bytes[i] == '>' && bytes[i - 1] == '\n') {
      out.push_back(bytes.substr(start, i - start));
      start = i;
    }
  out.push_back(bytes.substr(start));
  return out;
}

inline std::string randomBases(std::mt19937& rng, std::size_t n) {
  static const char kBases[] = "ACGTACGTACGTacgtNRY";
  std::string s(n, 'A');
  for (char& c : s) c = kBases[rng() % (sizeof kBases - 1)];
  return s;
}

inline std::string randomPrimer(std::mt19937& rng, std::size_t n) {
  static const char kCodes[] = "ACGTACGTACGTACGTACGTACGTRYKMSWN";
  std::string s(n, 'A');
  for (char& c : s) c = kCodes[rng() % (sizeof kCodes - 1)];
  return s;
}

// A primer's site with a few mismatches, as the template would hold it.
inline std::string siteFor(std::mt19937& rng, const std::string& primer) {
  std::string s;
  for (char c : primer) {
    const char base = c == 'A' || c == 'C' || c == 'G' || c == 'T' ? c : "ACGT"[rng() % 4];
    s.push_back(rng() % 12 == 0 ? "ACGT"[rng() % 4] : base);
  }
  return s;
}

// A sequence with the pairs' sites planted in both orientations, close
// enough to pair.
inline std::string plantedSequence(std::mt19937& rng, std::size_t n, const std::vector<PrimerPair>& pairs) {
  std::string seq = randomBases(rng, n);
  if (n < 400) return seq;
  for (int k = 0; k < static_cast<int>(n / 150); ++k) {
    const PrimerPair& p = pairs[rng() % pairs.size()];
    std::string site = siteFor(rng, rng() % 2 ? p.primer1 : p.primer2);
    if (rng() % 2) site = reverseComplement(site);
    seq.replace(rng() % (n - site.size()), site.size(), site);
  }
  return seq;
}

inline std::string inLines(const std::string& seq, std::size_t width, const char* eol) {
  std::string out;
  for (std::size_t at = 0; at < seq.size(); at += width) {
    out += seq.substr(at, width);
    out += eol;
  }
  return out;
}

// A file of records in the shapes that matter: CRLF or LF, empty records, a
// record that is only its header line, a ">" inside a line, a last line
// without a line end.
inline std::string multiRecordFile(std::mt19937& rng, const std::vector<PrimerPair>& pairs, int records) {
  std::string out;
  for (int r = 0; r < records; ++r) {
    const char* eol = rng() % 3 == 0 ? "\r\n" : "\n";
    out += ">rec" + std::to_string(r) + (rng() % 2 ? " some description" : "") + eol;
    switch (rng() % 6) {
      case 0:
        break;  // header only
      case 1:
        out += "AC>GT" + std::string(eol) + inLines(randomBases(rng, 70), 60, eol);
        break;
      default:
        out += inLines(plantedSequence(rng, 200 + rng() % 5000, pairs), 50 + rng() % 40, eol);
    }
  }
  if (rng() % 2 && !out.empty() && out.back() == '\n') {
    out.pop_back();
    if (!out.empty() && out.back() == '\r') out.pop_back();
  }
  return out;
}

class BatchRun : public testfiles::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    StopFlag = 1;
  }

  // The result file of a run of one pair over the given template files, as
  // the run procedure writes it.
  std::string singleRun(const PrimerPair& pair, const std::vector<std::string>& paths) {
    RunSettings s = settings;
    s.primer1 = pair.primer1;
    s.primer2 = pair.primer2;
    s.minProduct = pair.minProduct;
    s.maxProduct = pair.maxProduct;
    s.templatePaths = paths;
    s.templateCount = static_cast<std::int32_t>(paths.size());
    s.resultDataName = "single.txt";
    s.resultDataPath = (dir / "single.txt").string();
    // As the command line drives it: progress only, no events.
    struct Quiet : ProgressSink {
      std::string message;
      void showMessage(const std::string& text) override { message = text; }
      void setLog(const std::string&) override {}
      void setTemplateBar(int) override {}
      void setTotalBar(int) override {}
      void setLabel(const std::string&) override {}
    } quiet;
    EXPECT_TRUE(runPcr(s, RunFrontEnd{quiet})) << quiet.message;
    return slurp(dir / "single.txt");
  }

  // The thresholds the planted panels are searched at, over these files.
  void searchPlanted(const std::vector<std::string>& files) {
    settings.upThreshold = 0.8;
    settings.downThreshold = 0.8;
    settings.paThreshold = 0.65;
    settings.templatePaths = files;
    settings.templateCount = static_cast<std::int32_t>(files.size());
  }

  // The panel over the settings' templates, each record a template, with
  // these options: every pair's result must be that of its separate run
  // over the records cut into files. Adds the products found.
  void expectSeparateRuns(const std::vector<PrimerPair>& pairs, const std::vector<std::string>& cut,
                          BatchOptions options, int& products) {
    options.split = TemplateSplit::EachRecord;
    BatchResult result;
    std::string error;
    ASSERT_EQ(runBatch(settings, pairs, options, result, error), BatchOutcome::Done) << error;
    ASSERT_EQ(result.pairs.size(), pairs.size());
    ASSERT_EQ(result.templates.size(), cut.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      SCOPED_TRACE(pairs[i].name);
      EXPECT_EQ(formatResultFile(result.result(i)), singleRun(pairs[i], cut));
      products += result.pairs[i].products.count();
    }
  }

  // Each record of each file in a file of its own, in run order.
  std::vector<std::string> cutIntoFiles(const std::vector<std::string>& files) {
    std::vector<std::string> paths;
    for (const std::string& f : files)
      for (const std::string& piece : cutRecords(slurp(f))) {
        const std::string path = (dir / ("cut" + std::to_string(paths.size()))).string();
        spit(path, piece);
        paths.push_back(path);
      }
    return paths;
  }

  // Files of that many records each, in the scratch folder.
  std::vector<std::string> multiRecordFiles(std::mt19937& rng, const std::vector<PrimerPair>& pairs,
                                            const std::vector<int>& records) {
    std::vector<std::string> files;
    for (int count : records) {
      files.push_back((dir / ("multi" + std::to_string(files.size()) + ".fa")).string());
      spit(files.back(), multiRecordFile(rng, pairs, count));
    }
    return files;
  }

  RunSettings settings;
};

inline std::vector<PrimerPair> randomPanel(std::mt19937& rng, int count) {
  std::vector<PrimerPair> pairs;
  for (int i = 0; i < count; ++i) {
    PrimerPair p;
    p.name = "pair" + std::to_string(i);
    p.primer1 = randomPrimer(rng, 12 + rng() % 9);
    p.primer2 = randomPrimer(rng, 12 + rng() % 9);
    if (i % 3 == 1) {
      p.minProduct = 10 + rng() % 100;
      p.maxProduct = p.minProduct + 50 + rng() % 2000;
    }
    if (i % 5 == 4) p.primer1[0] = static_cast<char>(std::tolower(p.primer1[0]));  // as typed
    pairs.push_back(p);
  }
  return pairs;
}


// Every record of the file as a template, the way the run reads them.
inline std::vector<std::string> resultOf(const BatchResult& r) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < r.pairs.size(); ++i) out.push_back(formatResultFile(r.result(i)));
  return out;
}

}  // namespace batchtest
