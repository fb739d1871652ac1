// tavo-cli gel: the gel viewer's picture of a result file, without a window.
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

#include "cli/arg_cursor.h"
#include "cli/commands.h"
#include "cli/gel_output.h"
#include "gelview/gel_bitmap.h"
#include "gelview/gel_files.h"
#include "gelview/gel_picture.h"

namespace {

using cli::complain;
using cli::endsWithNoCase;

// Whether the file starts with the header of a product table (the run's
// --tsv or the screen workflow's products.tsv).
bool isProductTable(const std::string& path) {
  // A pipe is not opened again: what it held is gone.
  struct stat st {};
  // Anything but a regular file, or a path that stat cannot reach, counts as no product table, so
  // the caller falls back to its general message.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // At most 63 bytes are read, enough for the longer header start below, which is 21. The view
  // covers just the n bytes read, so a shorter or empty file fails the comparison.
  char head[64] = {};
  const std::size_t n = std::fread(head, 1, sizeof head - 1, f);
  std::fclose(f);
  const std::string_view text(head, n);
  return text.rfind("pair\ttemplate\t", 0) == 0 || text.rfind("genome\tpair\ttemplate\t", 0) == 0;
}

// Looks at the raw arguments, before ArgCursor splits them, so both spellings are tested. The "="
// in the second keeps a longer name such as "--lanesX" from matching.
bool asksForLanes(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--lanes" || a.rfind("--lanes=", 0) == 0) return true;
  return false;
}

}  // namespace

// Exit status 2 stands for a command line that cannot be used, 1 for a result file that cannot be
// drawn or a picture that cannot be written.
int gelCommand(const std::vector<std::string>& args) {
  // Decided before parsing, so --lanes may stand after the file or other options; gelLanesCommand
  // then reads the same arguments from the start.
  if (asksForLanes(args)) return gelLanesCommand(args);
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
      if (!value(v) || !cli::ladderValue(v, ladder)) return 2;
    } else if (cursor.isHelp() || (arg.size() > 1 && arg[0] == '-' && !inlineValue)) {
      return cursor.unmatched();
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

  // Checked before the result file is loaded, so a clash ends the command with nothing read or
  // written.
  if (std::string error; !cli::checkPictureClash(*result, "the result file", *output, error)) {
    complain(error);
    return 2;
  }

  // No display needed: the picture is drawn on an image.
  cli::OffscreenGui gui;

  BandList bands;
  bool loaded = false;
  const QString resultPath = QString::fromLocal8Bit(result->c_str());
  const GelLoadStatus status = loadGelFile(resultPath, bands, loaded);
  const QString message = gelLoadMessage(status);
  // Must come before the general message below, which would also end the command but without
  // pointing to --lanes.
  if (status == GelLoadStatus::FormatMismatch && isProductTable(*result)) {
    complain("gel " + *result + ": a product table, not a result file; draw it with --lanes "
             "pair|file");
    return 1;
  }
  if (!message.isEmpty()) {
    complain(message.toStdString() + ": " + *result +
             (status == GelLoadStatus::NoWriter ? " (a named pipe that no program writes to)" : ""));
    return 1;
  }

  const QImage picture = renderGelPicture(ladder, bands, loaded,
                                          QSize(kGelBitmapWidth, kGelBitmapHeight));
  return cli::writePicture(*output, picture, png) ? 0 : 1;
}
