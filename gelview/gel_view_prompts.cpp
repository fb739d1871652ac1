#include "gelview/gel_view_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

QString QtGelViewPrompts::chooseResultFile(QWidget* parent) {
  QFileDialog dialog(parent, QStringLiteral("Open Result File"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({QStringLiteral("Text(*.txt)"), QStringLiteral("All(*.*)")});
  dialog.selectNameFilter(QStringLiteral("Text(*.txt)"));
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().front();
}

QString QtGelViewPrompts::chooseBitmapFile(QWidget* parent) {
  // The toolkit's default title; it asks before an existing file is replaced.
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({QStringLiteral("Bitmap(*.bmp)"), QStringLiteral("All(*.*)")});
  dialog.selectNameFilter(QStringLiteral("Bitmap(*.bmp)"));
  dialog.setDefaultSuffix(QStringLiteral("bmp"));
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().front();
}

void QtGelViewPrompts::showMessage(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Warning, QStringLiteral("lanora"), text, QMessageBox::Ok, parent);
  box.exec();
}
