#include "gelview/gel_picture.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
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

namespace {

constexpr int kBandWidth = 30;  // a band runs from its left x to x + 30
constexpr int kLadderBandLeft = 50;
constexpr int kSingleLaneLeft = 100;

// The white picture and the black 2-pixel pen everything is drawn with;
// the painter is saved and must be restored by the caller.
void beginPicture(QPainter& painter, const QRect& client) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.fillRect(client, Qt::white);
  painter.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void drawTitle(QPainter& painter) {
  painter.setFont(gelTitleFont());
  painter.drawText(QRect(40, 6, 400, 100), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   QStringLiteral("Lanora"));
}

void drawBand(QPainter& painter, int left, int row) {
  painter.drawLine(left, row, left + kBandWidth, row);
}

// The ladder's bands from bandLeft, each size written in a box of 45 by 8
// pixels from labelLeft, from 5 rows above the band row to 3 below it
// (right and bottom edges excluded), aligned as given and clipped to it.
void drawLadder(QPainter& painter, ViewerLadder ladder, int bandLeft, int labelLeft,
                Qt::Alignment align) {
  painter.setFont(gelLabelFont());
  for (int size : gelLadder(ladder).sizes) {
    const int row = *gelViewerRow(size, ladder);  // every size is positive
    drawBand(painter, bandLeft, row);
    const QRect box(labelLeft, row - 5, 45, 8);
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    painter.drawText(box, align | Qt::AlignTop | Qt::TextSingleLine, QString::number(size));
    painter.restore();
  }
}

}  // namespace

void drawGelPicture(QPainter& painter, const QRect& client, ViewerLadder ladder,
                    const BandList& bands, bool loaded) {
  beginPicture(painter, client);
  drawTitle(painter);
  drawLadder(painter, ladder, kLadderBandLeft, 0, Qt::AlignRight);
  if (loaded && bands.count > 0) {
    for (int i = 0; i < bands.count && i < BandList::kCapacity; ++i) {
      const std::optional<int> row = gelViewerRow(bands.lengths[i], ladder);
      if (row) drawBand(painter, kSingleLaneLeft, *row);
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

namespace {

constexpr int kLanePitch = 40;
constexpr int kGelRows = 300;       // the viewer's gel
constexpr int kNameGap = 4;         // rows between the gel and the names
constexpr int kNameCell = 12;       // an upright name's box, rows
constexpr int kNameSpace = 4;       // at least this between upright names
constexpr int kRightMargin = 20;
constexpr int kLadderLabelGap = 5;  // from the second ladder's bands to its labels
constexpr int kLadderLabelWidth = 45;
constexpr int kShortenFrom = 64;    // characters a shortened name starts from

// The text of a name that fits maxWidth: the whole name, or its start and
// end around "..".
QString fittedName(const QString& name, const QFontMetrics& metrics, int maxWidth) {
  if (metrics.horizontalAdvance(name) <= maxWidth) return name;
  for (int keep = std::min<int>(int(name.size()) - 1, kShortenFrom); keep > 0; --keep) {
    const QString text = name.left((keep + 1) / 2) + QStringLiteral("..") + name.right(keep / 2);
    if (metrics.horizontalAdvance(text) <= maxWidth) return text;
  }
  return QStringLiteral("..");
}

int laneCentre(int lane) { return gelLaneLeft(lane) + kBandWidth / 2; }

// The chevron over a lane whose bands lie above the picture.
void drawAboveMark(QPainter& painter, int lane) {
  const int x = laneCentre(lane);
  painter.drawLine(x - 4, 7, x, 3);
  painter.drawLine(x, 3, x + 4, 7);
}

}  // namespace

int gelLaneLeft(int lane) { return kSingleLaneLeft + kLanePitch * lane; }

GelLanesLayout gelLanesLayout(ViewerLadder ladder, const std::vector<GelLane>& lanes,
                              const std::vector<std::string>& labels) {
  GelLanesLayout layout;
  const int count = int(lanes.size());
  int lowest = 0;
  for (const GelLane& lane : lanes)
    for (int length : lane.lengths)  // ascending: the first positive one lies lowest
      if (length > 0) {
        lowest = std::max(lowest, *gelViewerRow(length, ladder));
        break;
      }
  // A band covers its row and the one above it; keep a little room below.
  layout.gelBottom = std::max(kGelRows, lowest + 4);
  layout.nameTop = layout.gelBottom + kNameGap;

  const QFontMetrics metrics(gelLabelFont());
  int widest = 0;
  layout.names.reserve(lanes.size());
  for (int i = 0; i < count; ++i) {
    const QString label = QString::fromUtf8(i < int(labels.size()) ? labels[i] : lanes[i].name);
    layout.names.push_back(fittedName(label, metrics, kGelLaneNameMaxPixels));
    widest = std::max(widest, metrics.horizontalAdvance(layout.names.back()));
  }
  layout.namesUpright = widest <= kLanePitch - kNameSpace;
  const int nameRows = count == 0 ? 0 : layout.namesUpright ? kNameCell : widest + 2;

  int right = gelLaneLeft(count) - kLanePitch + kBandWidth;  // the last lane's right end
  if (count > kGelLanesBeforeSecondLadder) {
    layout.rightLadderLeft = right + (kSingleLaneLeft - kLadderBandLeft - kBandWidth);
    right = layout.rightLadderLeft + kBandWidth + kLadderLabelGap + kLadderLabelWidth;
  }
  layout.size = QSize(std::max(400, right + kRightMargin),
                      layout.nameTop + nameRows + kNameGap);
  return layout;
}

void drawGelLanes(QPainter& painter, const GelLanesLayout& layout, ViewerLadder ladder,
                  const std::vector<GelLane>& lanes) {
  beginPicture(painter, QRect(QPoint(0, 0), layout.size));
  drawTitle(painter);
  drawLadder(painter, ladder, kLadderBandLeft, 0, Qt::AlignRight);
  if (layout.rightLadderLeft >= 0)
    drawLadder(painter, ladder, layout.rightLadderLeft,
               layout.rightLadderLeft + kBandWidth + kLadderLabelGap, Qt::AlignLeft);

  // Each row of a lane drawn once, however many products lie there.
  std::vector<char> drawn(std::size_t(layout.gelBottom) + 1);
  painter.save();
  painter.setClipRect(QRect(0, 0, layout.size.width(), layout.gelBottom));
  for (int i = 0; i < int(lanes.size()); ++i) {
    std::fill(drawn.begin(), drawn.end(), 0);
    bool above = false;
    for (int length : lanes[i].lengths) {
      const std::optional<int> row = gelViewerRow(length, ladder);
      if (!row) continue;
      if (*row < 1) above = true;  // not even its lower edge shows
      if (*row < 0 || *row > layout.gelBottom || drawn[std::size_t(*row)]) continue;
      drawn[std::size_t(*row)] = 1;
      drawBand(painter, gelLaneLeft(i), *row);
    }
    if (above) drawAboveMark(painter, i);
  }
  painter.restore();

  painter.setFont(gelLabelFont());
  const int nameRows = layout.size.height() - kNameGap - layout.nameTop;
  for (int i = 0; i < int(layout.names.size()); ++i) {
    const QString& name = layout.names[i];
    if (layout.namesUpright) {
      painter.drawText(QRect(laneCentre(i) - kLanePitch / 2, layout.nameTop, kLanePitch, kNameCell),
                       Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, name);
    } else {
      // Written upwards, its end just under the gel.
      painter.save();
      painter.translate(laneCentre(i), layout.nameTop);
      painter.rotate(-90);
      painter.drawText(QRect(-nameRows, -kNameCell / 2, nameRows, kNameCell),
                       Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, name);
      painter.restore();
    }
  }
  painter.restore();
}

QImage renderGelLanes(ViewerLadder ladder, const std::vector<GelLane>& lanes,
                      const std::vector<std::string>& labels) {
  const GelLanesLayout layout = gelLanesLayout(ladder, lanes, labels);
  QImage image(layout.size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  drawGelLanes(painter, layout, ladder, lanes);
  painter.end();
  return image;
}
