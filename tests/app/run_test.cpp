// Runs started from the "&Start PCR" button: the input tests, a complete run
// against the command line's bytes, single-primer mode and a stop.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QTimer>

#include "fake_ui.h"

namespace {

// The dialog with a record of what the run shows.
class RecordingDlg : public EveryEventDlg {
 public:
  using EveryEventDlg::EveryEventDlg;
  // Holds the whole log text of each call, not just the added part, so back() is the log as it
  // stands and two neighbouring entries differ by one step.
  std::vector<std::string> logs;
  std::vector<int> totals, templates;
  std::vector<std::string> captions;
  // Only ever and-ed with new checks, so one control in the wrong state at a single log update
  // leaves it false for good.
  bool lockedWhileRunning = true;

  void setLog(const std::string& text) override {
    logs.push_back(text);
    // StopFlag is 0 while a run is going and 1 when idle or stopped. Texts set with the flag at 1,
    // such as the emptying after a stop, are recorded but say nothing about the locking.
    if (StopFlag == 0) {
      for (int id : {ids::AddTemplate, ids::RemoveTemplate, ids::ResultDataBrowse, ids::Exit,
                     ids::PaMean, ids::PaProduct})
        lockedWhileRunning = lockedWhileRunning && !control(id)->isEnabled();
      // These have to stay usable during a run. The start button above all, since the same button
      // stops the run.
      for (int id : {ids::StartPcr, ids::Lanora, ids::GelFileBrowse, ids::Primer1, ids::SinglePrimer})
        lockedWhileRunning = lockedWhileRunning && control(id)->isEnabled();
    }
    CPcrDlg::setLog(text);
  }
  void setTotalBar(int p) override {
    totals.push_back(p);
    CPcrDlg::setTotalBar(p);
  }
  void setTemplateBar(int p) override {
    templates.push_back(p);
    CPcrDlg::setTemplateBar(p);
  }
  void setButtonCaption(const std::string& c) override {
    captions.push_back(c);
    CPcrDlg::setButtonCaption(c);
  }
};

// Gives each test its own fake user, recording dialog and temporary folder. A click on the start
// button returns only when the run has ended, so a test can check results on the next line, and
// anything meant to happen during a run must be set up before that click.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // StopFlag lives outside the fixture and outlasts each dialog, so it is put back to idle here
    // and again in TearDown, lest one test's state reach the next.
    StopFlag = 1;
    dlg = std::make_unique<RecordingDlg>(&ui);
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
  }
  void TearDown() override {
    dlg.reset();
    StopFlag = 1;
  }

  // Each answer is queued before the click that asks for it, because the click opens the file
  // choice and the fake user has to have its reply ready. The paths are not checked here, which
  // lets tests pass a missing template or a folder that does not exist.
  void fillIn(const QString& templatePath, const QString& output) {
    typeInto(*dlg, ids::Primer1, kLambdaPrimer1);
    typeInto(*dlg, ids::Primer2, kLambdaPrimer2);
    ui.openManyAnswers.push_back({templatePath});
    click(*dlg, ids::AddTemplate);
    ui.saveAnswers.push_back(output);
    click(*dlg, ids::ResultDataBrowse);
  }

  // The same run from the command line.
  QByteArray cliResult(const QString& templatePath, QStringList extra) {
    // Every call within a test uses this one path, so the bytes are returned rather than the file
    // name: a second call would replace what the first one wrote.
    const QString out = tmp.filePath("cli-result.txt");
    QProcess cli;
    cli.start(QStringLiteral(TAVO_CLI_PATH),
              QStringList{"run", "--primer1", kLambdaPrimer1, "--primer2", kLambdaPrimer2,
                          "--template", templatePath, "--output", out} +
                  extra);
    // EXPECT rather than ASSERT, since a fatal GoogleTest assertion cannot be used in a function
    // that returns a value. After a timeout or a bad exit code the failure is recorded and the
    // function still goes on to read the file.
    EXPECT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    return readAll(out);
  }

  QString bigTemplate() { return writeBigTemplate(tmp.filePath("big.fa")); }

  QString logBox() { return dlg->controlAs<QPlainTextEdit>(ids::Log)->toPlainText(); }
  // A QProgressBar that has been reset holds a value below its minimum, -1 for a range starting at
  // 0. A bar standing at 0 therefore does not count as empty.
  bool barEmpty(int id) {
    auto* bar = dlg->controlAs<QProgressBar>(id);
    return bar->value() < bar->minimum();
  }
  QString caption() { return dlg->controlAs<QPushButton>(ids::StartPcr)->text(); }

  FakeUi ui;
  std::unique_ptr<RecordingDlg> dlg;
  QTemporaryDir tmp;
};

// The messages pile up over the whole test, one for each of the five presses, so the final list
// also fixes the order of the checks: primers first, then the template list, then the result file.
TEST_F(RunTest, InputTestsStopBeforeTheRunWithTheirMessages) {
  const QString out = tmp.filePath("never.txt");
  click(*dlg, ids::StartPcr);
  EXPECT_EQ(ui.messages, QStringList{"Please input two primer sequences in Primer1 and Primer2 box."});

  typeInto(*dlg, ids::Primer1, kLambdaPrimer1);
  click(*dlg, ids::StartPcr);  // primer 2 still empty
  typeInto(*dlg, ids::Primer2, kLambdaPrimer2);
  click(*dlg, ids::SinglePrimer);
  typeInto(*dlg, ids::Primer2, "");
  click(*dlg, ids::StartPcr);  // both are needed in single-primer mode too
  typeInto(*dlg, ids::Primer2, kLambdaPrimer2);
  click(*dlg, ids::StartPcr);
  ui.openManyAnswers.push_back({exampleFile("lambda.fa")});
  click(*dlg, ids::AddTemplate);
  click(*dlg, ids::StartPcr);
  EXPECT_EQ(ui.messages,
            (QStringList{"Please input two primer sequences in Primer1 and Primer2 box.",
                         "Please input two primer sequences in Primer1 and Primer2 box.",
                         "Please input two primer sequences in Primer1 and Primer2 box.",
                         "Please press \"Add Template\" to add template sequence file.",
                         "Please press \"Browse\" to select a file to save result data."}));
  // Nothing of the run happened.
  EXPECT_TRUE(dlg->logs.empty());
  EXPECT_TRUE(dlg->totals.empty());
  // The caption still has its ampersand. A run that has begun and ended leaves "Start PCR" without
  // it, so this also shows that no run was started.
  EXPECT_EQ(caption(), "&Start PCR");
  EXPECT_TRUE(dlg->control(ids::AddTemplate)->isEnabled());
  EXPECT_EQ(StopFlag, 1);
}

// Both primer boxes are filled, so the input tests pass and the bad characters are found after the
// start, which is why the caption has lost its ampersand. Both primers are wrong, the first by a
// digit and the second by a question mark, yet only the first is reported.
TEST_F(RunTest, RejectedPrimerEndsWithAnEmptyLogAndBars) {
  const QString out = tmp.filePath("result.txt");
  fillIn(exampleFile("lambda.fa"), out);
  typeInto(*dlg, ids::Primer1, "GATG1AGTT");
  typeInto(*dlg, ids::Primer2, "GGTTATCG?");
  click(*dlg, ids::StartPcr);
  EXPECT_EQ(ui.messages, QStringList{"Primer1 sequence contain unrecognized character, please check it."});
  EXPECT_TRUE(logBox().isEmpty());
  EXPECT_TRUE(barEmpty(ids::TemplateBar));
  EXPECT_TRUE(barEmpty(ids::TotalBar));
  EXPECT_EQ(caption(), "Start PCR");
  EXPECT_TRUE(dlg->control(ids::Exit)->isEnabled());
  EXPECT_FALSE(QFile::exists(out));

  ui.messages.clear();
  // With primer 1 put right, the check gets as far as primer 2, whose bad text is still in its
  // box.
  typeInto(*dlg, ids::Primer1, kLambdaPrimer1);
  click(*dlg, ids::StartPcr);
  EXPECT_EQ(ui.messages, QStringList{"Primer2 sequence contain unrecognized character, please check it."});
}

TEST_F(RunTest, UnreadableTemplateOrUnwritableResultIsReportedAndUnlocks) {
  const QString missing = tmp.filePath("no-such-template.fa");
  const QString out = tmp.filePath("result.txt");
  fillIn(missing, out);
  click(*dlg, ids::StartPcr);
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ui.messages[0].contains(missing)) << ui.messages[0].toStdString();
  EXPECT_FALSE(QFile::exists(out));
  EXPECT_TRUE(logBox().isEmpty());
  EXPECT_TRUE(barEmpty(ids::TotalBar));
  EXPECT_EQ(caption(), "Start PCR");
  EXPECT_TRUE(dlg->control(ids::AddTemplate)->isEnabled());
  EXPECT_EQ(StopFlag, 1);

  ui.messages.clear();
  // Removal works on the selected row, so the missing template is selected first. Otherwise it
  // would stay in the list and fail the second run before the result path mattered.
  dlg->controlAs<QListWidget>(ids::TemplateList)->setCurrentRow(0);
  click(*dlg, ids::RemoveTemplate);
  ui.openManyAnswers.push_back({exampleFile("lambda.fa")});
  click(*dlg, ids::AddTemplate);
  const QString unwritable = tmp.filePath("no-such-folder/result.txt");
  ui.saveAnswers.push_back(unwritable);
  click(*dlg, ids::ResultDataBrowse);
  click(*dlg, ids::StartPcr);
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ui.messages[0].contains(unwritable)) << ui.messages[0].toStdString();
  EXPECT_TRUE(logBox().isEmpty());
  EXPECT_EQ(caption(), "Start PCR");
  EXPECT_TRUE(dlg->control(ids::Exit)->isEnabled());
}

TEST_F(RunTest, CompleteRunWritesWhatTheCommandLineWrites) {
  const QString out = tmp.filePath("gui-result.txt");
  const QString lambda = exampleFile("lambda.fa");
  fillIn(lambda, out);
  typeInto(*dlg, ids::Primer1, QString::fromLatin1(kLambdaPrimer1).toLower());  // upper-cased by the run
  click(*dlg, ids::StartPcr);

  ASSERT_TRUE(ui.messages.isEmpty()) << ui.messages.join('\n').toStdString();
  const QByteArray gui = readAll(out);
  // Two empty results would be equal as well, so the comparison with the command line needs this
  // first.
  ASSERT_FALSE(gui.isEmpty());
  EXPECT_EQ(gui, cliResult(lambda, {}));
  EXPECT_TRUE(gui.contains("\t500\t"));  // the example's one product

  const std::string expectedLog =
      "TAVO: Computing Procedure\r\nDefine variables..\tDone.\r\nInitializing data..\tDone.\r\n"
      "Search Template 1:\r\nUpstream search with PM1..\tDone.\r\n"
      "Upstream search with PM2..\tDone.\r\nDownstream search with PM1..\tDone.\r\n"
      "Downstream search with PM2..\tDone.\r\nPredict product..\t\tDone.\r\n"
      "Template 1..\t\tDone.\r\nSave Data..\t\tDone.\r\n";
  ASSERT_FALSE(dlg->logs.empty());
  EXPECT_EQ(dlg->logs.back(), expectedLog);
  // The log text is built with CRLF line ends, while QPlainTextEdit gives its text back with plain
  // newlines.
  EXPECT_EQ(logBox(), QString::fromStdString(expectedLog).replace("\r\n", "\n"));
  // With one template the run sets 0, 3 and 10 before the searches, then 15, 30, 45, 60, 80 and 90
  // for the template's six steps, and 100 at the end.
  EXPECT_EQ(dlg->totals, (std::vector<int>{0, 3, 10, 15, 30, 45, 60, 80, 90, 100}));
  EXPECT_EQ(dlg->controlAs<QProgressBar>(ids::TemplateBar)->value(), 100);
  EXPECT_EQ(dlg->controlAs<QProgressBar>(ids::TotalBar)->value(), 100);
  EXPECT_EQ(dlg->controlAs<QLabel>(ids::TemplateLabel)->text(), "Template 1");
  EXPECT_EQ(dlg->captions, (std::vector<std::string>{"Stop PCR", "Start PCR"}));
  EXPECT_EQ(caption(), "Start PCR");
  EXPECT_TRUE(dlg->lockedWhileRunning);
  for (int id : {ids::AddTemplate, ids::RemoveTemplate, ids::ResultDataBrowse, ids::Exit, ids::PaMean,
                 ids::PaProduct})
    EXPECT_TRUE(dlg->control(id)->isEnabled()) << id;
  EXPECT_EQ(StopFlag, 1);
  // The list serves the next run unchanged.
  EXPECT_EQ(dlg->settings().templateCount, 1);
}

TEST_F(RunTest, SinglePrimerModeSearchesPrimerOneOnly) {
  const QString out = tmp.filePath("single.txt");
  const QString lambda = exampleFile("lambda.fa");
  fillIn(lambda, out);
  click(*dlg, ids::SinglePrimer);
  click(*dlg, ids::PaMean);
  // Lower limits than the default let primer 1 alone give many products, so the row check below
  // has something to work on. The same values go to the command line further down.
  typeInto(*dlg, ids::MinProduct, "50");
  typeInto(*dlg, ids::UpThreshold, "0.75");
  typeInto(*dlg, ids::DownThreshold, "0.75");
  typeInto(*dlg, ids::PaThreshold, "0.4");
  click(*dlg, ids::StartPcr);
  ASSERT_TRUE(ui.messages.isEmpty()) << ui.messages.join('\n').toStdString();
  const QByteArray result = readAll(out);
  EXPECT_EQ(result, cliResult(lambda, {"--single-primer", "--pa-formula", "mean", "--min-product",
                                       "50", "--up-threshold", "0.75", "--down-threshold", "0.75",
                                       "--pa-threshold", "0.4"}));
  // Every product joins a primer 1 site with a primer 1 site.
  int products = 0;
  for (const QByteArray& line : result.split('\n')) {
    if (line.startsWith('#')) break;
    // Product rows are told apart by a leading 0 or 1; other lines ahead of the first '#' line are
    // passed over. In a row with fewer than four fields value(3) gives an empty array, which fails
    // the comparison instead of reading out of range.
    if (!line.startsWith('0') && !line.startsWith('1')) continue;
    ++products;
    EXPECT_EQ(line.split('\t').value(3), "1->1") << line.toStdString();
  }
  // Guards the loop above: if no line were recognised as a product row, its check would pass
  // without having looked at anything.
  EXPECT_GT(products, 10);
  const std::string& log = dlg->logs.back();
  EXPECT_NE(log.find("Upstream search with PM2..\tDone.\r\n"), std::string::npos);
  EXPECT_NE(log.find("Downstream search with PM2..\tDone.\r\n"), std::string::npos);
}

// Options > "Each FASTA record is a template": every record a template of
// its own, with its own steps, log texts and bars, and the bytes of
// tavo-cli run --each-record.
TEST_F(RunTest, EachRecordRunWritesWhatTheCommandLineWrites) {
  const QByteArray fa = readAll(exampleFile("lambda.fa"));
  QByteArray genome = fa.mid(fa.indexOf('\n') + 1);
  genome.replace("\n", "");
  const QString records = tmp.filePath("records.fa");
  {
    // The block ends the life of the QFile, which flushes and closes it before the run reads the
    // path.
    QFile f(records);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Three records that differ on purpose: 20000 bases, a header with no sequence, and the
    // remaining 28502 bases in lower case, all with CRLF line ends. The lengths expected in the
    // result show that line ends are not counted and that the empty record keeps its number.
    f.write(">first piece\r\n" + genome.left(20000) + "\r\n>header only\r\n>third\r\n" +
            genome.mid(20000).toLower() + "\r\n");
  }
  const QString out = tmp.filePath("records-result.txt");
  fillIn(records, out);
  typeInto(*dlg, ids::UpThreshold, "0.78");
  typeInto(*dlg, ids::DownThreshold, "0.78");
  typeInto(*dlg, ids::PaThreshold, "0.6");
  dlg->menuAction(ids::MenuEachRecord)->trigger();
  click(*dlg, ids::StartPcr);
  ASSERT_TRUE(ui.messages.isEmpty()) << ui.messages.join('\n').toStdString();
  const QByteArray gui = readAll(out);
  const QStringList loose = {"--up-threshold", "0.78", "--down-threshold", "0.78",
                             "--pa-threshold", "0.6"};
  EXPECT_EQ(gui, cliResult(records, QStringList{"--each-record"} + loose));
  EXPECT_TRUE(gui.contains("Template Number: 3\r\nTemplate 1:  first piece\t20000\r\n"
                           "Template 2:  header only\t0\r\nTemplate 3:  third\t28502\r\n"));
  // Without this, an option ignored by both programs would still pass the equality check above.
  EXPECT_NE(gui, cliResult(records, loose)) << "one template without the item";
  const std::string& log = dlg->logs.back();
  for (const char* step : {"Search Template 1:\r\n", "Search Template 3:\r\n",
                           "Template 3..\t\tDone.\r\n"})
    EXPECT_NE(log.find(step), std::string::npos) << step;
  // Each template's steps 15, 30, 45, 60, 80, 90 are divided by the three templates and added to
  // its start at 0, 33 or 66, with fractions dropped at each part. Step 80 of template 2 gives 33
  // + 26 = 59. The fall from 10 to 5 comes from the first template's 15 / 3, and the empty record
  // takes all six steps too.
  EXPECT_EQ(dlg->totals, (std::vector<int>{0, 3, 10, 5, 10, 15, 20, 26, 30, 38, 43, 48, 53, 59,
                                           63, 71, 76, 81, 86, 92, 96, 100}));
  EXPECT_EQ(dlg->controlAs<QLabel>(ids::TemplateLabel)->text(), "Template 3");
  EXPECT_EQ(dlg->settings().templateCount, 1) << "the list still holds one file";
}

TEST_F(RunTest, SecondPressStopsASearchWithoutWritingAFile) {
  const QString out = tmp.filePath("stopped.txt");
  fillIn(bigTemplate(), out);
  std::string atPress;
  std::size_t logsAtPress = 0;
  // Registers the action only; it runs inside the click further down, from an event point of the
  // first search. The log is copied there because the run empties it before that click returns.
  duringFirstSearch(*dlg, [&] {
    atPress = dlg->logs.back();
    logsAtPress = dlg->logs.size();
    EXPECT_EQ(caption(), "Stop PCR");
    click(*dlg, ids::StartPcr);
    EXPECT_EQ(caption(), "Start PCR");
  });
  click(*dlg, ids::StartPcr);

  ASSERT_FALSE(atPress.empty()) << "the run ended before the press";
  // Pressed during a search: its step is finished with "Done." and then the
  // run ends; no later step begins.
  EXPECT_EQ(atPress.back(), '\t');
  // Exactly two texts follow the press: the open step closed with "Done." and the empty log. A
  // third would mean that another step had begun.
  ASSERT_EQ(dlg->logs.size(), logsAtPress + 2);
  EXPECT_EQ(dlg->logs[logsAtPress], atPress + "Done.\r\n");
  EXPECT_EQ(dlg->logs.back(), "");
  EXPECT_FALSE(QFile::exists(out));
  EXPECT_TRUE(logBox().isEmpty());
  EXPECT_TRUE(barEmpty(ids::TemplateBar));
  EXPECT_TRUE(barEmpty(ids::TotalBar));
  EXPECT_EQ(caption(), "Start PCR");
  EXPECT_EQ(dlg->controlAs<QLabel>(ids::TemplateLabel)->text(), "Template 1");
  EXPECT_TRUE(dlg->control(ids::Exit)->isEnabled());
  EXPECT_EQ(StopFlag, 1);

  // The next press starts a fresh run.
  dlg->logs.clear();
  ui.openManyAnswers.push_back({exampleFile("lambda.fa")});
  click(*dlg, ids::AddTemplate);
  // The small template was appended behind the big one, so row 0 is the big one; removing it
  // leaves a quick run. The primers and the result path are still those set before the stop.
  dlg->controlAs<QListWidget>(ids::TemplateList)->setCurrentRow(0);
  click(*dlg, ids::RemoveTemplate);
  click(*dlg, ids::StartPcr);
  EXPECT_TRUE(QFile::exists(out));
}

}  // namespace

namespace {

// The dialog as shipped, filled in for the lambda primers.
class RunSlicing : public ::testing::Test {
 protected:
  void SetUp() override {
    StopFlag = 1;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    typeInto(dlg, ids::Primer1, kLambdaPrimer1);
    typeInto(dlg, ids::Primer2, kLambdaPrimer2);
  }
  // copies times the template of the given size; the result file's path.
  QString fillIn(int copies, int bases) {
    const QString big = writeBigTemplate(tmp.filePath("big.fa"), bases);
    // One file on disk fills all the list entries, so the run gets long without writing that much
    // data.
    ui.openManyAnswers.push_back(QStringList(copies, big));
    click(dlg, ids::AddTemplate);
    const QString out = tmp.filePath("result.txt");
    ui.saveAnswers.push_back(out);
    click(dlg, ids::ResultDataBrowse);
    return out;
  }
  FakeUi ui;
  QTemporaryDir tmp;
  // Declared last, so it is destroyed before the fake user whose address it holds.
  CPcrDlg dlg{&ui};
};

// The dialog as shipped lets events through once per 20 ms slice, between
// steps as inside the searches; a press still reaches a run and stops it.
TEST_F(RunSlicing, PressReachesARunOfTheShippedDialog) {
  const QString out = fillIn(100, 1'000'000);  // 100 Mbp in all

  bool pressed = false;
  QString pressedAt;
  QTimer poll;
  // A zero interval makes the timer due each time events are let through, so the press lands at
  // the first such point inside the run. It is started before the click because the click does not
  // return until the run is over.
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!runActive() || StopFlag != 0) return;
    // Stopped before the click, so that events handled during the click cannot bring a second
    // press.
    poll.stop();
    pressed = true;
    pressedAt = dlg.controlAs<QLabel>(ids::TemplateLabel)->text();
    click(dlg, ids::StartPcr);
  });
  poll.start();
  click(dlg, ids::StartPcr);
  ASSERT_TRUE(ui.messages.isEmpty()) << ui.messages.join(QLatin1Char('\n')).toStdString();
  ASSERT_TRUE(pressed) << "no event reached the dialog during the run";
  EXPECT_NE(pressedAt, "Template 100");
  EXPECT_FALSE(QFile::exists(out));
  EXPECT_TRUE(dlg.controlAs<QPlainTextEdit>(ids::Log)->toPlainText().isEmpty());
  EXPECT_EQ(dlg.controlAs<QPushButton>(ids::StartPcr)->text(), "Start PCR");
  EXPECT_EQ(StopFlag, 1);
}

// The dialog letting an event through at every point, with a hook called
// at each, before the event: a test acts at the hook's k-th call.
class HookedDlg : public EveryEventDlg {
 public:
  using EveryEventDlg::EveryEventDlg;
  std::function<void(int)> onEvent;
  int events = 0;
  void processPendingEvent() override {
    // Counted before the hook is called, so the first call passes 1.
    ++events;
    if (onEvent) onEvent(events);
    EveryEventDlg::processPendingEvent();
  }
};

// Large templates are read with the window live: events come between the
// pieces of a file, and a press of "Stop PCR" at one of them ends the run
// there, before any search.
TEST(RunReading, StopWhileTemplatesAreReadEndsTheRun) {
  StopFlag = 1;
  FakeUi ui;
  QTemporaryDir tmp;
  HookedDlg dlg{&ui};
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  typeInto(dlg, ids::Primer1, kLambdaPrimer1);
  typeInto(dlg, ids::Primer2, kLambdaPrimer2);
  // Four files of 4 Mbp: each is read in several pieces.
  const QString big = writeBigTemplate(tmp.filePath("big.fa"), 4'000'000);
  ui.openManyAnswers.push_back(QStringList(4, big));
  click(dlg, ids::AddTemplate);
  const QString out = tmp.filePath("result.txt");
  ui.saveAnswers.push_back(out);
  click(dlg, ids::ResultDataBrowse);

  auto log = [&] { return dlg.controlAs<QPlainTextEdit>(ids::Log)->toPlainText(); };
  // All three rounds use the same dialog, so each later one also shows that a stopped run leaves
  // it ready to start again.
  for (const int pressAt : {1, 3, 9}) {
    SCOPED_TRACE(pressAt);
    int readingEvents = 0;
    bool initialized = false;
    dlg.onEvent = [&](int) {
      // Remembered once seen, since the log is emptied at the end of the run and could not be
      // asked afterwards.
      initialized = initialized || log().contains("Initializing data");
      if (!runActive() || StopFlag != 0 || !log().contains("Define variables") || initialized)
        return;
      // The first comes at the end of the start step; the others from the
      // reading.
      if (++readingEvents == pressAt + 1) click(dlg, ids::StartPcr);
    };
    click(dlg, ids::StartPcr);
    // The hook refers to this round's local variables and must not outlive them.
    dlg.onEvent = nullptr;
    EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(readingEvents, pressAt + 1) << "the run ended at the press";
    EXPECT_FALSE(initialized) << "the run went on past the reading";
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(dlg.controlAs<QPushButton>(ids::StartPcr)->text(), "Start PCR");
    EXPECT_TRUE(dlg.control(ids::Exit)->isEnabled());
    EXPECT_EQ(StopFlag, 1);
    EXPECT_FALSE(runActive());
  }
}

}  // namespace
