#include "app/ui_seam.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// "Sequence file(*.*)" as the visible entry; "*.*" would leave out files
// without a dot on systems whose names need not have one, so the dialog is
// given "*" to match on and shown the entry without the pattern list.
QString qtFilter(const QString& shown) { return shown + QStringLiteral(" (*)"); }

class StandardUi : public UiSeam {
 public:
  QStringList chooseOpenFiles(QWidget* parent, const QString& filter) override {
    return QFileDialog::getOpenFileNames(parent, QString(), QString(), qtFilter(filter), nullptr,
                                         QFileDialog::HideNameFilterDetails);
  }
  QString chooseOpenFile(QWidget* parent, const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), qtFilter(filter), nullptr,
                                        QFileDialog::HideNameFilterDetails);
  }
  QString chooseSaveFile(QWidget* parent, const QString& filter) override {
    return QFileDialog::getSaveFileName(parent, QString(), QString(), qtFilter(filter), nullptr,
                                        QFileDialog::HideNameFilterDetails);
  }
  void showMessage(QWidget* parent, const QString& text) override {
    QMessageBox box(QMessageBox::Warning, messageCaption(), text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
  }
};

}  // namespace

UiSeam& standardUi() {
  static StandardUi ui;
  return ui;
}

QString messageCaption() {
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}
