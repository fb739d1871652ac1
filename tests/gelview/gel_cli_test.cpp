// tavo-cli gel: the built program draws the viewer's picture without a window.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "gel_test_files.h"
#include "tests/gel/fifo_guard.h"
#include "gelview/gel_view_dlg.h"

namespace {

class ScriptedSave : public GelViewPrompts {
 public:
  QString target;
  QStringList messages;
  QString chooseResultFile(QWidget*) override { return QString(); }
  QString chooseBitmapFile(QWidget*) override { return target; }
  void showMessage(QWidget*, const QString& text) override { messages << text; }
};

class GelCli : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

  // The viewer's "&Save As Bitmap..." for a file and ladder.
  QByteArray viewerExport(const QString& result, int ladderCommand) {
    auto prompts = std::make_unique<ScriptedSave>();
    ScriptedSave* p = prompts.get();
    p->target = path("viewer.bmp");
    CGelViewDlg dlg(result, std::move(prompts));
    dlg.initDialog();
    dlg.show();
    dlg.action(ladderCommand)->trigger();
    dlg.action(CGelViewDlg::kIdSaveAsBitmap)->trigger();
    EXPECT_TRUE(p->messages.isEmpty());
    return readBytes(p->target);
  }
};

TEST_F(GelCli, WritesTheViewersBitmapByteForByte) {
  // A result file of the lambda example with several products.
  const CliRun run = runCli({"run", "--primer1", "GATGAGTTCGTGTCCGTACAACTGG", "--primer2",
                          "GGTTATCGAAATCAGCCACAGCGCC", "--template",
                          QStringLiteral(TAVO_EXAMPLES_DIR "/lambda.fa"), "--up-threshold", "0.7",
                          "--down-threshold", "0.7", "--pa-threshold", "0.6", "--output",
                          path("lambda.txt")});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  BandList bands;
  bool loaded = false;
  ASSERT_EQ(loadGelFile(path("lambda.txt"), bands, loaded), GelLoadStatus::Loaded);
  ASSERT_GT(bands.count, 3);

  const struct {
    const char* ladder;
    int command;
  } ladders[] = {{"small", CGelViewDlg::kIdSmallLadder}, {"large", CGelViewDlg::kIdLargeLadder}};
  for (const auto& l : ladders) {
    SCOPED_TRACE(l.ladder);
    const CliRun gel =
        runCli({"gel", path("lambda.txt"), "--output", path("cli.bmp"), "--ladder", l.ladder});
    ASSERT_EQ(gel.status, 0) << gel.err.toStdString();
    EXPECT_TRUE(gel.err.isEmpty()) << gel.err.toStdString();
    const QByteArray cli = readBytes(path("cli.bmp"));
    EXPECT_EQ(cli.size(), 121078);
    EXPECT_EQ(cli, viewerExport(path("lambda.txt"), l.command));
  }
  // Without --ladder: the small one.
  ASSERT_EQ(runCli({"gel", path("lambda.txt"), "--output", path("default.bmp")}).status, 0);
  EXPECT_EQ(readBytes(path("default.bmp")), viewerExport(path("lambda.txt"), CGelViewDlg::kIdSmallLadder));
}

TEST_F(GelCli, PngIsThePictureInItsOwnColours) {
  writeBytes(path("r.txt"), resultFileText({1000, 2500}));
  ASSERT_EQ(runCli({"gel", path("r.txt"), "--output", path("gel.PNG"), "--ladder=large"}).status, 0);
  QImage png(path("gel.PNG"));
  ASSERT_FALSE(png.isNull());
  BandList bands;
  bool loaded = false;
  loadGelFile(path("r.txt"), bands, loaded);
  EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32), renderGelPicture(ViewerLadder::Large, bands, true));
  EXPECT_EQ(png.pixel(115, 181), qRgb(0, 0, 0));
  EXPECT_EQ(png.pixel(300, 181), qRgb(255, 255, 255));
}

TEST_F(GelCli, ViewerMessagesAndExitStatus) {
  writeBytes(path("blank.txt"), std::string(kResultHeaderLine) + " \r\n1.000000\t1000\t1\r\n");
  writeBytes(path("r.txt"), resultFileText({1000}));
  const struct {
    QStringList args;
    int status;
    const char* message;
  } cases[] = {
      {{"gel", path("missing.txt"), "--output", path("o.bmp")}, 1, "File Open Error"},
      {{"gel", path("blank.txt"), "--output", path("o.bmp")}, 1, "File Format Dismatch"},
      {{"gel", path("r.txt"), "--output", path("no/folder/o.bmp")}, 1, "File Open Error"},
      {{"gel", path("r.txt"), "--output", path("o.gif")}, 2, ".bmp or .png"},
      {{"gel", path("r.txt"), "--output", path("o.bmp"), "--ladder", "medium"}, 2, "--ladder"},
      {{"gel", path("r.txt")}, 2, "--output"},
      {{"gel", "--output", path("o.bmp")}, 2, "result file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const CliRun r = runCli(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"blank.txt", "r.txt"}));
}

TEST_F(GelCli, FailedWriteLeavesTheEarlierFile) {
  writeBytes(path("r.txt"), resultFileText({1000}));
  const std::string earlier(2000, 'e');
  writeBytes(path("o.bmp"), earlier);
  // A file size limit stands in for a full disk.
  const CliRun r = runCliWithFileLimit(40, {"gel", path("r.txt"), "--output", path("o.bmp")});
  EXPECT_EQ(r.status, 1) << r.err.toStdString();
  EXPECT_EQ(readBytes(path("o.bmp")).toStdString(), earlier);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"o.bmp", "r.txt"}));
}

// The command line does not wait for a writer either: it ends at once with
// the viewer's message and the reason.
TEST_F(GelCli, ANamedPipeThatNothingWritesToEndsWithAMessage) {
  UnwrittenFifo fifo(path("pipe").toStdString());
  ASSERT_TRUE(fifo.made());
  const CliRun r = runCli({"gel", path("pipe"), "--output", path("pipe.png")});
  EXPECT_FALSE(fifo.fired()) << "tavo-cli waited for a writer";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.toStdString(), "tavo-cli: File Open Error: " + fifo.path() +
                                     " (a named pipe that no program writes to)\n");
  EXPECT_FALSE(QFileInfo::exists(path("pipe.png")));
}

// /dev/zero has no line end: only the first line's bound is read, so the
// command ends with the viewer's message at once and small. (Under the
// memory limit a reader without a bound also ends, with a line of 2 GB.)
TEST_F(GelCli, AnEndlessFileIsReadOnlyAsFarAsTheLineBound) {
  QProcess p;
  p.start(QStringLiteral("/bin/sh"),
          {"-c", "ulimit -v 2000000 && exec \"$0\" gel /dev/zero --output \"$1\"",
           QStringLiteral(TAVO_CLI_PATH), path("zero.png")});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_EQ(p.readAllStandardError().toStdString(), "tavo-cli: File Format Dismatch: /dev/zero\n");
  EXPECT_FALSE(QFileInfo::exists(path("zero.png")));
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 400 * 1024) << "peak of the command in KiB";
}

// A symbolic link that points to no file yet is written through, by "gel"
// as by "run": the link stays and its target is created.
TEST_F(GelCli, DanglingLinkIsWrittenThroughAsByTheRun) {
  writeBytes(path("r.txt"), resultFileText({1000}));
  ASSERT_TRUE(QDir(dir.path()).mkdir("pictures"));
  ASSERT_TRUE(QFile::link(path("pictures/gel.bmp"), path("gel.bmp")));
  const CliRun r = runCli({"gel", path("r.txt"), "--output", path("gel.bmp")});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  EXPECT_TRUE(QFileInfo(path("gel.bmp")).isSymLink());
  EXPECT_EQ(readBytes(path("pictures/gel.bmp")).left(2), QByteArray("BM"));
}

}  // namespace
