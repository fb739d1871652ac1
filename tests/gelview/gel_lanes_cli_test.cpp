// tavo-cli gel --lanes: the built program draws a product table's lanes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>

#include "gel_test_files.h"
#include "tests/gel/fifo_guard.h"
#include "gelview/gel_picture.h"
#include "gel/lane_table.h"

namespace {

// Runs the built tavo-cli with "gel --lanes" on tables written to a temporary folder and checks
// the picture, the exit status, the error text and the files left behind. The expected picture
// comes from calling the reader and the drawing directly on the same table, so those comparisons
// show that the program passes its options and input on correctly. Separate checks of dark rows,
// lane names and picture width do not rest on that shared code alone. The refusal and write tests
// put an earlier file in place first and require it to survive unchanged.
const std::string kRunHeader(kLaneTableRunHeader);

// The run's table before its file column.
const std::string kOldRunHeader = kRunHeader.substr(0, kRunHeader.find("\tfile"));

// The product starts at 11 and ends at 10 + length, both counted, so positions and length agree:
// 292 gives 11 to 302. There is no line end here, because row() goes on with more fields.
std::string oldRow(const std::string& pair, int length) {
  return pair + "\t1\tchr\tchr\t11\t" + std::to_string(10 + length) + "\t" +
         std::to_string(length) + "\t1->2\t0.950000\t0.970000\t0.979381\tACGT\tTTGC";
}
// Unlike oldRow this ends the line, so rows can be joined as they are.
std::string row(const std::string& pair, int length, const std::string& file = "g/a.fa") {
  return oldRow(pair, length) + "\t" + file + "\t0\t0\t-\t-\n";
}

// Three pairs over two genomes, the second pair first seen in the second genome.
std::string productsTsv() {
  // The file given to row() repeats the genome in front of it, so lanes by file and lanes by
  // genome are the same two. The 16S product of 292 occurs in both genomes, which gives one pair
  // two rows of equal length.
  return "genome\t" + kRunHeader + "\n" + "g/a.fa\t" + row("16S", 292) + "g/a.fa\t" +
         row("16S", 1102) + "g/a.fa\t" + row("lambda", 500) + "g/b.fa\t" +
         row("16S", 292, "g/b.fa") + "g/b.fa\t" + row("plasmid", 700, "g/b.fa") + "g/b.fa\t" +
         row("plasmid", 4000, "g/b.fa");
}

// Each test gets its own temporary folder, which QTemporaryDir removes with the fixture, so the
// file lists compared below hold only what that test made.
class GelLanesCli : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

  // The picture the drawing gives for a table, as the program reads it.
  QImage expected(const QString& table, LaneKey key, ViewerLadder ladder) {
    std::ifstream in(table.toStdString(), std::ios::binary);
    std::vector<GelLane> lanes;
    std::string error;
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(readLaneTable(in, key, lanes, error)) << error;
    return renderGelLanes(ladder, lanes, laneLabels(lanes, key));
  }
  // Hidden files are included so that a temporary file left by a failed write shows up. Folders
  // are not listed, and sorting by name makes two lists comparable.
  QStringList files() const {
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }
};

TEST_F(GelLanesCli, DrawsTheTablesLanesAsPng) {
  writeBytes(path("products.tsv"), productsTsv());
  // Between them the cases cover both ways to give the value, "--lanes pair" and "--lanes=genome",
  // and the small ladder as the default.
  const struct {
    QStringList options;
    LaneKey key;
    ViewerLadder ladder;
    int lanes;
  } cases[] = {
      {{"--lanes", "pair"}, LaneKey::Pair, ViewerLadder::Small, 3},
      {{"--lanes=genome", "--ladder", "large"}, LaneKey::Genome, ViewerLadder::Large, 2},
      {{"--lanes", "file"}, LaneKey::File, ViewerLadder::Small, 2},
  };
  QImage byPair;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.join(' ').toStdString());
    const CliRun r =
        runCli(QStringList{"gel"} + c.options + QStringList{path("products.tsv"), "--output", path("lanes.PNG")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    // The output name ends in .PNG, so the upper-case ending has to be accepted too. Naming the
    // format makes the load fail if the file holds something else, and the conversion gives the
    // pixel layout used for comparing.
    const QImage png = QImage(path("lanes.PNG"), "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png, expected(path("products.tsv"), c.key, c.ladder));
    // One lane per pair or genome, and none after them.
    for (int i = 0; i < c.lanes; ++i)
      EXPECT_FALSE(darkRows(png, gelLaneLeft(i) + 15, 30, 299).empty()) << i;
    // Looks where the next lane would be, so a lane too many is noticed.
    EXPECT_TRUE(darkRows(png, gelLaneLeft(c.lanes) + 15, 30, 299).empty());
    if (c.key == LaneKey::Pair) byPair = png;
  }
  // The pairs in first-seen order: 16S (292, 1102), lambda (500), plasmid (700, 4000).
  const std::vector<std::vector<int>> want = {{292, 1102}, {500}, {700, 4000}};
  // Checks the bands against gelViewerRow instead of the drawn lanes. Each length darkens two
  // rows, r - 1 and r, and 16S has just two bands because the 292 of both genomes falls on the
  // same rows. The dereference relies on each of these lengths having a row on the small ladder.
  for (int lane = 0; lane < 3; ++lane) {
    std::vector<int> rows;
    for (int length : want[lane]) {
      const int r = *gelViewerRow(length, ViewerLadder::Small);
      rows.insert(rows.end(), {r - 1, r});
    }
    // The rows were added in order of length, but the comparison needs them in order of position.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(darkRows(byPair, gelLaneLeft(lane) + 15, 0, 299), rows) << lane;
  }

  // tavo-cli run's own table, from standard input.
  writeBytes(path("run.tsv"), kRunHeader + "\r\n" + row("p1", 250) + row("p2", 900));
  QProcess p;
  // Has to be set before start() to take effect. The "-" argument makes the program read this
  // input instead of a named file.
  p.setStandardInputFile(path("run.tsv"));
  p.start(QStringLiteral(TAVO_CLI_PATH), {"gel", "--lanes", "pair", "-", "--output", path("run.png")});
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_EQ(QImage(path("run.png")).convertToFormat(QImage::Format_RGB32),
            expected(path("run.tsv"), LaneKey::Pair, ViewerLadder::Small));
}

// Ties the example table to the program: if its pairs, their order or the lambda length change,
// the names and the 500 below must change with it.
TEST_F(GelLanesCli, TheExamplePanelsTable) {
  // Three pairs on the four Klebsiella assemblies and lambda.
  const QString table = QStringLiteral(TAVO_EXAMPLES_DIR "/panel-products.tsv");
  for (const char* by : {"pair", "genome"}) {
    SCOPED_TRACE(by);
    const CliRun r = runCli({"gel", "--lanes", by, table, "--output", path("example.png")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const LaneKey key = std::string(by) == "pair" ? LaneKey::Pair : LaneKey::Genome;
    EXPECT_EQ(QImage(path("example.png")).convertToFormat(QImage::Format_RGB32),
              expected(table, key, ViewerLadder::Small));
  }
  std::ifstream in(table.toStdString(), std::ios::binary);
  std::vector<GelLane> lanes;
  std::string error;
  ASSERT_TRUE(readLaneTable(in, LaneKey::Pair, lanes, error)) << error;
  // Must be fatal, as the lines after it index three lanes.
  ASSERT_EQ(lanes.size(), 3u);
  EXPECT_EQ(lanes[0].name, "16S-V4");
  EXPECT_EQ(lanes[1].name, "pK2044");
  EXPECT_EQ(lanes[2].name, "lambda");
  EXPECT_EQ(lanes[2].lengths, std::vector<int>{500});
}

TEST_F(GelLanesCli, RefusalsWriteNothingAndKeepTheEarlierPicture) {
  writeBytes(path("products.tsv"), productsTsv());
  writeBytes(path("result.txt"), resultFileText({1000}));
  // A valid table that is refused only when --lanes is missing. Having no genome column, it gets
  // the advice "pair|file" without genome.
  writeBytes(path("run.tsv"), kRunHeader + "\n" + row("p", 300));
  writeBytes(path("old.tsv"), kOldRunHeader + "\n" + oldRow("p", 300) + "\n");
  std::string many = kRunHeader + "\n";
  // One pair more than a picture holds: 201 rows, pair0 to pair200.
  for (int i = 0; i <= kMaxGelLanes; ++i) many += row("pair" + std::to_string(i), 300);
  writeBytes(path("many.tsv"), many);
  QDir(dir.path()).mkdir("folder");
  // Need not be a real picture, since only its bytes are compared afterwards.
  const std::string earlier = "an earlier picture";
  writeBytes(path("o.png"), earlier);
  // Taken after all the inputs and o.png are written, so any later difference comes from the
  // program.
  const QStringList before = files();
  // Status 1 is for a table that cannot be opened, read or drawn, status 2 for a command line that
  // is wrong in itself.
  const struct {
    QStringList args;
    int status;
    const char* message;
  } cases[] = {
      {{"--lanes", "pair", path("result.txt")}, 1, "not a product table"},
      {{"--lanes", "genome", path("old.tsv")}, 1, "lanes by genome need the genome column"},
      {{"--lanes", "file", path("old.tsv")}, 1, "lanes by file need the file column"},
      {{path("run.tsv")}, 1, "run.tsv: a product table, not a result file; draw it with --lanes pair|file"},
      {{"--lanes", "pair", path("many.tsv")}, 1, "more than 200 pairs"},
      {{"--lanes", "pair", path("missing.tsv")}, 1, "cannot open"},
      {{"--lanes", "pair", path("folder")}, 1, "it is a folder"},
      {{"--lanes", "lane", path("products.tsv")}, 2, "--lanes takes \"pair\", \"file\" or \"genome\""},
      {{"--lanes", "pair", path("products.tsv"), "--ladder", "huge"}, 2, "--ladder takes"},
      {{"--lanes", "pair"}, 2, "needs a product table"},
      {{"--lanes", "pair", path("products.tsv"), path("run.tsv")}, 2, "only one product table"},
      {{"--lanes", "pair", path("products.tsv"), "--colour"}, 2, "unknown option \"--colour\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // Every case gets a valid --output, so the refusal comes from the arguments in its row.
    const CliRun r = runCli(QStringList{"gel"} + c.args + QStringList{"--output", path("o.png")});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.err.contains(QLatin1String(c.message))) << r.err.toStdString();
    EXPECT_EQ(readBytes(path("o.png")).toStdString(), earlier);
    EXPECT_EQ(files(), before);
  }
  const CliRun bmp = runCli({"gel", "--lanes", "pair", path("products.tsv"), "--output", path("o.bmp")});
  EXPECT_EQ(bmp.status, 2);
  EXPECT_TRUE(bmp.err.contains(QLatin1String("must end in .png"))) << bmp.err.toStdString();
  // Stands outside the table because --lanes has to be the very last argument; the loop would put
  // --output after it.
  const CliRun noValue = runCli({"gel", path("products.tsv"), "--output", path("o.png"), "--lanes"});
  EXPECT_EQ(noValue.status, 2);
  EXPECT_TRUE(noValue.err.contains(QLatin1String("--lanes needs a value"))) << noValue.err.toStdString();
  const CliRun noOutput = runCli({"gel", "--lanes", "pair", path("products.tsv")});
  EXPECT_EQ(noOutput.status, 2);
  EXPECT_TRUE(noOutput.err.contains(QLatin1String("--output"))) << noOutput.err.toStdString();
  // Covers the three runs above, including that no o.bmp was created.
  EXPECT_EQ(files(), before);
}

TEST_F(GelLanesCli, WrittenAtomically) {
  std::string many = kRunHeader + "\n";
  // Exactly 200 pairs, the most allowed, with lengths from 100 to 2090.
  for (int i = 0; i < kMaxGelLanes; ++i) many += row("pair" + std::to_string(i), 100 + 10 * i);
  writeBytes(path("many.tsv"), many);
  const std::string earlier(2000, 'e');
  writeBytes(path("o.png"), earlier);
  // A file size limit of one block stands in for a full disk.
  const CliRun limited =
      runCliWithFileLimit(1, {"gel", "--lanes", "pair", path("many.tsv"), "--output", path("o.png")});
  EXPECT_EQ(limited.status, 1) << limited.err.toStdString();
  EXPECT_TRUE(limited.err.contains(QLatin1String("File too large"))) << limited.err.toStdString();
  EXPECT_EQ(readBytes(path("o.png")).toStdString(), earlier);
  // No partly written file may remain beside the old one, not even a hidden one.
  EXPECT_EQ(files(), (QStringList{"many.tsv", "o.png"}));
  // Without the limit it replaces the file, with 200 lanes.
  const CliRun r = runCli({"gel", "--lanes", "pair", path("many.tsv"), "--output", path("o.png")});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  const QImage png(path("o.png"));
  EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32),
            expected(path("many.tsv"), LaneKey::Pair, ViewerLadder::Small));
  // A literal width, so that a change in the lane layout is noticed even though the program and
  // expected() would change together.
  EXPECT_EQ(png.width(), 8210);
  EXPECT_EQ(files(), (QStringList{"many.tsv", "o.png"}));
}

// A named pipe that nothing writes to is not waited for.
TEST_F(GelLanesCli, ANamedPipeThatNothingWritesToEndsWithAMessage) {
  UnwrittenFifo fifo(path("pipe").toStdString());
  ASSERT_TRUE(fifo.made());
  const CliRun r = runCli({"gel", "--lanes", "pair", path("pipe"), "--output", path("pipe.png")});
  EXPECT_FALSE(fifo.fired()) << "tavo-cli waited for a writer";
  EXPECT_EQ(r.status, 1);
  // The whole error output is compared, so any extra line fails the test as well.
  EXPECT_EQ(r.err.toStdString(), "tavo-cli: cannot open " + fifo.path() +
                                     " (a named pipe that no program writes to)\n");
  EXPECT_FALSE(QFileInfo::exists(path("pipe.png")));
}

}  // namespace
