// Options > "Also write product tables": the TSV, BED and FASTA beside the
// result file, with the command line's bytes, checked before the run as the
// result file is, refused for a file of several records read whole, and
// nothing written by a run that fails or is stopped.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>

#include "fake_ui.h"
#include "output/run_outputs.h"

namespace {

class ProductTablesTest : public DialogFixture {
 protected:
  QAction* item() { return dlg->menuAction(ids::MenuProductTables); }

  void fillIn(const QString& templatePath, const QString& output) {
    typeInto(*dlg, ids::Primer1, kLambdaPrimer1);
    typeInto(*dlg, ids::Primer2, kLambdaPrimer2);
    typeInto(*dlg, ids::UpThreshold, "0.78");
    typeInto(*dlg, ids::DownThreshold, "0.78");
    typeInto(*dlg, ids::PaThreshold, "0.6");
    ui.openManyAnswers.push_back({templatePath});
    click(*dlg, ids::AddTemplate);
    ui.saveAnswers.push_back(output);
    click(*dlg, ids::ResultDataBrowse);
  }

  // The same run from the command line, its outputs in cli/.
  struct CliOutputs {
    QByteArray result, tsv, bed, fasta;
  };
  CliOutputs cliRun(const QString& templatePath, const QStringList& extra) {
    QDir(tmp.path()).mkpath("cli");
    const QString d = tmp.filePath("cli/");
    QProcess cli;
    cli.start(QStringLiteral(TAVO_CLI_PATH),
              QStringList{"run", "--primer1", kLambdaPrimer1, "--primer2", kLambdaPrimer2,
                          "--up-threshold", "0.78", "--down-threshold", "0.78",
                          "--pa-threshold", "0.6", "--template", templatePath,
                          "--output", d + "r.txt", "--tsv", d + "r.tsv", "--bed", d + "r.bed",
                          "--fasta", d + "r.fa"} +
                  extra);
    EXPECT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    return {readAll(d + "r.txt"), readAll(d + "r.tsv"), readAll(d + "r.bed"), readAll(d + "r.fa")};
  }

  // Lambda cut into three records, the last in lower case.
  QString recordsFile() {
    const QByteArray fa = readAll(exampleFile("lambda.fa"));
    QByteArray genome = fa.mid(fa.indexOf('\n') + 1);
    genome.replace("\n", "");
    const QString path = tmp.filePath("records.fa");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(">first piece\n" + genome.left(20000) + "\n>header only\n>third\n" +
            genome.mid(20000).toLower() + "\n");
    return path;
  }

  void removeTemplate() {
    dlg->controlAs<QListWidget>(ids::TemplateList)->setCurrentRow(0);
    click(*dlg, ids::RemoveTemplate);
    ASSERT_EQ(dlg->settings().templateCount, 0);
  }

  QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
  }
};

TEST_F(ProductTablesTest, ItemSitsUnderEachRecordOffAtStart) {
  ASSERT_NE(item(), nullptr);
  EXPECT_EQ(item()->text(), "Also write product &tables");
  EXPECT_TRUE(item()->isCheckable());
  EXPECT_FALSE(item()->isChecked());
  EXPECT_FALSE(dlg->productTables());
  const QList<QAction*> menus = dlg->menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[1]->menu()->actions(),
            (QList<QAction*>{dlg->menuAction(ids::MenuEachRecord),
                             dlg->menuAction(ids::MenuCircular), item()}));
  // Alt+O, T checks it; the value exchange keeps it.
  QTest::keyClick(dlg.get(), Qt::Key_O, Qt::AltModifier);
  QMenu* options = menus[1]->menu();
  ASSERT_TRUE(QTest::qWaitFor([&] { return options->isVisible(); }, 2000));
  QTest::keyClick(options, Qt::Key_T);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !options->isVisible(); }, 2000));
  EXPECT_TRUE(item()->isChecked());
  EXPECT_TRUE(dlg->readControls());
  EXPECT_TRUE(dlg->productTables());
  EXPECT_EQ(dlg->settings().eachRecord, 0) << "the other item is left as it was";
}

// NAME is the result file's path without its extension; a name without one
// is NAME itself, and only the last extension goes.
TEST_F(ProductTablesTest, TablesAreNamedAfterTheResultFile) {
  struct Case {
    std::string result, tsv, bed, fasta;
  };
  const Case cases[] = {
      {"/d/run.txt", "/d/run.tsv", "/d/run.bed", "/d/run.fa"},
      {"/d/run", "/d/run.tsv", "/d/run.bed", "/d/run.fa"},
      {"/d.x/run.v2.txt", "/d.x/run.v2.tsv", "/d.x/run.v2.bed", "/d.x/run.v2.fa"},
      {"/d.x/run", "/d.x/run.tsv", "/d.x/run.bed", "/d.x/run.fa"},
      {"/d/.run", "/d/.run.tsv", "/d/.run.bed", "/d/.run.fa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    const OutputRequest r = tablesBeside(c.result);
    std::vector<std::string> paths;
    for (const OutputFormat& f : outputFormats()) paths.push_back(r.path(f));
    // The alignments are not written beside a result file.
    EXPECT_EQ(paths, (std::vector<std::string>{c.result, c.tsv, c.bed, c.fasta, ""}));
  }
}

// The dialog's tables are the command line's, byte for byte, for a file
// read whole and for each record a template; the result file is the one the
// run writes without the item, and without it no table is written.
TEST_F(ProductTablesTest, TablesAreTheCommandLinesBytes) {
  const QString lambda = exampleFile("lambda.fa");
  QDir(tmp.path()).mkpath("gui");
  const QString out = tmp.filePath("gui/lambda.txt");
  fillIn(lambda, out);
  click(*dlg, ids::StartPcr);
  ASSERT_TRUE(ui.messages.isEmpty()) << ui.messages.join('\n').toStdString();
  EXPECT_EQ(filesIn(tmp.filePath("gui")), QStringList{"lambda.txt"});
  const QByteArray plain = readAll(out);

  ASSERT_NE(item(), nullptr);
  item()->trigger();
  click(*dlg, ids::StartPcr);
  ASSERT_TRUE(ui.messages.isEmpty()) << ui.messages.join('\n').toStdString();
  EXPECT_EQ(filesIn(tmp.filePath("gui")),
            (QStringList{"lambda.bed", "lambda.fa", "lambda.tsv", "lambda.txt"}));
  const CliOutputs cli = cliRun(lambda, {});
  EXPECT_EQ(readAll(out), plain);
  EXPECT_EQ(readAll(out), cli.result);
  EXPECT_EQ(readAll(tmp.filePath("gui/lambda.tsv")), cli.tsv);
  EXPECT_EQ(readAll(tmp.filePath("gui/lambda.bed")), cli.bed);
  EXPECT_EQ(readAll(tmp.filePath("gui/lambda.fa")), cli.fasta);
  EXPECT_GT(cli.tsv.count('\n'), 10) << "a run of many products";

  // Each record a template, the result file named without an extension.
  const QString records = recordsFile();
  const QString bare = tmp.filePath("gui/records");
  removeTemplate();
  ui.openManyAnswers.push_back({records});
  click(*dlg, ids::AddTemplate);
  ui.saveAnswers.push_back(bare);
  click(*dlg, ids::ResultDataBrowse);
  dlg->menuAction(ids::MenuEachRecord)->trigger();
  click(*dlg, ids::StartPcr);
  ASSERT_TRUE(ui.messages.isEmpty()) << ui.messages.join('\n').toStdString();
  const CliOutputs each = cliRun(records, {"--each-record"});
  EXPECT_EQ(readAll(bare), each.result);
  EXPECT_EQ(readAll(bare + ".tsv"), each.tsv);
  EXPECT_EQ(readAll(bare + ".bed"), each.bed);
  EXPECT_EQ(readAll(bare + ".fa"), each.fasta);
  EXPECT_TRUE(each.bed.contains("third\t")) << "products on the third record";
}

// Every refusal comes before the run: a message naming the file, the log and
// bars untouched, and the folder exactly as it was.
TEST_F(ProductTablesTest, RefusalsWriteNothing) {
  const QString records = recordsFile();
  QDir(tmp.path()).mkpath("w");
  const QString w = tmp.filePath("w/");
  QFile::copy(exampleFile("lambda.fa"), w + "t.fa");
  struct Case {
    const char* what;
    QString templatePath, result;
    QStringList expected;  // parts of the message
  };
  const Case cases[] = {
      {"several records read whole", records, w + "records.txt",
       {"\"" + records + "\"", "several FASTA records",
        "\"Each FASTA record is a template\"", "Options"}},
      {"the result file is the TSV table", w + "t.fa", w + "out.tsv", {"\"" + w + "out.tsv\""}},
      {"a table is the template", w + "t.fa", w + "t.txt", {"\"" + w + "t.fa\"", "template"}},
      {"a folder in the BED file's place", w + "t.fa", w + "folder.txt",
       {"\"" + w + "folder.bed\""}},
  };
  QDir(tmp.path()).mkpath("w/folder.bed");
  const QByteArray templateBytes = readAll(w + "t.fa");
  item()->trigger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QStringList before = filesIn(w);
    ui.messages.clear();
    if (dlg->settings().templateCount > 0) removeTemplate();
    fillIn(c.templatePath, c.result);
    click(*dlg, ids::StartPcr);
    ASSERT_EQ(ui.messages.size(), 1);
    for (const QString& part : c.expected)
      EXPECT_TRUE(ui.messages[0].contains(part)) << ui.messages[0].toStdString();
    EXPECT_EQ(filesIn(w), before);
    EXPECT_EQ(readAll(w + "t.fa"), templateBytes);
    EXPECT_TRUE(dlg->controlAs<QPlainTextEdit>(ids::Log)->toPlainText().isEmpty());
    EXPECT_TRUE(dlg->control(ids::AddTemplate)->isEnabled());
  }
  // With each record a template the file of several records runs.
  ui.messages.clear();
  removeTemplate();
  fillIn(records, w + "records.txt");
  dlg->menuAction(ids::MenuEachRecord)->trigger();
  click(*dlg, ids::StartPcr);
  EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join('\n').toStdString();
  EXPECT_TRUE(QFileInfo::exists(w + "records.tsv"));
}

// A stop during the search leaves neither the result file nor a table, and
// the tables of an earlier run stand as they were.
TEST_F(ProductTablesTest, StopLeavesNoTable) {
  QDir(tmp.path()).mkpath("s");
  const QString big = writeBigTemplate(tmp.filePath("big.fa"));
  fillIn(big, tmp.filePath("s/big.txt"));
  item()->trigger();
  {
    QFile old(tmp.filePath("s/big.bed"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an earlier run's table\n");
  }
  bool pressed = false;
  duringFirstSearch(*dlg, [&] {
    pressed = true;
    click(*dlg, ids::StartPcr);
  });
  click(*dlg, ids::StartPcr);
  ASSERT_TRUE(pressed) << "the run ended before the press";
  EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join('\n').toStdString();
  EXPECT_EQ(filesIn(tmp.filePath("s")), QStringList{"big.bed"});
  EXPECT_EQ(readAll(tmp.filePath("s/big.bed")), "an earlier run's table\n");
}

}  // namespace
