// tavo-cli gel --lanes: one lane per pair, per file or per genome of a
// product table.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <QFileInfo>
#include <QImage>

#include "cli/arg_cursor.h"
#include "cli/commands.h"
#include "cli/gel_output.h"
#include "gelview/gel_picture.h"
#include "gel/lane_table.h"
#include "gel/result_input.h"

namespace {

using cli::complain;

// Reads the table at path ("-": standard input) into lanes; false after
// saying why.
bool readLanes(const std::string& path, LaneKey key, std::vector<GelLane>& lanes) {
  // One error text serves both ways of reading; each message puts the source's name in front of
  // it.
  std::string error;
  // Just the exact text "-" means standard input; a file of that name can be given as "./-".
  if (path == "-") {
    if (readLaneTable(std::cin, key, lanes, error)) return true;
    complain("standard input: " + error);
    return false;
  }
  // A folder opens on Linux and reads as nothing.
  if (QFileInfo(QString::fromLocal8Bit(path.c_str())).isDir()) {
    complain("cannot read " + path + ": it is a folder");
    return false;
  }
  // A named pipe that nothing writes to is not waited for.
  ResultOpen opened;
  const std::unique_ptr<std::istream> in = openResultFile(path, opened);
  // Tested before the null check, so that a pipe without a writer gets its own message and not the
  // errno text.
  if (opened == ResultOpen::NoWriter) {
    complain("cannot open " + path + " (a named pipe that no program writes to)");
    return false;
  }
  if (!in) {
    complain("cannot open " + path + " (" + std::strerror(errno) + ")");
    return false;
  }
  if (readLaneTable(*in, key, lanes, error)) return true;
  complain(path + ": " + error);
  return false;
}

}  // namespace

// Settles the whole command line first (status 2), then reads the table and draws (status 1 on
// failure). Options may come in any order, and a repeated one replaces the earlier value.
int gelLanesCommand(const std::vector<std::string>& args) {
  std::optional<std::string> table, output;
  std::optional<LaneKey> key;
  ViewerLadder ladder = ViewerLadder::Small;
  cli::ArgCursor cursor(args);
  while (cursor.next()) {
    const std::string& arg = cursor.name();
    std::string v;
    // "--lanes=pair" and "--lanes pair" both arrive here with the name "--lanes"; value() takes
    // the part after "=" or steps on to the next argument, which the loop then does not see again.
    if (arg == "--lanes") {
      if (!cursor.value(v)) return 2;
      if (v == "pair") {
        key = LaneKey::Pair;
      } else if (v == "genome") {
        key = LaneKey::Genome;
      } else if (v == "file") {
        key = LaneKey::File;
      } else {
        complain("--lanes takes \"pair\", \"file\" or \"genome\", not \"" + v + "\"");
        return 2;
      }
    } else if (arg == "--output") {
      if (!cursor.value(v)) return 2;
      output = v;
    } else if (arg == "--ladder") {
      if (!cursor.value(v) || !cli::ladderValue(v, ladder)) return 2;
    } else if (cursor.isHelp() || (arg.size() > 1 && arg[0] == '-' && !cursor.hasInlineValue())) {
      return cursor.unmatched();
    } else if (!table) {
      table = cursor.raw();
    } else {
      complain("only one product table can be drawn, not also \"" + cursor.raw() + "\"");
      return 2;
    }
  }
  if (!key) return 2;  // only reached through --lanes, which sets it or complains
  if (!table) {
    complain("gel --lanes needs a product table (try tavo-cli --help)");
    return 2;
  }
  if (!output) {
    complain("gel needs --output FILE (try tavo-cli --help)");
    return 2;
  }
  // Unlike the plain gel command, .bmp is refused here, which is why writePicture below is given a
  // fixed true for PNG.
  if (!cli::endsWithNoCase(*output, ".png")) {
    complain("--output \"" + *output + "\": a picture of lanes is a PNG; the name must end in .png");
    return 2;
  }

  if (std::string error; !cli::checkPictureClash(*table, "the product table", *output, error)) {
    complain(error);
    return 2;
  }

  std::vector<GelLane> lanes;
  // Read before the GUI is set up, so a table that cannot be used ends the command without it.
  // readLanes has already said why.
  if (!readLanes(*table, *key, lanes)) return 1;
  cli::OffscreenGui gui;
  // The labels are made from the same lanes and key that the table was read with, so both calls
  // must keep using the one key.
  const QImage picture = renderGelLanes(ladder, lanes, laneLabels(lanes, *key));
  return cli::writePicture(*output, picture, true) ? 0 : 1;
}
