// Draws the program's icon (two interlaced ribbons, red and green) in four
// sizes and at 256 pixels, as PNG files and as tavo.svg, and its logo
// ("TAVO 3.0" in dark red bold, 146 x 30) as a PNG file.
//   QT_QPA_PLATFORM=offscreen tavo-make-images app/resources
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

namespace {

// A strand of a two-strand twist running down the icon: phase 0 or pi.
QPainterPath strand(double size, double phase) {
  // Plots 65 points of one full cosine turn between 10% and 90% of the height and joins them with
  // straight lines. Phase 0 starts and ends on the right and swings left in the middle; pi mirrors
  // it about the centre line. At size 48, x runs from 11.04 to 36.96, which leaves room for the
  // stroke's width.
  QPainterPath path;
  const double top = size * 0.10, bottom = size * 0.90;
  const double cx = size / 2, amplitude = size * 0.27;
  const int steps = 64;
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const double y = top + (bottom - top) * t;
    const double x = cx + amplitude * std::cos(phase + t * 2.0 * M_PI);
    if (i == 0)
      path.moveTo(x, y);
    else
      path.lineTo(x, y);
  }
  return path;
}

// Strokes the path twice, wide in the edge colour and then narrower in the fill colour, so the
// edge shows as a rim on both sides. The rim adds 30% to the width but at least one pixel: width
// 2.6 would give 0.78, so 1 is used.
void drawRibbon(QPainter& p, const QPainterPath& path, QColor fill, QColor edge, double width) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(edge, width + std::max(1.0, width * 0.30), Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
  p.drawPath(path);
  p.setPen(QPen(fill, width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
  p.drawPath(path);
}

QImage icon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Of the sizes drawn, the minimum matters only at 16 pixels, where 0.16 of the size is 2.56.
  const double width = std::max(2.6, size * 0.16);
  const QPainterPath red = strand(size, 0.0);
  const QPainterPath green = strand(size, M_PI);
  const QColor redFill(0xd8, 0x22, 0x22), redEdge(0x6e, 0x0c, 0x0c);
  const QColor greenFill(0x22, 0xa8, 0x44), greenEdge(0x0c, 0x50, 0x1e);
  // The strands cross twice; red lies over green at the upper crossing,
  // green over red at the lower one.
  drawRibbon(p, red, redFill, redEdge, width);
  drawRibbon(p, green, greenFill, greenEdge, width);
  p.save();
  // The strands cross where the cosine is zero, at t = 0.25 and 0.75, so the upper crossing lies
  // at 0.30 of the height. At size 48 that is y = 14.4, and the clip from 6.24 to 22.56 stays
  // clear of the lower crossing at 33.6, where green must remain on top.
  const double crossing = size * (0.10 + 0.80 * 0.25), band = size * 0.17;
  p.setClipRect(QRectF(0, crossing - band, size, 2 * band));
  drawRibbon(p, red, redFill, redEdge, width);
  p.restore();
  return image;
}

// The same icon as scalable vector graphics, on a 48-unit canvas.
QByteArray iconSvg() {
  const double size = 48;
  // At 48 the proportional widths exceed both minimums used for the pixel icons, so none is
  // applied here.
  const double width = size * 0.16, edgeWidth = width + width * 0.30;
  auto points = [&](double phase) {
    QByteArray d;
    const QPainterPath path = strand(size, phase);
    for (int i = 0; i < path.elementCount(); ++i) {
      const QPainterPath::Element e = path.elementAt(i);
      // The first point becomes a move and the rest lines; the red path begins with M36.96,4.80.
      d += (i == 0 ? "M" : " L") + QByteArray::number(e.x, 'f', 2) + "," + QByteArray::number(e.y, 'f', 2);
    }
    return d;
  };
  auto ribbon = [&](const QByteArray& d, const char* fill, const char* edge, const char* clip) {
    QByteArray clipAttr = clip ? QByteArray(" clip-path=\"url(#") + clip + ")\"" : QByteArray();
    return "  <g fill=\"none\" stroke-linecap=\"butt\" stroke-linejoin=\"round\"" + clipAttr + ">\n" +
           "    <path d=\"" + d + "\" stroke=\"" + edge + "\" stroke-width=\"" +
           QByteArray::number(edgeWidth, 'f', 2) + "\"/>\n" + "    <path d=\"" + d + "\" stroke=\"" + fill +
           "\" stroke-width=\"" + QByteArray::number(width, 'f', 2) + "\"/>\n  </g>\n";
  };
  const QByteArray red = points(0.0), green = points(M_PI);
  const double crossing = size * (0.10 + 0.80 * 0.25), band = size * 0.17;
  QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">\n";
  svg += "  <defs><clipPath id=\"upper\"><rect x=\"0\" y=\"" + QByteArray::number(crossing - band, 'f', 2) +
         "\" width=\"48\" height=\"" + QByteArray::number(2 * band, 'f', 2) + "\"/></clipPath></defs>\n";
  // SVG paints in document order, so the clipped red ribbon must come last to cover green at the
  // upper crossing.
  svg += ribbon(red, "#d82222", "#6e0c0c", nullptr);
  svg += ribbon(green, "#22a844", "#0c501e", nullptr);
  svg += ribbon(red, "#d82222", "#6e0c0c", "upper");
  svg += "</svg>\n";
  return svg;
}

QImage logo() {
  QImage image(146, 30, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(25);
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(0x8b, 0x00, 0x00));
  p.drawText(QRect(0, 0, 146, 30), Qt::AlignCenter, QStringLiteral("TAVO 3.0"));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before logo() uses a font to draw its text.
  QGuiApplication app(argc, argv);
  const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  bool ok = true;
  // ok stands last in the conditions so that the remaining images are still written after one has
  // failed.
  for (int size : {16, 24, 32, 48})
    ok = icon(size).save(out.filePath(QStringLiteral("tavo-%1.png").arg(size))) && ok;
  ok = icon(256).save(out.filePath(QStringLiteral("tavo-256.png"))) && ok;
  ok = logo().save(out.filePath(QStringLiteral("tavo-logo.png"))) && ok;
  QFile svg(out.filePath(QStringLiteral("tavo.svg")));
  ok = svg.open(QIODevice::WriteOnly) && svg.write(iconSvg()) > 0 && ok;
  if (!ok) std::fprintf(stderr, "tavo-make-images: could not write the images\n");
  return ok ? 0 : 1;
}
