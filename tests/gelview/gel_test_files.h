// Result files for the viewer's tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "gelview/gel_bitmap.h"
#include "gelview/gel_files.h"
#include "gelview/gel_picture.h"

// A result file as a run writes it: the header line, one product row per
// length (CR LF line ends), then the "#" line.
std::string resultFileText(const std::vector<int>& lengths);
void writeBytes(const QString& path, const std::string& bytes);
QByteArray readBytes(const QString& path);

// Column x of the picture: the rows whose pixel is not white, from first to
// last (inclusive).
std::vector<int> darkRows(const QImage& picture, int x, int first, int last);
// The rows a 2-pixel band at each row covers: row - 1 and row.
std::vector<int> bandRows(const std::vector<int>& rows, int first, int last);

// The built tavo-cli with the given arguments: its exit status (-1 when it
// crashed or hung) and what it wrote on standard error.
struct CliRun {
  int status;
  QString err;
};
CliRun runCli(const QStringList& args);
// The same under a file size limit of the given 512-byte blocks, which stands
// in for a full disk (writing beyond it fails instead of killing the program).
CliRun runCliWithFileLimit(int blocks, const QStringList& args);

// A table of bands of the given lengths.
BandList bandsOf(const std::vector<int>& lengths);
