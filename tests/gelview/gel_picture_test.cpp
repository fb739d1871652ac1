// The picture, its bitmap file, the loading of result files and the writing
// of files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFontInfo>
#include <QTemporaryDir>
#include <algorithm>

#include "gel_test_files.h"
#include "gelview/gel_picture.h"
#include "output/result_writer.h"

namespace {

quint32 le32(const QByteArray& b, int at) {
  return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 |
         quint32(quint8(b[at + 2])) << 16 | quint32(quint8(b[at + 3])) << 24;
}
quint16 le16(const QByteArray& b, int at) {
  return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

constexpr ViewerLadder S = ViewerLadder::Small, L = ViewerLadder::Large;

struct RowCase {
  ViewerLadder ladder;
  int length;
  int row;
};

// The rows of both ladders and of products on them, including the values
// where ln L * s is a whole number in exact arithmetic (the top sizes, and
// 1000 bp on the large ladder at 449.99999999999994).
const RowCase kRows[] = {
    {S, 100, 285},   {S, 200, 233},   {S, 300, 203},   {S, 400, 181},   {S, 500, 165},
    {S, 600, 151},   {S, 700, 140},   {S, 800, 130},   {S, 900, 121},   {S, 1000, 113},
    {S, 1200, 99},   {S, 1500, 82},   {S, 2000, 61},   {S, 3000, 30},   {L, 250, 271},
    {L, 500, 226},   {L, 750, 199},   {L, 1000, 181},  {L, 1500, 154},  {L, 2000, 135},
    {L, 2500, 121},  {L, 3000, 109},  {L, 3500, 99},   {L, 4000, 90},   {L, 5000, 76},
    {L, 6000, 64},   {L, 8000, 45},   {L, 10000, 30},  {S, 1, 630},     {L, 1, 630},
    {S, 5000, -8},
};

TEST(GelRows, LadderAndProductRowsFollowTheSelectedScale) {
  for (const RowCase& c : kRows) {
    const std::optional<int> row = gelViewerRow(c.length, c.ladder);
    ASSERT_TRUE(row.has_value()) << c.length;
    EXPECT_EQ(*row, c.row) << "ladder " << int(c.ladder) << ", " << c.length << " bp";
  }
  for (ViewerLadder ladder : {S, L})
    for (int length : {0, -1, -3000}) EXPECT_FALSE(gelViewerRow(length, ladder).has_value());
  // An unknown ladder value draws the small ladder.
  EXPECT_EQ(gelLadder(static_cast<ViewerLadder>(7)).topSize, 3000);
}

// Products of both ladders' test table, chosen at least 3 rows apart.
const std::vector<int> kProductLengths = {3000, 1000, 500, 250, 120, 2200};

TEST(GelPicture, BandRowsReadBackFromThePixels) {
  for (ViewerLadder ladder : {S, L}) {
    SCOPED_TRACE(int(ladder));
    const QImage picture = renderGelPicture(ladder, bandsOf(kProductLengths), true);
    ASSERT_EQ(picture.size(), QSize(400, 300));

    // Ladder column (below the title): exactly the 14 bands, 2 rows each.
    std::vector<int> ladderRows;
    for (int size : gelLadder(ladder).sizes) ladderRows.push_back(*gelViewerRow(size, ladder));
    EXPECT_EQ(darkRows(picture, 65, 25, 299), bandRows(ladderRows, 25, 299));
    for (int x : {50, 79}) EXPECT_EQ(darkRows(picture, x, 25, 299), darkRows(picture, 65, 25, 299));

    // Product column: one band per product.
    std::vector<int> productRows;
    for (int length : kProductLengths) productRows.push_back(*gelViewerRow(length, ladder));
    EXPECT_EQ(darkRows(picture, 115, 0, 299), bandRows(productRows, 0, 299));
    for (int x : {100, 129}) EXPECT_EQ(darkRows(picture, x, 0, 299), darkRows(picture, 115, 0, 299));
    // Nothing between or right of the columns.
    for (int x : {90, 140, 300, 399}) EXPECT_TRUE(darkRows(picture, x, 0, 299).empty()) << x;

    // The 1000 bp band: row 113 on the small ladder, 181 on the large.
    const int row1000 = ladder == S ? 113 : 181;
    EXPECT_NE(picture.pixel(115, row1000), qRgb(255, 255, 255));
    EXPECT_EQ(picture.pixel(115, row1000 + 1), qRgb(255, 255, 255));
  }
}

TEST(GelPicture, BandsOnlyWhenLoadedAndOnlyForDrawableLengths) {
  const BandList bands = bandsOf({1000});
  EXPECT_TRUE(darkRows(renderGelPicture(S, bands, false), 115, 0, 299).empty());
  // 0, negative, 1 bp (row 630) and 5000 bp (row -8) leave the column empty.
  const QImage outside = renderGelPicture(S, bandsOf({0, -20, 1, 5000}), true);
  EXPECT_TRUE(darkRows(outside, 115, 0, 299).empty());
  // A picture taller than the export shows the 1 bp band at row 630.
  const QImage tall = renderGelPicture(S, bandsOf({1}), true, QSize(400, 640));
  EXPECT_EQ(darkRows(tall, 115, 0, 639), (std::vector<int>{629, 630}));
}

TEST(GelPicture, LabelsStandRightAlignedInTheirBoxesAndTitleAtItsCorner) {
  for (ViewerLadder ladder : {S, L}) {
    SCOPED_TRACE(int(ladder));
    const QImage picture = renderGelPicture(ladder, BandList{}, false);
    std::vector<bool> inBox(300, false);
    for (int size : gelLadder(ladder).sizes) {
      const int row = *gelViewerRow(size, ladder);
      int maxX = -1, minX = 100;
      for (int y = row - 5; y < row + 3; ++y) {
        inBox[y] = true;
        for (int x = 0; x < 49; ++x)
          if (picture.pixel(x, y) != qRgb(255, 255, 255)) {
            maxX = std::max(maxX, x);
            minX = std::min(minX, x);
          }
      }
      EXPECT_GE(maxX, 40) << size;  // right-aligned against x = 45
      EXPECT_LT(maxX, 45) << size;  // and clipped to the box
      // Each digit about 6 pixels wide.
      const int digits = int(std::to_string(size).size());
      EXPECT_NEAR(maxX - minX + 1, 6 * digits, digits + 1) << size;
    }
    for (int y = 25; y < 300; ++y)
      for (int x = 0; x < 49; ++x)
        if (!inBox[y]) {
          ASSERT_EQ(picture.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
        }

    // The title "Lanora": below row 6 and right of x 40, above the ladder.
    int titlePixels = 0;
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 400; ++x)
        if (picture.pixel(x, y) != qRgb(255, 255, 255)) {
          ++titlePixels;
          EXPECT_GE(x, 40);
          EXPECT_GE(y, 6);
          EXPECT_LT(x, 110);
        }
    EXPECT_GT(titlePixels, 40);

    // Two-level: every pixel exactly white or exactly black.
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) {
        const QRgb c = picture.pixel(x, y);
        ASSERT_TRUE(c == qRgb(255, 255, 255) || c == qRgb(0, 0, 0)) << x << "," << y;
      }
  }
}

TEST(GelPicture, DrawsWithTheEmbeddedFont) {
  EXPECT_EQ(gelFontFamily(), QStringLiteral("Tavo Gel Sans"));
  EXPECT_EQ(QFontInfo(gelLabelFont()).family(), gelFontFamily());
  EXPECT_EQ(QFontInfo(gelTitleFont()).family(), gelFontFamily());
  // Drawn twice, the picture is the same.
  const BandList bands = bandsOf(kProductLengths);
  EXPECT_EQ(renderGelPicture(L, bands, true), renderGelPicture(L, bands, true));
}

TEST(GelBitmap, HeadersAndPalette) {
  const QByteArray b = encodeGelBitmap(renderGelPicture(S, BandList{}, false));
  ASSERT_EQ(b.size(), 121078);
  EXPECT_EQ(b.left(2), QByteArray("BM"));
  EXPECT_EQ(le32(b, 2), 121078u);
  EXPECT_EQ(le16(b, 6), 0);
  EXPECT_EQ(le16(b, 8), 0);
  EXPECT_EQ(le32(b, 10), 1078u);
  EXPECT_EQ(le32(b, 14), 40u);
  EXPECT_EQ(le32(b, 18), 400u);
  EXPECT_EQ(le32(b, 22), 300u);
  EXPECT_EQ(le16(b, 26), 1);
  EXPECT_EQ(le16(b, 28), 8);
  EXPECT_EQ(le32(b, 30), 0u);
  EXPECT_EQ(le32(b, 34), 120000u);
  EXPECT_EQ(le32(b, 38), 2834u);
  EXPECT_EQ(le32(b, 42), 2834u);
  EXPECT_EQ(le32(b, 46), 256u);
  EXPECT_EQ(le32(b, 50), 0u);
  EXPECT_EQ(b.mid(54, 4), QByteArray("\xff\xff\xff\x00", 4));
  EXPECT_EQ(b.mid(58, 1020), QByteArray(1020, '\0'));
}

TEST(GelBitmap, BottomRowFirstAndOnlyExactWhiteGives255) {
  QImage image(400, 300, QImage::Format_RGB32);
  image.fill(Qt::white);
  image.setPixel(7, 30, qRgb(0, 0, 0));
  image.setPixel(0, 0, qRgb(254, 255, 255));  // almost white is not white
  image.setPixel(399, 299, qRgb(255, 255, 254));
  image.setPixel(5, 10, qRgb(128, 128, 128));
  const QByteArray b = encodeGelBitmap(image);
  auto at = [&](int x, int y) { return quint8(b[1078 + (299 - y) * 400 + x]); };
  // Window row 30 is stored as pixel row 269.
  EXPECT_EQ(quint8(b[1078 + 269 * 400 + 7]), 0);
  EXPECT_EQ(at(0, 0), 0);
  EXPECT_EQ(quint8(b[1078 + 299 * 400]), 0);  // window row 0 is the last stored row
  EXPECT_EQ(at(399, 299), 0);
  EXPECT_EQ(quint8(b[1078 + 399]), 0);  // window row 299 is the first stored row
  EXPECT_EQ(at(5, 10), 0);
  // Every other byte is 255.
  int zeros = 0, others = 0;
  for (int i = 1078; i < b.size(); ++i) {
    if (quint8(b[i]) == 0) ++zeros;
    else if (quint8(b[i]) != 255) ++others;
  }
  EXPECT_EQ(zeros, 4);
  EXPECT_EQ(others, 0);

  // A picture smaller than the capture area: the rest counts as not white.
  QImage small(200, 100, QImage::Format_RGB32);
  small.fill(Qt::white);
  const QByteArray s = encodeGelBitmap(small);
  auto sat = [&](int x, int y) { return quint8(s[1078 + (299 - y) * 400 + x]); };
  EXPECT_EQ(sat(199, 99), 255);
  EXPECT_EQ(sat(200, 99), 0);
  EXPECT_EQ(sat(199, 100), 0);
}

TEST(GelBitmap, PixelBytesAreThePicture) {
  for (ViewerLadder ladder : {S, L}) {
    const QImage picture = renderGelPicture(ladder, bandsOf(kProductLengths), true);
    const QByteArray b = encodeGelBitmap(picture);
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x)
        ASSERT_EQ(quint8(b[1078 + (299 - y) * 400 + x]),
                  picture.pixel(x, y) == qRgb(255, 255, 255) ? 255 : 0)
            << x << "," << y;
    // The 3000 bp band of the small ladder, at window row 30, is stored as
    // pixel row 269: black in the picture, byte 0.
    if (ladder == S) {
      EXPECT_EQ(quint8(b[1078 + 269 * 400 + 65]), 0);
    }
  }
}

// The exported bytes of the lambda example's picture (one 500 bp product),
// as they stand: a change of the drawing, the fonts or the encoding that
// moves a single pixel shows here.
TEST(GelBitmap, LambdaExampleBytesStayAsTheyAre) {
  const struct {
    ViewerLadder ladder;
    const char* sha256;
  } cases[] = {
      {S, "ce85bf2de01712c44fb6270b2f87f2b1acdee8beadad97edf1220e016d2bf8ca"},
      {L, "79200114b2ac77a3b72f1350ffa259b42b6b22d9d95cfe642228d05071691be4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.ladder));
    const QByteArray bytes = encodeGelBitmap(renderGelPicture(c.ladder, bandsOf({500}), true));
    EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(),
              QByteArray(c.sha256));
  }
}

class GelLoad : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

TEST_F(GelLoad, HeaderLineMustMatchTheResultFile) {
  // A file as a run writes it passes the header check and gives its rows.
  TemplateRecord t;
  t.name = "Template_01";
  t.sequence = std::string(2000, 'A');
  t.length = 2000;
  const std::vector<TemplateRecord> templates = {t};
  ProductList products;
  for (int length : {1500, 300}) {
    Product p;
    p.templateNumber = 1;
    p.begin = 10;
    p.end = 10 + length - 1;
    p.length = length;
    p.pa = p.iup = p.idn = length == 1500 ? 0.95 : 0.9;
    p.upPrimer = 1;
    p.downPrimer = 2;
    products.insert(p);
  }
  RunSettings settings;
  settings.templateCount = 1;
  std::string error;
  ASSERT_TRUE(writeResultFile(path("run.txt").toStdString(),
                              RunResult{settings, "ACGT", "TTGG", templates, products}, nullptr,
                              error))
      << error;
  BandList bands;
  bool loaded = false;
  EXPECT_EQ(loadGelFile(path("run.txt"), bands, loaded), GelLoadStatus::Loaded);
  EXPECT_EQ(std::vector<int>(bands.lengths, bands.lengths + bands.count),
            (std::vector<int>{1500, 300}));
}

TEST_F(GelLoad, OutcomesAndTheTableTheyLeave) {
  struct Case {
    const char* name;
    std::string text;
    GelLoadStatus status;
    std::vector<int> lengths;
  };
  const std::string header = kResultHeaderLine;
  const std::vector<Case> cases = {
      {"two.txt", resultFileText({500, 1806}), GelLoadStatus::Loaded, {500, 1806}},
      {"lf.txt", header + "\n1.000000\t700\t1\n0.5\tx\t1\n#\n", GelLoadStatus::Loaded, {700, 0}},
      {"none.txt", resultFileText({}), GelLoadStatus::Loaded, {}},
      {"blank.txt", header + " \r\n0.9\t500\t1\r\n", GelLoadStatus::FormatMismatch, {}},
      {"lower.txt", "amp_factor" + header.substr(10) + "\r\n0.9\t500\t1\r\n",
       GelLoadStatus::FormatMismatch, {}},
      {"rowfirst.txt", "0.9\t500\t1\r\n", GelLoadStatus::FormatMismatch, {}},
      {"empty.txt", "", GelLoadStatus::Empty, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(path(c.name), c.text);
    BandList bands = bandsOf({1, 2, 3});
    bool loaded = false;
    EXPECT_EQ(loadGelFile(path(c.name), bands, loaded), c.status);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(std::vector<int>(bands.lengths, bands.lengths + bands.count), c.lengths);
  }
  EXPECT_EQ(gelLoadMessage(GelLoadStatus::FormatMismatch), QStringLiteral("File Format Dismatch"));
  EXPECT_EQ(gelLoadMessage(GelLoadStatus::OpenError), QStringLiteral("File Open Error"));
  EXPECT_TRUE(gelLoadMessage(GelLoadStatus::Empty).isEmpty());
  EXPECT_TRUE(gelLoadMessage(GelLoadStatus::Loaded).isEmpty());
}

TEST_F(GelLoad, FileThatCannotBeOpenedKeepsThePreviousState) {
  for (const QString& p : {path("missing.txt"), dir.path(), QStringLiteral("\"") + path("q.txt") + "\""}) {
    BandList bands = bandsOf({1000, 2000});
    bool loaded = false;
    EXPECT_EQ(loadGelFile(p, bands, loaded), GelLoadStatus::OpenError) << p.toStdString();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(bands.count, 2);
  }
}

TEST_F(GelLoad, MoreThan200ProductsShowTheFirst200) {
  std::vector<int> lengths(200, 1000);
  lengths.insert(lengths.end(), 50, 3000);
  writeBytes(path("many.txt"), resultFileText(lengths));
  BandList bands;
  bool loaded = false;
  ASSERT_EQ(loadGelFile(path("many.txt"), bands, loaded), GelLoadStatus::Loaded);
  EXPECT_EQ(bands.count, 200);
  const QImage picture = renderGelPicture(S, bands, loaded);
  EXPECT_EQ(darkRows(picture, 115, 0, 299), (std::vector<int>{112, 113}));
}

class GelWrite : public GelLoad {};

TEST_F(GelWrite, WritesAndReplacesAFile) {
  bool createFailed = true;
  QString error;
  ASSERT_TRUE(writeGelFile(path("a.bmp"), QByteArray("first"), createFailed, error));
  ASSERT_TRUE(writeGelFile(path("a.bmp"), QByteArray("second"), createFailed, error));
  EXPECT_EQ(readBytes(path("a.bmp")), QByteArray("second"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.bmp"});
}

TEST_F(GelWrite, FileThatCannotBeCreated) {
  bool createFailed = false;
  QString error;
  EXPECT_FALSE(writeGelFile(path("no/such/folder/a.bmp"), QByteArray("x"), createFailed, error));
  EXPECT_TRUE(createFailed);
  EXPECT_FALSE(writeGelFile(dir.path(), QByteArray("x"), createFailed, error));
  EXPECT_TRUE(createFailed);
}

// A write that fails half-way (the file size limit stands in for a full
// disk, and works for root too) leaves the earlier file and no temporary.
TEST_F(GelWrite, FailedWriteLeavesTheEarlierFileIntact) {
  const QByteArray earlier(5000, 'e');
  writeBytes(path("keep.bmp"), earlier.toStdString());
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit low = old;
  low.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  bool createFailed = true;
  QString error;
  const bool ok = writeGelFile(path("keep.bmp"), encodeGelBitmap(QImage()), createFailed, error);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(createFailed);
  EXPECT_TRUE(error.contains(path("keep.bmp"))) << error.toStdString();
  EXPECT_EQ(readBytes(path("keep.bmp")), earlier);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.bmp"});
}

}  // namespace
