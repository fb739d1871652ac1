// The gel viewer's files: loading a result file into its table (with the
// header check) and writing a picture file.
#pragma once

#include <QByteArray>
#include <QString>

#include "gel/band_list.h"
#include "output/result_layout.h"

enum class GelLoadStatus {
  Loaded,          // header matched, bands read
  Empty,           // the file has no line at all: no message, table empty
  OpenError,       // "File Open Error": loaded and bands kept as they were
  NoWriter,        // "File Open Error" too: a named pipe that nothing writes to
  FormatMismatch,  // "File Format Dismatch": table empty
};
// Opens path, sets loaded and empties bands once the file is open, checks
// the header line (kResultHeaderLine, byte for byte) and reads the product
// table.
GelLoadStatus loadGelFile(const QString& path, BandList& bands, bool& loaded);
// The message the viewer shows for a status, or an empty string.
QString gelLoadMessage(GelLoadStatus status);

inline constexpr char kFileOpenError[] = "File Open Error";
inline constexpr char kFileFormatDismatch[] = "File Format Dismatch";

// Writes bytes to path through writeFileAtomically: a temporary file beside
// it, renamed over the target only when complete, so a failure leaves an
// earlier file untouched; a target that exists and is not a regular file (a
// device) is written in place. createFailed tells a file that could not be
// created at all from one that failed while being written; error names the
// file and the reason.
bool writeGelFile(const QString& path, const QByteArray& bytes, bool& createFailed,
                  QString& error);
