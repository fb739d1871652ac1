// What the gel commands of tavo-cli-gel share: the toolkit without a
// display, and the writing of a picture file.
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <string>

#include "gelview/gel_picture.h"

namespace cli {

// Whether text ends in suffix (lower case), in any case.
bool endsWithNoCase(const std::string& text, const std::string& suffix);

// The value of --ladder: "small" or "large"; complains about any other.
bool ladderValue(const std::string& value, ViewerLadder& ladder);

// The toolkit on the offscreen platform: pictures are drawn on images, no
// display is needed. Its own chatter (such as a missing runtime folder) is no
// concern of a script; only its errors are passed on.
class OffscreenGui {
 public:
  OffscreenGui();

 private:
  // Put in place before the application object says anything.
  struct MessageHandler {
    MessageHandler();
  } handler_;
  QGuiApplication app_;
};

// The picture may not be the file it is drawn from (through a link, a hard
// link or standard input included); false with a message naming both.
bool checkPictureClash(const std::string& input, const std::string& what,
                       const std::string& output, std::string& error);

// Writes the picture to output as PNG, or as the viewer's bitmap file, through
// writeFileAtomically. On failure says why on standard error ("File Open
// Error" first when the file could not be created) and returns false.
bool writePicture(const std::string& output, const QImage& picture, bool png);

}  // namespace cli
