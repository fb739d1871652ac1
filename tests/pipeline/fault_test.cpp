// The faults a lab will meet, through runPcr and a recording dialog: every
// one gives a clear message or a correct result, and loses nothing (an
// earlier result file stays byte for byte, no temporary file is left).
#include "tests/pipeline/run_faults.h"

namespace {

using namespace faulttest;

// ---- the result file --------------------------------------------------------

TEST_F(RunFaults, ResultFileThatCannotBeWritten) {
  const fs::path folder = dir / "a folder";
  fs::create_directories(folder);
  spit(folder / "inside.txt", "kept");
  const struct {
    fs::path target;
    std::string reason;
  } cases[] = {
      {"/dev/full", std::strerror(ENOSPC)},
      {dir / "no such folder" / "result.txt", "its folder does not exist"},
      {folder, "it is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    const std::set<std::string> before = namesIn(dir);
    RunSettings s = settingsFor({templatePath}, c.target);
    FakeDialog d(s);
    EXPECT_FALSE(runPcr(s, d));
    ASSERT_EQ(d.messages.size(), 1u);
    const std::string& m = d.messages[0];
    EXPECT_EQ(m.rfind("Cannot write result file \"" + c.target.string() + "\": ", 0), 0u) << m;
    EXPECT_NE(m.find(c.reason), std::string::npos) << m;
    expectIdleEmpty(d);
    EXPECT_EQ(namesIn(dir), before);
    EXPECT_EQ(slurp(resultPath), earlier);
  }
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(namesIn(folder), std::set<std::string>{"inside.txt"});
  EXPECT_EQ(slurp(folder / "inside.txt"), "kept");
}

// A result file name as long as a folder allows (255 bytes) is written, and
// replaces an earlier file of that name; no temporary file stays.
TEST_F(RunFaults, LongestFileNameIsWritten) {
  const fs::path target = dir / (std::string(251, 'r') + ".txt");
  spit(target, earlier);
  const std::set<std::string> before = namesIn(dir);
  RunSettings s = settingsFor({templatePath}, target);
  FakeDialog d(s);
  ASSERT_TRUE(runPcr(s, d)) << (d.messages.empty() ? "" : d.messages[0]);
  EXPECT_EQ(slurp(target), expectedFile(s));
  EXPECT_EQ(namesIn(dir), before);
}

// A disk that fills up while an earlier result file stands at the path: the
// file size limit makes the writes fail the way a full disk does.
TEST_F(RunFaults, DiskFullKeepsTheEarlierFile) {
  RunSettings s = settingsFor({templatePath}, resultPath);
  // Many products, so the file is larger than the limit.
  s.upThreshold = s.downThreshold = 0.6;
  s.paThreshold = 0.5;
  std::string bytes, error;
  ASSERT_TRUE(literal::runToResultFile(s, bytes, error)) << error;
  ASSERT_GT(bytes.size(), 4096u);

  const std::set<std::string> before = namesIn(dir);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 4096;
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  FakeDialog d(s);
  const bool ok = runPcr(s, d);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(ok);
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].rfind("Cannot write result file \"" + resultPath.string() +
                                    "\": writing failed (",
                                0),
            0u)
      << d.messages[0];
  expectIdleEmpty(d);
  EXPECT_EQ(slurp(resultPath), earlier);
  EXPECT_EQ(namesIn(dir), before);

  // Room again: the same run replaces the file.
  FakeDialog again(s);
  EXPECT_TRUE(runPcr(s, again));
  EXPECT_EQ(slurp(resultPath), bytes);
  EXPECT_EQ(namesIn(dir), before);
}

// A result larger than the free space of its file system is refused before
// its first byte, with both figures; the earlier file stays and the file
// system holds what it held.
TEST_F(RunFaults, ResultLargerThanTheFreeSpaceIsRefusedBeforeWriting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (::mount("tavo-test", small.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path target = small / "result.txt";
  spit(target, earlier);
  RunSettings s = settingsFor({templatePath}, target);
  s.upThreshold = s.downThreshold = 0.6;
  s.paThreshold = 0.5;
  std::string bytes, error;
  ASSERT_TRUE(literal::runToResultFile(s, bytes, error)) << error;
  ASSERT_GT(bytes.size(), 16u * 1024);
  struct statvfs before {};
  ASSERT_EQ(::statvfs(small.c_str(), &before), 0);

  FakeDialog d(s);
  const bool ok = runPcr(s, d);
  struct statvfs after {};
  ::statvfs(small.c_str(), &after);
  const std::set<std::string> names = namesIn(small);
  ::umount2(small.c_str(), MNT_DETACH);

  EXPECT_FALSE(ok);
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0],
            "Cannot write result file \"" + target.string() + "\": it needs " +
                std::to_string(bytes.size()) + " bytes, but its file system has only " +
                std::to_string(before.f_bavail * before.f_frsize) + " bytes free.");
  expectIdleEmpty(d);
  EXPECT_EQ(after.f_bavail, before.f_bavail) << "nothing was written";
  EXPECT_EQ(names, std::set<std::string>{"result.txt"});
}

// ---- templates ---------------------------------------------------------------

// What can be known before the long reading is checked before it: a result
// file that cannot be written and a template that cannot be read, wherever it
// stands in the list, end the run before the first template is read.
TEST_F(RunFaults, ProblemsThatCanBeKnownEndTheRunBeforeReading) {
  // A large first template: reading it would show in the peak memory.
  const fs::path large = dir / "large.fa";
  {
    std::ofstream(large.string()) << ">large\n";
  }
  fs::resize_file(large, std::uintmax_t{600} << 20);
  const fs::path folder = dir / "a folder";
  fs::create_directories(folder);
  const struct {
    const char* what;
    std::vector<fs::path> templates;
    fs::path result;
    std::string message;
  } cases[] = {
      {"missing 3rd template", {large, templatePath, dir / "gone.fa"}, resultPath,
       "Cannot read template file \"" + (dir / "gone.fa").string() +
           "\": the file cannot be opened (No such file or directory)."},
      {"folder as 2nd template", {large, folder}, resultPath,
       "Cannot read template file \"" + folder.string() + "\": it is a folder, not a file."},
      {"name too long", {large}, dir / std::string(256, 'r'),
       "Cannot write result file \"" + (dir / std::string(256, 'r')).string() +
           "\": the file name is 256 bytes long, its folder allows 255 (File name too long)."},
      {"missing folder", {large}, dir / "nowhere" / "r.txt",
       "Cannot write result file \"" + (dir / "nowhere" / "r.txt").string() +
           "\": its folder does not exist (No such file or directory)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long rssBefore = peakRssKb();
    RunSettings s = settingsFor(c.templates, c.result);
    FakeDialog d(s);
    EXPECT_FALSE(runPcr(s, d));
    EXPECT_EQ(d.messages, std::vector<std::string>{c.message});
    expectIdleEmpty(d);
    for (const std::string& log : d.logs)
      EXPECT_EQ(log.find("Initializing data"), std::string::npos);
    EXPECT_LT(peakRssKb() - rssBefore, 100 * 1024) << "a template was read";
    EXPECT_EQ(slurp(resultPath), earlier);
  }
}

// A large template is read in pieces with events let through between them;
// a stop asked for during the reading ends the run there, as a stop during
// a search does. Unstopped, the pieces make the same result file.
TEST_F(RunFaults, EventsAndStopWhileTemplatesAreRead) {
  std::mt19937 rng(12);
  const fs::path large = dir / "large.fa";
  spit(large, ">large\n" + randomBases(rng, 12u << 20) + "\n" + primer1 + randomBases(rng, 300) +
                  reverseComplementOf(primer2) + "\n");
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "not stopped");
    RunSettings s = settingsFor({templatePath, large}, resultPath);
    FakeDialog d(s);
    int readingEvents = 0;
    d.onEvent = [&](int) {
      if (d.log != "TAVO: Computing Procedure\r\nDefine variables..\tDone.\r\n") return;
      // The event of the run's start step comes first; the others come from
      // the reading.
      if (++readingEvents == 4 && stop) onStartPcr(s, d);
    };
    const bool ok = runPcr(s, d);
    if (stop) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(d.messages.empty());
      expectIdleEmpty(d);
      EXPECT_EQ(readingEvents, 4) << "the run ended at the press";
      for (const std::string& log : d.logs)
        EXPECT_EQ(log.find("Initializing data"), std::string::npos);
      EXPECT_EQ(slurp(resultPath), earlier);
    } else {
      ASSERT_TRUE(ok) << (d.messages.empty() ? "" : d.messages[0]);
      EXPECT_GE(readingEvents, 4) << "events between the pieces (4 MiB each)";
      // The same settings read without events, the file at once.
      const fs::path plain = dir / "plain.txt";
      RunSettings p = settingsFor({templatePath, large}, plain);
      FakeDialog quiet(p);
      ASSERT_TRUE(runPcr(p, RunFrontEnd{quiet}));
      const std::string bytes = slurp(resultPath);
      EXPECT_TRUE(bytes == slurp(plain));
      EXPECT_NE(bytes.find("Template 2:  large\t12583262\r\n"), std::string::npos);
    }
  }
}

TEST_F(RunFaults, TemplateThatCannotBeRead) {
  const fs::path folder = dir / "chosen folder";
  fs::create_directories(folder);
  const fs::path missing = dir / "gone.fa";
  const fs::path huge = dir / "huge.fa";
  {
    std::ofstream(huge.string()).put('>');
  }
  fs::resize_file(huge, std::uintmax_t{2} << 30);  // 2 GiB, sparse

  const struct {
    fs::path path;
    std::string reason;
  } cases[] = {
      {folder, "it is a folder, not a file"},
      {missing, std::strerror(ENOENT)},
      {huge, "the file is 2 GiB or larger"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const std::set<std::string> before = namesIn(dir);
    const long rssBefore = peakRssKb();
    // The good template first: the failure of the second ends the run.
    RunSettings s = settingsFor({templatePath, c.path}, resultPath);
    FakeDialog d(s);
    EXPECT_FALSE(runPcr(s, d));
    ASSERT_EQ(d.messages.size(), 1u);
    const std::string& m = d.messages[0];
    EXPECT_EQ(m.rfind("Cannot read template file \"" + c.path.string() + "\": ", 0), 0u) << m;
    EXPECT_NE(m.find(c.reason), std::string::npos) << m;
    expectIdleEmpty(d);
    EXPECT_EQ(slurp(resultPath), earlier);
    EXPECT_EQ(namesIn(dir), before);
    // Refused before reading: nothing near its size was ever allocated.
    EXPECT_LT(peakRssKb() - rssBefore, 256 * 1024);
  }
}

// The file was there when it was chosen and is gone when the run reads it.
TEST_F(RunFaults, TemplateVanishesBetweenChoiceAndRun) {
  const fs::path second = dir / "second.fa";
  spit(second, ">second\nACGTACGT\n");
  RunSettings s = settingsFor({templatePath, second}, resultPath);
  FakeDialog d(s);
  d.onReadControls = [&](RunSettings&) {
    fs::remove(second);
    return true;
  };
  EXPECT_FALSE(runPcr(s, d));
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0], "Cannot read template file \"" + second.string() +
                               "\": the file cannot be opened (" + std::strerror(ENOENT) + ").");
  expectIdleEmpty(d);
  EXPECT_EQ(slurp(resultPath), earlier);
}

// Odd but readable templates: the run completes with the literal reference's
// bytes.
TEST_F(RunFaults, OddTemplatesGiveTheReferenceFile) {
  std::mt19937 rng(3);
  std::string binary(20000, '\0');
  for (char& c : binary) c = static_cast<char>(1 + rng() % 255);  // no NUL: see below
  std::string withNul = randomBases(rng, 500);
  withNul[100] = '\0';
  withNul[250] = '\0';
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"shorter than the primer", ">short\nACGTACGTAC\n"},
      {"exactly the primer", primer1},
      {"binary bytes", binary},
      {"binary bytes with a header", ">\xff\xfe\x01\r\n" + binary},
      {"lone carriage returns", ">cr\r" + templ.substr(0, 300) + "\r" + templ.substr(300)},
      {"NUL bytes", withNul},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path odd = dir / "odd.fa";
    spit(odd, c.bytes);
    RunSettings s = settingsFor({odd, templatePath}, resultPath);
    FakeDialog d(s);
    ASSERT_TRUE(runPcr(s, d)) << (d.messages.empty() ? "" : d.messages[0]);
    EXPECT_TRUE(d.messages.empty());
    expectIdleDone(d);
    const std::string got = slurp(resultPath);
    if (c.bytes.find('\0') == std::string::npos) {
      EXPECT_EQ(got, expectedFile(s));
    } else {
      // The literal layout writes C strings; here check the record of the
      // template instead: every byte but the line ends and the header stays.
      TemplateRecord r = literal::parseTemplate(c.bytes);
      const std::string line = "Template 1:  " + r.name + "\t" + std::to_string(r.length) + "\r\n";
      EXPECT_NE(got.find(line), std::string::npos);
    }
  }
}

// Another program rewrites the template (truncates it and writes it again)
// while runs read it: every read gives a record or a message, never a crash
// (a file truncated under a memory mapping faults on access).
TEST_F(RunFaults, TemplateRewrittenWhileItIsRead) {
  std::mt19937 rng(8);
  const std::string bytes = ">rewritten\n" + randomBases(rng, 32u << 20) + "\n";
  const fs::path path = dir / "rewritten.fa";
  spit(path, bytes);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    while (!done) {
      if (::ftruncate(fd, 0) != 0) break;
      std::size_t at = 0;
      while (at < bytes.size() && !done) {
        const ssize_t n = ::pwrite(fd, bytes.data() + at, std::min<std::size_t>(1u << 20, bytes.size() - at),
                                   static_cast<off_t>(at));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
  });
  int records = 0, messages = 0;
  for (int i = 0; i < 40; ++i) {
    TemplateRecord r;
    std::string error;
    if (readTemplate(path.string(), r, error)) {
      ++records;
      EXPECT_EQ(static_cast<std::size_t>(r.length), r.sequence.size());
    } else {
      ++messages;
      EXPECT_EQ(error.rfind("Cannot read template file \"" + path.string() + "\": ", 0), 0u);
    }
  }
  done = true;
  writer.join();
  EXPECT_EQ(records + messages, 40);
}

// ---- primers, template count, thresholds, bounds --------------------------

TEST_F(RunFaults, ExtremeSettingsGiveTheReferenceFile) {
  std::mt19937 rng(17);
  const std::string small = randomBases(rng, 600);
  const fs::path smallPath = dir / "small.fa";
  spit(smallPath, small);
  const std::string big = randomBases(rng, 12000);
  const fs::path bigPath = dir / "big.fa";
  spit(bigPath, ">big\n" + big + "\n");

  struct Case {
    const char* name;
    std::function<void(RunSettings&)> change;
    bool expectProducts;
  };
  const Case cases[] = {
      {"primers of 1 base",
       [&](RunSettings& s) {
         s.primer1 = "a";
         s.primer2 = "T";
         s.templatePaths = {smallPath.string()};
         s.templateCount = 1;
         s.minProduct = 10;
         s.maxProduct = 40;
       },
       true},
      {"primers of 10,000 bases",
       [&](RunSettings& s) {
         s.primer1 = big.substr(100, 10000);
         // Both bind at 100: the product is the primer's 10,000 bases.
         s.primer2 = reverseComplementOf(big.substr(100, 10000));
         s.templatePaths = {bigPath.string()};
         s.templateCount = 1;
         s.maxProduct = 10000;
         s.minProduct = 10;
       },
       true},
      {"thresholds 0",
       [&](RunSettings& s) {
         s.primer1 = "ACGTAC";
         s.primer2 = "TTGCAG";
         s.templatePaths = {smallPath.string()};
         s.templateCount = 1;
         s.upThreshold = s.downThreshold = s.paThreshold = 0.0;
         s.minProduct = 10;
         s.maxProduct = 60;
       },
       true},
      {"thresholds 1",
       [&](RunSettings& s) { s.upThreshold = s.downThreshold = s.paThreshold = 1.0; }, true},
      {"thresholds 1, mean formula",
       [&](RunSettings& s) {
         s.upThreshold = s.downThreshold = s.paThreshold = 1.0;
         s.paFormula = PaMean;
       },
       true},
      {"min product equal to max product",
       [&](RunSettings& s) {
         s.upThreshold = s.downThreshold = s.paThreshold = 0.5;
         s.minProduct = s.maxProduct = 500;
       },
       false},
      {"min product above max product",
       [&](RunSettings& s) {
         s.upThreshold = s.downThreshold = s.paThreshold = 0.5;
         s.minProduct = 3000;
         s.maxProduct = 100;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSettings s = settingsFor({templatePath}, resultPath);
    c.change(s);
    FakeDialog d(s);
    ASSERT_TRUE(runPcr(s, d)) << (d.messages.empty() ? "" : d.messages[0]);
    expectIdleDone(d);
    const std::string got = slurp(resultPath);
    EXPECT_EQ(got, expectedFile(s));
    const bool hasProducts = got.find("#\r\nPn: 0\r\n") == std::string::npos;
    EXPECT_EQ(hasProducts, c.expectProducts);
  }
}

TEST_F(RunFaults, HundredTemplates) {
  std::mt19937 rng(100);
  std::vector<fs::path> paths;
  for (int i = 0; i < kMaxTemplates; ++i) {
    paths.push_back(dir / ("t" + std::to_string(i) + ".fa"));
    // Every tenth holds the product; some have no header, one is empty.
    std::string bytes = i % 10 == 0 ? ">with product " + std::to_string(i) + "\n" + templ
                                    : randomBases(rng, 200 + rng() % 800);
    if (i == 55) bytes.clear();
    spit(paths.back(), bytes);
  }
  RunSettings s = settingsFor(paths, resultPath);
  s.upThreshold = s.downThreshold = 0.7;
  s.paThreshold = 0.5;
  FakeDialog d(s);
  ASSERT_TRUE(runPcr(s, d));
  expectIdleDone(d);
  EXPECT_EQ(d.label, "Template 100");
  EXPECT_EQ(slurp(resultPath), expectedFile(s));
  // The total bar never moves back while templates are searched.
  for (std::size_t i = 1; i < d.totalBars.size(); ++i)
    if (d.totalBars[i] != 0) {
      EXPECT_GE(d.totalBars[i], d.totalBars[i - 1]) << i;
    }
}

}  // namespace
