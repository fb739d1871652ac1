// The gel viewer's picture: its ladders, the rows of lengths, its fonts and
// the drawing. Both the viewer window and `tavo-cli gel` draw through
// drawGelPicture, so a saved or exported picture is the one the window shows.
#pragma once

#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <array>
#include <optional>

#include "gel/band_list.h"

class QPainter;

// The selected ladder: "&Small Ladder" or "&Large Ladder".
enum class ViewerLadder : int { Small = 0, Large = 1 };

struct GelLadder {
  int topSize;                // M: sets the scale of the whole picture
  std::array<int, 14> sizes;  // in drawing order
};
// The sizes of a ladder; a value other than Large gives the small ladder.
const GelLadder& gelLadder(ViewerLadder ladder);

// s = 600 / ln M for the selected ladder.
double gelScale(ViewerLadder ladder);
// The viewer's row of a length: 630 - trunc(ln L * s); none for lengths of
// 0 or less. (The gel window of tavo has a scale of its own: gelWindowRow.)
std::optional<int> gelViewerRow(int length, ViewerLadder ladder);

// The fonts of the picture. They come from a font file built into the
// program and are drawn without antialiasing, so the picture is the same on
// every machine and under every platform plugin. Needs a QGuiApplication;
// the font file is registered at the first call.
QFont gelTitleFont();
QFont gelLabelFont();
// The family the embedded font file registers ("Tavo Gel Sans").
QString gelFontFamily();

// Draws the whole picture onto the client rectangle: white fill, the title,
// the ladder with its labels, and the product bands when loaded is set.
void drawGelPicture(QPainter& painter, const QRect& client, ViewerLadder ladder,
                    const BandList& bands, bool loaded);

// The picture drawn off-screen on an image of the given client size.
QImage renderGelPicture(ViewerLadder ladder, const BandList& bands, bool loaded,
                        QSize client = QSize(400, 300));
