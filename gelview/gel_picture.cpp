#include "gelview/gel_picture.h"

#include "gel/result_input.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QSaveFile>
#include <cmath>
#include <memory>
#include <string>

static void initGelResources() { Q_INIT_RESOURCE(gelview_fonts); }

namespace {

constexpr GelLadder kLadders[2] = {
    {3000, {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1200, 1500, 2000, 3000}},
    {10000, {250, 500, 750, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 5000, 6000, 8000, 10000}},
};

// Pixel sizes of the embedded face that give the title a cell of about 16
// pixels and the labels a cell of 10 pixels with digits 6 pixels wide.
constexpr int kTitlePixelSize = 13;
constexpr int kLabelPixelSize = 9;
constexpr int kLabelStretch = 100;

const QString& registeredFamily() {
  static const QString family = [] {
    initGelResources();
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/gelview/TavoGelSans.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.front();
  }();
  return family;
}

QFont pictureFont(int pixelSize) {
  QFont font(gelFontFamily());
  font.setPixelSize(pixelSize);
  // Two-level picture: no grey edges, no fallback to an installed face, and
  // a fixed hinting so the platform's settings do not change the glyphs.
  font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoFontMerging));
  font.setHintingPreference(QFont::PreferFullHinting);
  font.setKerning(false);
  return font;
}

void writeLe16(QByteArray& out, int offset, quint16 v) {
  out[offset] = char(v & 0xff);
  out[offset + 1] = char(v >> 8);
}
void writeLe32(QByteArray& out, int offset, quint32 v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = char((v >> (8 * i)) & 0xff);
}

}  // namespace

const GelLadder& gelLadder(int ladder) { return kLadders[ladder == kLargeLadder ? 1 : 0]; }

double gelScale(int ladder) { return 600.0 / std::log(double(gelLadder(ladder).topSize)); }

std::optional<int> gelRow(int length, int ladder) {
  if (length <= 0) return std::nullopt;
  const double e = std::trunc(std::log(double(length)) * gelScale(ladder));
  return 630 - int(e);
}

QString gelFontFamily() { return registeredFamily(); }

QFont gelTitleFont() { return pictureFont(kTitlePixelSize); }

QFont gelLabelFont() {
  QFont font = pictureFont(kLabelPixelSize);
  font.setWeight(QFont::Thin);
  font.setStretch(kLabelStretch);
  return font;
}

void drawGelPicture(QPainter& painter, const QRect& client, int ladder, const BandList& bands,
                    bool loaded) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.fillRect(client, Qt::white);
  painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));

  painter.setFont(gelTitleFont());
  painter.drawText(QRect(40, 6, 400, 100), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   QStringLiteral("Lanora"));

  painter.setFont(gelLabelFont());
  const GelLadder& sizes = gelLadder(ladder);
  const double s = gelScale(ladder);
  for (int size : sizes.sizes) {
    const int e = int(std::trunc(std::log(double(size)) * s));
    painter.drawLine(50, 630 - e, 80, 630 - e);
    // The label box: x 0 to 45, y 625 - e to 633 - e, right and bottom
    // edges excluded; the text is clipped to it.
    const QRect box(0, 625 - e, 45, 8);
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    painter.drawText(box, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                     QString::number(size));
    painter.restore();
  }

  if (loaded && bands.count > 0) {
    for (int i = 0; i < bands.count && i < BandList::kCapacity; ++i) {
      const std::optional<int> row = gelRow(bands.lengths[i], ladder);
      if (row) painter.drawLine(100, *row, 130, *row);
    }
  }
  painter.restore();
}

QImage renderGelPicture(int ladder, const BandList& bands, bool loaded, QSize client) {
  QImage image(client, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  drawGelPicture(painter, image.rect(), ladder, bands, loaded);
  painter.end();
  return image;
}

QByteArray encodeGelBitmap(const QImage& picture) {
  QByteArray out(kGelBitmapFileSize, '\0');
  // File header.
  out[0] = 'B';
  out[1] = 'M';
  writeLe32(out, 2, kGelBitmapFileSize);
  writeLe32(out, 10, kGelBitmapPixelOffset);
  // Information header.
  writeLe32(out, 14, 40);
  writeLe32(out, 18, kGelBitmapWidth);
  writeLe32(out, 22, kGelBitmapHeight);
  writeLe16(out, 26, 1);
  writeLe16(out, 28, 8);
  writeLe32(out, 30, 0);
  writeLe32(out, 34, kGelBitmapWidth * kGelBitmapHeight);
  writeLe32(out, 38, 2834);
  writeLe32(out, 42, 2834);
  writeLe32(out, 46, 256);
  writeLe32(out, 50, 0);
  // Palette: entry 0 white, entries 1 to 255 black (blue, green, red, 0).
  out[54] = char(255);
  out[55] = char(255);
  out[56] = char(255);
  // Pixel rows, bottom row first.
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  char* pixels = out.data() + kGelBitmapPixelOffset;
  for (int y = kGelBitmapHeight - 1; y >= 0; --y) {
    const bool rowInside = y < rgb.height();
    const QRgb* line = rowInside ? reinterpret_cast<const QRgb*>(rgb.constScanLine(y)) : nullptr;
    for (int x = 0; x < kGelBitmapWidth; ++x) {
      bool white = false;
      if (rowInside && x < rgb.width()) {
        const QRgb c = line[x];
        white = qRed(c) == 255 && qGreen(c) == 255 && qBlue(c) == 255;
      }
      *pixels++ = white ? char(255) : char(0);
    }
  }
  return out;
}

GelLoadStatus loadGelFile(const QString& path, BandList& bands, bool& loaded) {
  // A folder opens on some systems but holds no lines: report it as a file
  // that cannot be opened.
  if (path.isEmpty() || QFileInfo(path).isDir()) return GelLoadStatus::OpenError;
  // A named pipe without a writer is not waited for.
  ResultOpen opened;
  const std::unique_ptr<std::istream> in = openResultFile(QFile::encodeName(path).toStdString(), opened);
  if (opened == ResultOpen::NoWriter) return GelLoadStatus::NoWriter;
  if (!in) return GelLoadStatus::OpenError;
  loaded = true;
  bands.count = 0;
  std::string line;
  if (!readResultLine(*in, line)) return GelLoadStatus::Empty;
  if (line != kGelHeaderLine) return GelLoadStatus::FormatMismatch;
  readBandList(*in, bands);
  return GelLoadStatus::Loaded;
}

QString gelLoadMessage(GelLoadStatus status) {
  switch (status) {
    case GelLoadStatus::OpenError:
    case GelLoadStatus::NoWriter:
      return QString::fromLatin1(kFileOpenError);
    case GelLoadStatus::FormatMismatch:
      return QString::fromLatin1(kFileFormatDismatch);
    case GelLoadStatus::Loaded:
    case GelLoadStatus::Empty:
      break;
  }
  return QString();
}

bool writeGelFile(const QString& path, const QByteArray& bytes, bool& createFailed,
                  QString& error) {
  createFailed = false;
  const QFileInfo info(path);
  if (info.exists() && !info.isFile()) {
    if (info.isDir()) {
      createFailed = true;
      error = QStringLiteral("%1: is a folder").arg(path);
      return false;
    }
    // A device (such as /dev/stdout): written in place.
    QFile device(path);
    if (!device.open(QIODevice::WriteOnly)) {
      createFailed = true;
      error = QStringLiteral("%1: %2").arg(path, device.errorString());
      return false;
    }
    if (device.write(bytes) != bytes.size() || !device.flush()) {
      error = QStringLiteral("%1: %2").arg(path, device.errorString());
      return false;
    }
    return true;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    createFailed = true;
    error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
  }
  if (file.write(bytes) != bytes.size()) {
    error = QStringLiteral("%1: %2").arg(path, file.errorString());
    file.cancelWriting();
    file.commit();
    return false;
  }
  if (!file.commit()) {
    error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}
