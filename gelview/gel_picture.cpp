#include "gelview/gel_picture.h"

#include <QFontDatabase>
#include <QPainter>
#include <cmath>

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

}  // namespace

const GelLadder& gelLadder(ViewerLadder ladder) {
  return kLadders[ladder == ViewerLadder::Large ? 1 : 0];
}

double gelScale(ViewerLadder ladder) { return 600.0 / std::log(double(gelLadder(ladder).topSize)); }

std::optional<int> gelViewerRow(int length, ViewerLadder ladder) {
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

void drawGelPicture(QPainter& painter, const QRect& client, ViewerLadder ladder,
                    const BandList& bands, bool loaded) {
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
  for (int size : gelLadder(ladder).sizes) {
    const int row = *gelViewerRow(size, ladder);  // every size is positive
    painter.drawLine(50, row, 80, row);
    // The label box: x 0 to 45, from 5 rows above the band row to 3 below
    // it, right and bottom edges excluded; the text is clipped to it.
    const QRect box(0, row - 5, 45, 8);
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    painter.drawText(box, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                     QString::number(size));
    painter.restore();
  }

  if (loaded && bands.count > 0) {
    for (int i = 0; i < bands.count && i < BandList::kCapacity; ++i) {
      const std::optional<int> row = gelViewerRow(bands.lengths[i], ladder);
      if (row) painter.drawLine(100, *row, 130, *row);
    }
  }
  painter.restore();
}

QImage renderGelPicture(ViewerLadder ladder, const BandList& bands, bool loaded, QSize client) {
  QImage image(client, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  drawGelPicture(painter, image.rect(), ladder, bands, loaded);
  painter.end();
  return image;
}
