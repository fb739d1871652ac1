// The run procedure through a recording dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/alphabet.h"
#include "pipeline/run_procedure.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/test_files.h"

namespace {

using testfiles::slurp;
using testfiles::spit;
using Calls = std::vector<std::string>;

const std::string kLambda = std::string(TAVO_EXAMPLES_DIR) + "/lambda.fa";

std::string lambdaPrimer(int n) {
  std::ifstream in(std::string(TAVO_EXAMPLES_DIR) + "/lambda-primers.txt");
  std::string line;
  for (int i = 0; i < n; ++i) std::getline(in, line);
  return line;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The rows of the product table.
std::vector<std::string> productRows(const std::string& file) {
  std::vector<std::string> rows;
  std::size_t at = file.find("\r\n") + 2;
  while (at < file.size() && file[at] != '#') {
    const std::size_t e = file.find("\r\n", at);
    rows.push_back(file.substr(at, e - at));
    at = e + 2;
  }
  return rows;
}

class RunProcedure : public testfiles::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    StopFlag = 1;
    settings.primer1 = lambdaPrimer(1);
    settings.primer2 = lambdaPrimer(2);
    settings.templateCount = 1;
    settings.templatePaths = {kLambda};
    result = dir / "result.txt";
    settings.resultDataPath = result.string();
    settings.resultDataName = "result.txt";
  }
  void TearDown() override {
    EXPECT_FALSE(runActive());
    EXPECT_EQ(StopFlag, 1);
    ScratchDir::TearDown();
  }
  // A template on which nothing anchors: no events inside the engine.
  std::string quietTemplate(const std::string& name) {
    const auto p = dir / name;
    spit(p, std::string(1000, 'N'));
    return p.string();
  }
  void press() { onStartPcr(settings, dialog); }

  RunSettings settings;
  FakeDialog dialog{settings};
  std::filesystem::path result;
};

TEST_F(RunProcedure, CompleteRunCallSequence) {
  settings.templatePaths = {quietTemplate("n.txt")};
  press();
  const Calls step = {"log", "event"};
  Calls expected = {"read", "lock", "tbar:0", "total:0", "event", "caption:Stop PCR",
                    "log", "tbar:0", "total:3", "event",
                    "log", "tbar:0", "total:10", "event",
                    "log", "label:Template 1", "tbar:0", "event",
                    "log", "tbar:15", "total:15", "event"};
  const int bars[][2] = {{30, 30}, {45, 45}, {60, 60}, {100, 80}};
  for (const auto& b : bars) {
    expected.insert(expected.end(), step.begin(), step.end());
    for (const std::string& c : {std::string("log"), "tbar:" + std::to_string(b[0]),
                                 "total:" + std::to_string(b[1]), std::string("event")})
      expected.push_back(c);
  }
  for (const char* c : {"log", "tbar:100", "total:90", "event",           // step f
                        "log", "tbar:100", "total:100", "event", "unlock", "caption:Start PCR"})
    expected.push_back(c);
  EXPECT_EQ(dialog.calls, expected);
  EXPECT_EQ(dialog.log,
            "TAVO: Computing Procedure\r\nDefine variables..\tDone.\r\nInitializing data..\tDone.\r\n"
            "Search Template 1:\r\nUpstream search with PM1..\tDone.\r\n"
            "Upstream search with PM2..\tDone.\r\nDownstream search with PM1..\tDone.\r\n"
            "Downstream search with PM2..\tDone.\r\nPredict product..\t\tDone.\r\n"
            "Template 1..\t\tDone.\r\nSave Data..\t\tDone.\r\n");
  EXPECT_TRUE(std::filesystem::exists(result));
  EXPECT_FALSE(dialog.locked);
}

TEST_F(RunProcedure, ThreeTemplateBars) {
  settings.templateCount = 3;
  settings.templatePaths = {quietTemplate("a"), quietTemplate("b"), quietTemplate("c")};
  press();
  EXPECT_EQ(dialog.totalBars, (std::vector<int>{0, 3, 10, 5, 10, 15, 20, 26, 30, 38, 43, 48, 53,
                                                59, 63, 71, 76, 81, 86, 92, 96, 100}));
  std::vector<int> templateBars = {0, 0, 0};
  for (int t = 0; t < 3; ++t)
    for (int b : {0, 15, 30, 45, 60, 100, 100}) templateBars.push_back(b);
  templateBars.push_back(100);
  EXPECT_EQ(dialog.templateBars, templateBars);
  EXPECT_EQ(dialog.label, "Template 3");
}

TEST_F(RunProcedure, OneTemplateTotalBar) {
  settings.templatePaths = {quietTemplate("a")};
  press();
  EXPECT_EQ(dialog.totalBars, (std::vector<int>{0, 3, 10, 15, 30, 45, 60, 80, 90, 100}));
}

TEST_F(RunProcedure, LambdaExampleProduct) {
  settings.primer1 = "gatgagttcgtgtccgtacaactgg";  // lower case is accepted
  press();
  const std::string file = slurp(result);
  const std::vector<std::string> rows = productRows(file);
  ASSERT_EQ(rows.size(), 1u);
  std::size_t cut = 0;
  for (int field = 0; field < 8; ++field) cut = rows[0].find('\t', cut) + 1;
  EXPECT_EQ(rows[0].substr(0, cut), "1.000000\t500\t1\t1->2\t7130\t7629\t1.000000\t1.000000\t");
  EXPECT_NE(file.find("Primer1:\tGATGAGTTCGTGTCCGTACAACTGG\r\n"), std::string::npos);
}

TEST_F(RunProcedure, SinglePrimer) {
  // Primer 1 forward at 100 and its reverse complement ending at 699.
  const std::string p1 = "GATGAGTTCGTGTCCGTACAACTGG";
  std::string t(1000, 'A');
  t.replace(100, p1.size(), p1);
  const std::string rc = reverseComplement(p1);
  t.replace(700 - rc.size(), rc.size(), rc);
  spit(dir / "t.txt", t);
  settings.templatePaths = {(dir / "t.txt").string()};
  settings.singlePrimer = 1;
  press();
  EXPECT_NE(dialog.log.find("Upstream search with PM2..\tDone.\r\n"), std::string::npos);
  EXPECT_NE(dialog.log.find("Downstream search with PM2..\tDone.\r\n"), std::string::npos);
  const std::vector<std::string> rows = productRows(slurp(result));
  ASSERT_FALSE(rows.empty());
  for (const std::string& r : rows) EXPECT_NE(r.find("\t1->1\t"), std::string::npos) << r;
  EXPECT_NE(rows[0].find("\t600\t1\t1->1\t100\t699\t"), std::string::npos) << rows[0];
}

TEST_F(RunProcedure, StopDuringASearch) {
  int pressedAt = -1, inSearch = 0;
  dialog.onEvent = [&](int) {
    // The 100th event inside the second upstream search.
    if (pressedAt < 0 && endsWith(dialog.log, "Upstream search with PM2..\t") && ++inSearch == 100) {
      pressedAt = static_cast<int>(dialog.calls.size());
      press();
    }
  };
  spit(result, "earlier file");
  press();
  ASSERT_GT(pressedAt, 0);
  // After the press: the search returns at once, "Done." is shown, the bars
  // move, an event, then the stop: unlocked, bars 0, empty log.
  const Calls tail(dialog.calls.begin() + pressedAt, dialog.calls.end());
  EXPECT_EQ(tail, (Calls{"caption:Start PCR", "log", "tbar:30", "total:30", "event", "unlock",
                         "tbar:0", "total:0", "log"}));
  EXPECT_TRUE(endsWith(dialog.logs[dialog.logs.size() - 2], "Upstream search with PM2..\tDone.\r\n"));
  EXPECT_EQ(dialog.log, "");
  EXPECT_EQ(dialog.templateBar, 0);
  EXPECT_EQ(dialog.totalBar, 0);
  EXPECT_EQ(dialog.caption, "Start PCR");
  EXPECT_EQ(dialog.label, "Template 1");
  EXPECT_EQ(slurp(result), "earlier file");
  EXPECT_EQ(std::count(dialog.calls.begin(), dialog.calls.end(), "read"), 1);
}

TEST_F(RunProcedure, StopDuringThePrediction) {
  // A template with several upstream sites of primer 1, so that the
  // prediction lets events through; the press comes at the event after the
  // first upstream site.
  const std::string p1 = lambdaPrimer(1);
  std::string t(4000, 'A');
  for (int at : {100, 200, 300}) t.replace(at, p1.size(), p1);
  t.replace(900, p1.size(), reverseComplement(p1));
  spit(dir / "t.txt", t);
  settings.templatePaths = {(dir / "t.txt").string()};
  int pressedAt = -1, inPrediction = 0;
  dialog.onEvent = [&](int) {
    if (pressedAt < 0 && endsWith(dialog.log, "Predict product..\t\t") && ++inPrediction == 2) {
      pressedAt = static_cast<int>(dialog.calls.size());
      press();
    }
  };
  press();
  ASSERT_GT(pressedAt, 0);
  const Calls tail(dialog.calls.begin() + pressedAt, dialog.calls.end());
  // The prediction finds the flag before the second site's pair and returns
  // without another event.
  EXPECT_EQ(tail, (Calls{"caption:Start PCR", "log", "tbar:100", "total:80", "event", "unlock",
                         "tbar:0", "total:0", "log"}));
  EXPECT_FALSE(std::filesystem::exists(result));
}

TEST_F(RunProcedure, SinglePrimerChangedDuringTheRunCountsFromTheNextStep) {
  // Ticked after the first upstream search: the primer 2 searches of steps
  // b and d are left out, so the lambda product (primer 2 downstream) is not
  // found.
  dialog.onEvent = [&](int) {
    if (endsWith(dialog.log, "Upstream search with PM1..\tDone.\r\n")) settings.singlePrimer = 1;
  };
  press();
  EXPECT_TRUE(productRows(slurp(result)).empty());
  // Unticked again before step d: the downstream primer 2 search is made,
  // and with it the product.
  settings.singlePrimer = 0;
  dialog.onEvent = [&](int) {
    if (endsWith(dialog.log, "Upstream search with PM1..\tDone.\r\n")) settings.singlePrimer = 1;
    if (endsWith(dialog.log, "Downstream search with PM1..\tDone.\r\n")) settings.singlePrimer = 0;
  };
  press();
  EXPECT_EQ(productRows(slurp(result)).size(), 1u);
}

TEST_F(RunProcedure, PressWhileStopAskedIsIgnored) {
  // Presses at every event after the first: the first asks for the stop,
  // the others find the run active with StopFlag 1 and are ignored.
  int presses = 0;
  dialog.onEvent = [&](int n) {
    if (n >= 2 && presses < 5) {
      ++presses;
      press();
    }
  };
  // The press at the event of step 5 (StopFlag still 1) is ignored as well.
  dialog.onEvent = [&, inner = dialog.onEvent](int n) {
    if (n == 1) press();
    inner(n);
  };
  press();
  EXPECT_EQ(std::count(dialog.calls.begin(), dialog.calls.end(), "read"), 1);
  EXPECT_EQ(std::count(dialog.calls.begin(), dialog.calls.end(), "lock"), 1);
  EXPECT_FALSE(std::filesystem::exists(result));
  EXPECT_EQ(dialog.log, "");
  EXPECT_FALSE(dialog.locked);
}

TEST_F(RunProcedure, StopDuringLastStepFOrWritingStillWritesTheFile) {
  for (int extra : {0, 1}) {  // 0: the event of step f; 1: the next one, in the writing
    SCOPED_TRACE(extra);
    std::filesystem::remove(result);
    StopFlag = 1;
    dialog.calls.clear();
    int afterF = -1;
    dialog.onEvent = [&](int) {
      if (afterF < 0 && endsWith(dialog.log, "Template 1..\t\tDone.\r\n")) afterF = 0;
      if (afterF >= 0 && afterF++ == extra) press();
    };
    press();
    const std::string file = slurp(result);
    EXPECT_EQ(productRows(file).size(), 1u);
    EXPECT_TRUE(endsWith(file, "//"));
    EXPECT_TRUE(endsWith(dialog.log, "Save Data..\t\tDone.\r\n"));
    EXPECT_EQ(dialog.totalBar, 100);
    EXPECT_EQ(dialog.caption, "Start PCR");
  }
}

TEST_F(RunProcedure, RejectedPrimer) {
  struct Case {
    std::string p1, p2, message;
  } cases[] = {
      {"ACG1", "ACGT", "Primer1 sequence contain unrecognized character, please check it."},
      {"ACGT", "AC GT", "Primer2 sequence contain unrecognized character, please check it."},
      {"ACGx", "ACG-", "Primer1 sequence contain unrecognized character, please check it."},
  };
  for (const Case& c : cases) {
    dialog.calls.clear();
    dialog.messages.clear();
    settings.primer1 = c.p1;
    settings.primer2 = c.p2;
    press();
    EXPECT_EQ(dialog.messages, std::vector<std::string>{c.message});
    const auto msg = std::find(dialog.calls.begin(), dialog.calls.end(), "message:" + c.message);
    ASSERT_NE(msg, dialog.calls.end());
    EXPECT_EQ(Calls(msg + 1, dialog.calls.end()),
              (Calls{"unlock", "tbar:0", "total:0", "log", "event", "caption:Start PCR"}));
    EXPECT_EQ(dialog.log, "");
    EXPECT_FALSE(std::filesystem::exists(result));
  }
  // The next press starts a run.
  settings.primer1 = lambdaPrimer(1);
  settings.primer2 = lambdaPrimer(2);
  press();
  EXPECT_TRUE(std::filesystem::exists(result));
}

TEST_F(RunProcedure, InputTests) {
  const std::string primers = "Please input two primer sequences in Primer1 and Primer2 box.";
  const std::string templ = "Please press \"Add Template\" to add template sequence file.";
  const std::string output = "Please press \"Browse\" to select a file to save result data.";
  struct Case {
    const char* what;
    std::string p1, p2;
    int templates;
    std::string name;
    bool readOk;
    std::vector<std::string> messages;
  } cases[] = {
      {"all empty", "", "", 0, "", true, {primers}},
      {"primer 2 empty", "ACGT", "", 1, "r.txt", true, {primers}},
      {"primer 1 empty", "", "ACGT", 1, "r.txt", true, {primers}},
      {"no template", "ACGT", "ACGT", 0, "", true, {templ}},
      {"no result file", "ACGT", "ACGT", 1, "", true, {output}},
      {"exchange rejected a value", "", "", 0, "", false, {}},
  };
  for (const Case& c : cases) {
    FakeDialog d(settings);
    settings.primer1 = c.p1;
    settings.primer2 = c.p2;
    settings.templateCount = c.templates;
    settings.resultDataName = c.name;
    d.onReadControls = [&](RunSettings&) { return c.readOk; };
    onStartPcr(settings, d);
    EXPECT_EQ(d.messages, c.messages) << c.what;
    // Nothing else happened: no lock, no log, no bars.
    Calls expected = {"read"};
    for (const std::string& m : c.messages) expected.push_back("message:" + m);
    EXPECT_EQ(d.calls, expected) << c.what;
  }
  // Single primer mode still needs both primers.
  settings.singlePrimer = 1;
  settings.primer1 = "ACGT";
  settings.primer2 = "";
  settings.templateCount = 1;
  settings.resultDataName = "r.txt";
  press();
  EXPECT_EQ(dialog.messages, std::vector<std::string>{primers});
}

TEST_F(RunProcedure, FileFailures) {
  struct Case {
    const char* what;
    std::vector<std::string> templates;
    std::string output;
    std::string named;
  } cases[] = {
      {"missing template", {kLambda, (dir / "missing.fa").string()}, result.string(),
       (dir / "missing.fa").string()},
      {"template is a folder", {dir.string()}, result.string(), dir.string()},
      {"result folder missing", {kLambda}, (dir / "no" / "r.txt").string(),
       (dir / "no" / "r.txt").string()},
  };
  for (const Case& c : cases) {
    FakeDialog d(settings);
    settings.templateCount = static_cast<int>(c.templates.size());
    settings.templatePaths = c.templates;
    settings.resultDataPath = c.output;
    onStartPcr(settings, d);
    ASSERT_EQ(d.messages.size(), 1u) << c.what;
    EXPECT_NE(d.messages[0].find("\"" + c.named + "\""), std::string::npos) << d.messages[0];
    const auto msg = std::find(d.calls.begin(), d.calls.end(), "message:" + d.messages[0]);
    EXPECT_EQ(Calls(msg + 1, d.calls.end()),
              (Calls{"unlock", "tbar:0", "total:0", "log", "caption:Start PCR"}))
        << c.what;
    EXPECT_FALSE(d.locked);
    EXPECT_FALSE(std::filesystem::exists(result)) << c.what;
  }
}

}  // namespace

namespace {

// A front end with only a progress sink (as the command line has): the
// settings were read before, nothing is locked, no events are pumped. The
// run shows the same progress and writes the same file as through the dialog.
TEST_F(RunProcedure, ProgressOnlyFrontEndRunsTheSameRun) {
  settings.templateCount = 2;
  settings.templatePaths = {kLambda, kLambda};
  press();
  const std::string viaDialog = slurp(result);
  ASSERT_FALSE(viaDialog.empty());
  std::filesystem::remove(result);

  FakeDialog sink(settings);
  sink.onReadControls = [](RunSettings&) -> bool {
    ADD_FAILURE() << "the settings were read already";
    return false;
  };
  const RunFrontEnd ui{sink};
  onStartPcr(settings, ui);
  EXPECT_EQ(slurp(result), viaDialog);
  EXPECT_EQ(sink.totalBars, dialog.totalBars);
  EXPECT_EQ(sink.logs, dialog.logs);
  EXPECT_EQ(sink.events, 0);
  EXPECT_EQ(std::count(sink.calls.begin(), sink.calls.end(), "lock"), 0);
  EXPECT_EQ(sink.caption, "&Start PCR");
  EXPECT_EQ(runState().stopFlag, 1);

  // A stop asked for from outside (the run state's flag) ends such a run at
  // its next stop test, with no file.
  std::filesystem::remove(result);
  FakeDialog stopping(settings);
  int bars = 0;
  struct StopAtBar : ProgressSink {
    FakeDialog& d;
    int& bars;
    StopAtBar(FakeDialog& d, int& bars) : d(d), bars(bars) {}
    void showMessage(const std::string& t) override { d.showMessage(t); }
    void setLog(const std::string& t) override { d.setLog(t); }
    void setTemplateBar(int p) override { d.setTemplateBar(p); }
    void setTotalBar(int p) override {
      d.setTotalBar(p);
      if (++bars == 4) EXPECT_TRUE(runState().requestStop());
    }
    void setLabel(const std::string& t) override { d.setLabel(t); }
  } stopper(stopping, bars);
  EXPECT_FALSE(runPcr(settings, RunFrontEnd{stopper}));
  EXPECT_FALSE(std::filesystem::exists(result));
  EXPECT_EQ(stopping.log, "");
  EXPECT_EQ(stopping.totalBars.back(), 0);
}

// With each record a template, the records are counted before the run for
// its bars: the run over a file of records shows the log and bars of the
// run over the same records cut into files of their own, whatever the
// file's lines, prefixes and empty records.
TEST_F(RunProcedure, EachRecordBarsAreThoseOfTheRecordsCutIntoFiles) {
  const std::string lambda = slurp(kLambda);
  const std::string seq = lambda.substr(lambda.find('\n') + 1);
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"three records", ">a\n" + seq + ">b\n" + seq + ">c\n" + seq.substr(0, 9000) + "\n"},
      {"seven records, one empty", ">a\n" + seq + ">e\n>b\nACGT\n>c\n" + seq + ">d\n>f\nGG\n>g\n" + seq},
      {"blank lines first, carriage returns", "\n\n>a\r" + seq + ">b\r\n" + seq + "\r>c\r\nAC\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> records = testfiles::cutRecords(c.text);
    ASSERT_GE(records.size(), 3u);
    std::vector<std::string> cut;
    for (std::size_t i = 0; i < records.size(); ++i) {
      cut.push_back((dir / ("cut" + std::to_string(i) + ".fa")).string());
      spit(cut.back(), records[i]);
    }
    spit(dir / "records.fa", c.text);

    settings.templatePaths = cut;
    settings.templateCount = static_cast<int>(cut.size());
    settings.eachRecord = 0;
    FakeDialog whole(settings);
    ASSERT_TRUE(runPcr(settings, whole)) << (whole.messages.empty() ? "" : whole.messages[0]);

    settings.templatePaths = {(dir / "records.fa").string()};
    settings.templateCount = 1;
    settings.eachRecord = 1;
    FakeDialog each(settings);
    ASSERT_TRUE(runPcr(settings, each)) << (each.messages.empty() ? "" : each.messages[0]);
    EXPECT_EQ(each.logs, whole.logs);
    EXPECT_EQ(each.totalBars, whole.totalBars);
    EXPECT_EQ(each.templateBars, whole.templateBars);
  }
  settings.eachRecord = 0;
}

}  // namespace
