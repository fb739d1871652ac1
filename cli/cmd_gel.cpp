// tavo-cli gel: the gel viewer's picture of a result file, without a window.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QtGlobal>

#include "cli/arg_cursor.h"
#include "cli/commands.h"
#include "gelview/gel_bitmap.h"
#include "gelview/gel_files.h"
#include "gelview/gel_picture.h"

namespace {

using cli::complain;

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[text.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The toolkit's own chatter (such as a missing runtime folder) is no concern
// of a script; only its errors are passed on.
void toolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg)
    std::fprintf(stderr, "tavo-cli: %s\n", text.toLocal8Bit().constData());
}

}  // namespace

int gelCommand(const std::vector<std::string>& args) {
  std::optional<std::string> result, output;
  ViewerLadder ladder = ViewerLadder::Small;
  cli::ArgCursor cursor(args);
  while (cursor.next()) {
    const std::string& arg = cursor.name();
    const bool inlineValue = cursor.hasInlineValue();
    auto value = [&](std::string& out) { return cursor.value(out); };
    std::string v;
    if (arg == "--output") {
      if (!value(v)) return 2;
      output = v;
    } else if (arg == "--ladder") {
      if (!value(v)) return 2;
      if (v == "small") {
        ladder = ViewerLadder::Small;
      } else if (v == "large") {
        ladder = ViewerLadder::Large;
      } else {
        complain("--ladder takes \"small\" or \"large\", not \"" + v + "\"");
        return 2;
      }
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(usageText(), stdout);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-' && !inlineValue) {
      complain("unknown option \"" + cursor.raw() + "\" (try tavo-cli --help)");
      return 2;
    } else if (!result) {
      result = cursor.raw();
    } else {
      complain("only one result file can be drawn, not also \"" + cursor.raw() + "\"");
      return 2;
    }
  }
  if (!result) {
    complain("gel needs a result file (try tavo-cli --help)");
    return 2;
  }
  if (!output) {
    complain("gel needs --output FILE (try tavo-cli --help)");
    return 2;
  }
  const bool png = endsWithNoCase(*output, ".png");
  if (!png && !endsWithNoCase(*output, ".bmp")) {
    complain("--output \"" + *output + "\": the name must end in .bmp or .png");
    return 2;
  }

  // No display needed: the picture is drawn on an image.
  qInstallMessageHandler(toolkitMessage);
  static int qtArgc = 3;
  static char arg0[] = "tavo-cli", arg1[] = "-platform", arg2[] = "offscreen";
  static char* qtArgv[] = {arg0, arg1, arg2, nullptr};
  QGuiApplication app(qtArgc, qtArgv);

  BandList bands;
  bool loaded = false;
  const QString resultPath = QString::fromLocal8Bit(result->c_str());
  const GelLoadStatus status = loadGelFile(resultPath, bands, loaded);
  const QString message = gelLoadMessage(status);
  if (!message.isEmpty()) {
    complain(message.toStdString() + ": " + *result +
             (status == GelLoadStatus::NoWriter ? " (a named pipe that no program writes to)" : ""));
    return 1;
  }

  const QImage picture = renderGelPicture(ladder, bands, loaded,
                                          QSize(kGelBitmapWidth, kGelBitmapHeight));
  QByteArray bytes;
  if (png) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) {
      complain("could not encode the PNG picture");
      return 1;
    }
  } else {
    bytes = encodeGelBitmap(picture);
  }
  bool createFailed = false;
  QString error;
  if (!writeGelFile(QString::fromLocal8Bit(output->c_str()), bytes, createFailed, error)) {
    complain((createFailed ? std::string(kFileOpenError) + ": " : std::string()) +
             error.toStdString());
    return 1;
  }
  return 0;
}
