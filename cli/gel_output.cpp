/*
 * Draws on Qt without a window system and turns a finished picture into a file. Qt runs on its
 * offscreen platform, with its messages filtered on the way to standard error. A picture is
 * encoded whole in memory before the file writer gets it, so a failed PNG encoding leaves the
 * output path untouched.
 */
#include "cli/gel_output.h"

#include <QBuffer>
#include <QtGlobal>
#include <cstdio>

#include "cli/arg_cursor.h"
#include "output/output_clash.h"
#include "gelview/gel_bitmap.h"
#include "gelview/gel_files.h"

namespace cli {

namespace {

// Debug, info and warning messages are dropped.
void toolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg)
    std::fprintf(stderr, "tavo-cli: %s\n", text.toLocal8Bit().constData());
}

// The application object keeps references to its arguments.
int qtArgc = 3;
char arg0[] = "tavo-cli", arg1[] = "-platform", arg2[] = "offscreen";
char* qtArgv[] = {arg0, arg1, arg2, nullptr};

}  // namespace

// Only text is folded to lower case, so suffix must come in lower case: "Gel.PNG" with ".png"
// compares from index 7 - 4 = 3 and matches.
bool endsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[text.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// On a refused value ladder keeps what it held.
bool ladderValue(const std::string& value, ViewerLadder& ladder) {
  if (value == "small") {
    ladder = ViewerLadder::Small;
  } else if (value == "large") {
    ladder = ViewerLadder::Large;
  } else {
    complain("--ladder takes \"small\" or \"large\", not \"" + value + "\"");
    return false;
  }
  return true;
}

// Qt holds one message handler for the whole process.
OffscreenGui::MessageHandler::MessageHandler() { qInstallMessageHandler(toolkitMessage); }

OffscreenGui::OffscreenGui() : app_(qtArgc, qtArgv) {}

bool checkPictureClash(const std::string& input, const std::string& what,
                       const std::string& output, std::string& error) {
  const RunFile inputs[] = {{what, input}};
  const RunFile outputs[] = {{"picture", output}};
  return checkNoClash(inputs, outputs, error);
}

bool writePicture(const std::string& output, const QImage& picture, bool png) {
  QByteArray bytes;
  if (png) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) {
      complain("could not encode the PNG picture");
      return false;
    }
  } else {
    bytes = encodeGelBitmap(picture);
  }
  // Tells a file that could not be created from a later failure; only the first gets the
  // kFileOpenError prefix.
  bool createFailed = false;
  QString error;
  if (!writeGelFile(QString::fromLocal8Bit(output.c_str()), bytes, createFailed, error)) {
    complain((createFailed ? std::string(kFileOpenError) + ": " : std::string()) +
             error.toStdString());
    return false;
  }
  return true;
}

}  // namespace cli
