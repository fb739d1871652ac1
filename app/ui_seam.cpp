#include "app/ui_seam.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "gel/chooser_memory.h"

namespace {

// "Sequence file(*.*)" as the visible entry; "*.*" would leave out files
// without a dot on systems whose names need not have one, so the dialog is
// given "*" to match on and shown the entry without the pattern list.
QString qtFilter(const QString& shown) { return shown + QStringLiteral(" (*)"); }

// The platform's default title, no preset name and no default extension;
// each chooser opens in the folder it was last left in.
QStringList choose(QWidget* parent, const QString& filter, QFileDialog::FileMode mode,
                   QFileDialog::AcceptMode accept, const char* name) {
  QFileDialog dialog(parent);
  dialog.setFileMode(mode);
  dialog.setAcceptMode(accept);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilter(qtFilter(filter));
  return chooser::run(dialog, QStringLiteral("tavo"), QString::fromLatin1(name));
}

class StandardUi : public UiSeam {
 public:
  QStringList chooseOpenFiles(QWidget* parent, const QString& filter) override {
    return choose(parent, filter, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, "templates");
  }
  QString chooseOpenFile(QWidget* parent, const QString& filter) override {
    return choose(parent, filter, QFileDialog::ExistingFile, QFileDialog::AcceptOpen, "result-file")
        .value(0);
  }
  QString chooseSaveFile(QWidget* parent, const QString& filter) override {
    return choose(parent, filter, QFileDialog::AnyFile, QFileDialog::AcceptSave, "result-data")
        .value(0);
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
