// Dialog templates are laid out in dialog units: a quarter of the dialog
// font's average character width across, an eighth of its height down. This
// maps them to widget pixels for the font a dialog actually gets.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>

class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics fm(font);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Average width of the 52 letters, rounded to whole pixels, and the
    // line height: the two base units of a dialog.
    baseX_ = (fm.horizontalAdvance(alphabet) / 26 + 1) / 2;
    baseY_ = fm.height();
    if (baseX_ < 1) baseX_ = 1;
    if (baseY_ < 1) baseY_ = 1;
  }

  int baseX() const { return baseX_; }
  int baseY() const { return baseY_; }

  // Rounded like the platform's own mapping of a dialog rectangle.
  int x(int units) const { return (units * baseX_ * 2 + 4) / 8; }
  int y(int units) const { return (units * baseY_ * 2 + 8) / 16; }
  // The four edges are mapped, so rectangles that touch in units touch in
  // pixels too.
  QRect rect(int x0, int y0, int width, int height) const {
    return QRect(QPoint(x(x0), y(y0)), QPoint(x(x0 + width) - 1, y(y0 + height) - 1));
  }

 private:
  int baseX_ = 1;
  int baseY_ = 1;
};

// The font the dialogs are designed for: Arial 10 pt, or the metric-compatible
// face the font configuration puts in its place (Liberation Sans on Debian).
inline QFont dialogFont() {
  QFont font(QStringLiteral("Arial"), 10);
  font.setStyleHint(QFont::SansSerif);
  return font;
}
