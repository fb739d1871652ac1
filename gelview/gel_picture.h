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
#include <string>
#include <vector>

#include "gel/band_list.h"
#include "gel/lane_table.h"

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

// The picture of several lanes (tavo-cli gel --lanes): the same title,
// ladder, band rows and band look, one lane of bands per GelLane beside the
// ladder, each lane's name under it.
struct GelLanesLayout {
  QSize size;
  int gelBottom = 300;          // the gel takes rows 0 to gelBottom - 1
  int nameTop = 300;            // the names start at this row
  bool namesUpright = true;     // false: written upwards, rotated a quarter turn
  int rightLadderLeft = -1;     // the second ladder's band x, or -1 for none
  std::vector<QString> names;   // as written: shortened where too long
};

// Lane i's bands run from gelLaneLeft(i) to 30 pixels right of it. Lane 0
// stands where the single picture's bands do (x 100 to 130), the others
// follow 40 pixels apart.
int gelLaneLeft(int lane);
// The width of the gel under the lanes and a label font: names wider than
// this are shortened in the middle ("GCF_000240185..nomic.fna.gz").
inline constexpr int kGelLaneNameMaxPixels = 150;
// More lanes than this get a second ladder right of the last lane.
inline constexpr int kGelLanesBeforeSecondLadder = 10;

// The layout of the lanes' picture. The gel is 300 rows high, as the
// viewer's, and deeper where a band lies lower (a product shorter than about
// 80 bp on the small ladder, 160 bp on the large); 400 pixels wide or the
// lanes' width. Names are written upright when each fits its lane's 40
// pixels with 4 to spare, else all are written upwards.
GelLanesLayout gelLanesLayout(ViewerLadder ladder, const std::vector<GelLane>& lanes,
                              const std::vector<std::string>& labels);

// Draws the lanes' picture onto an image of layout.size: white fill, title,
// ladder, each lane's bands at gelViewerRow of its lengths (a length that
// lies above the picture marks its lane with a chevron at the top; lengths of
// 0 or less draw nothing), and the names.
void drawGelLanes(QPainter& painter, const GelLanesLayout& layout, ViewerLadder ladder,
                  const std::vector<GelLane>& lanes);
QImage renderGelLanes(ViewerLadder ladder, const std::vector<GelLane>& lanes,
                      const std::vector<std::string>& labels);
