/*
 * Loads result files for the viewer and saves its pictures. Loading checks the header line before
 * reading bands, and gelLoadMessage turns the resulting status into text, empty when there is
 * nothing to report. Saving splits a write failure into a flag and a message.
 */
#include "gelview/gel_files.h"

#include <QFile>
#include <QFileInfo>
#include <memory>
#include <string>
#include <string_view>

#include "gel/result_input.h"
#include "output/atomic_write.h"

GelLoadStatus loadGelFile(const QString& path, BandList& bands, bool& loaded) {
  // A folder opens on some systems but holds no lines: report it as a file
  // that cannot be opened.
  if (path.isEmpty() || QFileInfo(path).isDir()) return GelLoadStatus::OpenError;
  // A named pipe without a writer is not waited for.
  ResultOpen opened;
  const std::unique_ptr<std::istream> in =
      openResultFile(QFile::encodeName(path).toStdString(), opened);
  // This status also comes with a null stream, so it is tested before the null check, which would
  // report OpenError.
  if (opened == ResultOpen::NoWriter) return GelLoadStatus::NoWriter;
  if (!in) return GelLoadStatus::OpenError;
  // Set before the header is checked: an empty or mismatched file also counts as loaded, with zero
  // bands.
  loaded = true;
  bands.count = 0;
  std::string line;
  if (!readResultLine(*in, line)) return GelLoadStatus::Empty;
  if (line != kResultHeaderLine) return GelLoadStatus::FormatMismatch;
  readBandList(*in, bands);
  return GelLoadStatus::Loaded;
}

QString gelLoadMessage(GelLoadStatus status) {
  switch (status) {
    case GelLoadStatus::OpenError:
    case GelLoadStatus::NoWriter:
      return QString::fromLatin1(kFileOpenError);
    case GelLoadStatus::FormatMismatch:
      return QString::fromLatin1(kFileFormatDismatch);
    case GelLoadStatus::Loaded:
    case GelLoadStatus::Empty:
      break;
  }
  return QString();
}

bool writeGelFile(const QString& path, const QByteArray& bytes, bool& createFailed,
                  QString& error) {
  WriteFailure failure;
  const bool ok = writeFileAtomically(
      QFile::encodeName(path).toStdString(),
      [&](OutputSink& out) { out.put(std::string_view(bytes.constData(), std::size_t(bytes.size()))); },
      failure);
  // Assigned on success too, whereas error keeps its earlier text unless the write fails.
  createFailed = !ok && failure.beforeWriting;
  if (!ok) error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(failure.text().c_str()));
  return ok;
}
