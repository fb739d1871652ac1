/*
 * Builds input files for the viewer's tests, reads files back, finds the dark rows of a picture
 * and runs the command line program. A test writes resultFileText through writeBytes and compares
 * darkRows of the drawn picture with the rows it expects. Both ways of running the program end in
 * finish, which turns a crash or a hang into status -1.
 */
#include "gel_test_files.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <set>

std::string resultFileText(const std::vector<int>& lengths) {
  std::string text = std::string(kResultHeaderLine) + "\r\n";
  for (int length : lengths) {
    // The last position counts both ends: a product of length 1000 that starts at 100 ends at 100
    // + 1000 - 1 = 1099.
    text += "0.900000\t" + std::to_string(length) +
            "\t1\t1->2\t100\t" + std::to_string(100 + length - 1) +
            "\t0.950000\t1\t0.950000\t2\tACGT\tACGT\r\n";
  }
  text += "#\r\n";
  return text;
}

void writeBytes(const QString& path, const std::string& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  f.write(bytes.data(), qint64(bytes.size()));
}

QByteArray readBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.readAll();
}

std::vector<int> darkRows(const QImage& picture, int x, int first, int last) {
  std::vector<int> rows;
  for (int y = first; y <= last; ++y)
    if (picture.pixel(x, y) != qRgb(255, 255, 255)) rows.push_back(y);
  return rows;
}

std::vector<int> bandRows(const std::vector<int>& rows, int first, int last) {
  std::set<int> covered;
  for (int r : rows)
    for (int y : {r - 1, r})
      if (y >= first && y <= last) covered.insert(y);
  return std::vector<int>(covered.begin(), covered.end());
}

namespace {

CliRun finish(QProcess& p) {
  if (!p.waitForFinished(120000)) return {-1, QStringLiteral("timed out")};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromLocal8Bit(p.readAllStandardError())};
}

}  // namespace

CliRun runCli(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral(TAVO_CLI_PATH), args);
  return finish(p);
}

CliRun runCliWithFileLimit(int blocks, const QStringList& args) {
  QProcess p;
  // The shell ignores SIGXFSZ, and an ignored signal stays ignored across exec, so a write past
  // the limit returns an error. The word after the script becomes $0, the program, and args become
  // $@, passed on without being split again.
  p.start(QStringLiteral("/bin/sh"),
          QStringList{"-c", QStringLiteral("trap '' XFSZ; ulimit -f %1; exec \"$0\" \"$@\"").arg(blocks),
                      QStringLiteral(TAVO_CLI_PATH)} +
              args);
  return finish(p);
}

BandList bandsOf(const std::vector<int>& lengths) {
  BandList bands;
  for (int l : lengths) bands.lengths[bands.count++] = l;
  return bands;
}
