#include "gelview/gel_view_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "gel/chooser_memory.h"

namespace {

// The file types as the user sees them, each with the patterns it matches:
// "All(*.*)" stands for every file, and "*.*" alone would leave out names
// without a dot, so the dialog matches "*" and shows the entry without its
// pattern list.
void setFileTypes(QFileDialog& dialog, const QString& first, const QString& firstPattern) {
  const QString shown = first + QStringLiteral(" (") + firstPattern + QLatin1Char(')');
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setNameFilters({shown, QStringLiteral("All(*.*) (*)")});
  dialog.selectNameFilter(shown);
}

}  // namespace

QString QtGelViewPrompts::chooseResultFile(QWidget* parent) {
  QFileDialog dialog(parent, QStringLiteral("Open Result File"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  setFileTypes(dialog, QStringLiteral("Text(*.txt)"), QStringLiteral("*.txt"));
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  return chooser::run(dialog, QStringLiteral("lanora"), QStringLiteral("open")).value(0);
}

QString QtGelViewPrompts::chooseBitmapFile(QWidget* parent) {
  // The toolkit's default title; it asks before an existing file is replaced.
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  setFileTypes(dialog, QStringLiteral("Bitmap(*.bmp)"), QStringLiteral("*.bmp"));
  dialog.setDefaultSuffix(QStringLiteral("bmp"));
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  return chooser::run(dialog, QStringLiteral("lanora"), QStringLiteral("save")).value(0);
}

void QtGelViewPrompts::showMessage(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("lanora"), text, QMessageBox::Ok, parent);
  box.exec();
}
