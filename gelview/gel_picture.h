// The gel viewer's picture, its bitmap file and the loading of result files.
// Both the viewer window and `tavo-cli gel` draw through drawGelPicture, so a
// saved or exported picture is the one the window shows.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <array>
#include <optional>

#include "gel/band_list.h"

class QPainter;

// The header line a result file must begin with, byte for byte.
inline constexpr char kGelHeaderLine[] =
    "Amp_Factor\tLength\tTem\tDir\tB_Pos\tE_Pos\tIup\t\tIdn\t\tUpstream\t\tDownstream";

// Selected ladder: 0 = "&Small Ladder", 1 = "&Large Ladder".
inline constexpr int kSmallLadder = 0;
inline constexpr int kLargeLadder = 1;

struct GelLadder {
  int topSize;                 // M: sets the scale of the whole picture
  std::array<int, 14> sizes;   // in drawing order
};
// The ladder for a `ladder` value; anything but 1 gives the small ladder.
const GelLadder& gelLadder(int ladder);

// s = 600 / ln M for the selected ladder.
double gelScale(int ladder);
// 630 - trunc(ln L * s); no row for lengths of 0 or less.
std::optional<int> gelRow(int length, int ladder);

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
void drawGelPicture(QPainter& painter, const QRect& client, int ladder, const BandList& bands,
                    bool loaded);

// The picture drawn off-screen on an image of the given client size.
QImage renderGelPicture(int ladder, const BandList& bands, bool loaded,
                        QSize client = QSize(400, 300));

// The bitmap file: 400 by 300 pixels, 8 bits with a 256-entry palette, bottom
// row first; byte 255 where the picture's pixel is exactly white, 0 for every
// other pixel and for pixels the image does not have.
inline constexpr int kGelBitmapWidth = 400;
inline constexpr int kGelBitmapHeight = 300;
inline constexpr int kGelBitmapPixelOffset = 14 + 40 + 256 * 4;  // 1078
inline constexpr int kGelBitmapFileSize =
    kGelBitmapPixelOffset + kGelBitmapWidth * kGelBitmapHeight;  // 121078
QByteArray encodeGelBitmap(const QImage& picture);

// Loading a result file into the viewer's table.
enum class GelLoadStatus {
  Loaded,          // header matched, bands read
  Empty,           // the file has no line at all: no message, table empty
  OpenError,       // "File Open Error": loaded and bands kept as they were
  NoWriter,        // "File Open Error" too: a named pipe that nothing writes to
  FormatMismatch,  // "File Format Dismatch": table empty
};
// Opens path, sets loaded and empties bands once the file is open, checks
// the header line and reads the product table.
GelLoadStatus loadGelFile(const QString& path, BandList& bands, bool& loaded);
// The message the viewer shows for a status, or an empty string.
QString gelLoadMessage(GelLoadStatus status);

inline constexpr char kFileOpenError[] = "File Open Error";
inline constexpr char kFileFormatDismatch[] = "File Format Dismatch";

// Writes bytes to path through a temporary file beside it, renamed over the
// target only when complete, so a failure leaves an earlier file untouched.
// A target that exists and is not a regular file (a device) is written in
// place. createFailed tells a file that could not be created at all from one
// that failed while being written; error names the file and the reason.
bool writeGelFile(const QString& path, const QByteArray& bytes, bool& createFailed,
                  QString& error);
