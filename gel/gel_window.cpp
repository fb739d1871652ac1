#include "gel/gel_window.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <algorithm>
#include <memory>
#include <iterator>
#include <sys/stat.h>

#include "gel/dialog_units.h"
#include "gel/gel_rows.h"
#include "gel/menu_bar_keys.h"
#include "gel/result_input.h"

namespace {

// Shows the gel picture; everything it paints comes from the kept image, so
// a window passing over it or a hide and show loses nothing.
class GelCanvas : public QWidget {
 public:
  GelCanvas(const QImage& picture, QWidget* parent) : QWidget(parent), picture_(picture) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(0, 0, picture_);
  }

 private:
  const QImage& picture_;
};

QImage whitePicture(const QSize& size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

}  // namespace

CGelDlg::CGelDlg(QWidget* owner) : QDialog(owner) {
  ladders_[0].count = 14;
  const std::int32_t kb[] = {3000, 2000, 1500, 1200, 1031, 900, 800, 700, 600, 500, 400, 300, 200, 100};
  std::copy(std::begin(kb), std::end(kb), ladders_[0].sizes);
  ladders_[1].count = 16;
  const std::int32_t bp[] = {2500, 1500, 1400, 1300, 1200, 1100, 1000, 900,
                             800,  700,  600,  500,  400,  300,  200,  100};
  std::copy(std::begin(bp), std::end(bp), ladders_[1].sizes);

  setWindowTitle(QStringLiteral("Lanora"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(dialogFont());
  const DialogUnits du(font());

  menuBar_ = new QMenuBar(this);
  menuBar_->setFont(QApplication::font("QMenuBar"));
  QMenu* lanora = menuBar_->addMenu(QStringLiteral("&Lanora"));
  addCommand(lanora, RunGel, QStringLiteral("&Run Gel"));
  addCommand(lanora, ExportGelImage, QStringLiteral("&Export Gel Image"));
  actions_[ExportGelImage]->setEnabled(false);
  lanora->addSeparator();
  addCommand(lanora, Exit, QStringLiteral("E&xit"));
  QMenu* markers = menuBar_->addMenu(QStringLiteral("&Markers"));
  addCommand(markers, Ladder1Kb, QStringLiteral("1KB Ladder"));
  addCommand(markers, Ladder2500, QStringLiteral("2500bp"));
  QMenu* help = menuBar_->addMenu(QStringLiteral("&Help"));
  addCommand(help, About, QStringLiteral("About TAVO - Lanora"));

  connect(actions_[RunGel], &QAction::triggered, this, &CGelDlg::onRunGel);
  connect(actions_[Exit], &QAction::triggered, this, &QWidget::hide);
  connect(actions_[Ladder1Kb], &QAction::triggered, this, [this] { selectLadder(0); });
  connect(actions_[Ladder2500], &QAction::triggered, this, [this] { selectLadder(1); });
  connect(markers, &QMenu::aboutToShow, this, &CGelDlg::updateMarkerChecks);
  updateMarkerChecks();
  menubarkeys::attach(menuBar_);

  // The client area, inside a sunken edge: the white gel, 350 x 250 units.
  const QSize client(du.x(350), du.y(250));
  const int menuHeight = menuBar_->sizeHint().height();
  edge_ = new QFrame(this);
  edge_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  edge_->setLineWidth(2);
  const int edge = edge_->frameWidth();
  edge_->setGeometry(0, menuHeight, client.width() + 2 * edge, client.height() + 2 * edge);
  picture_ = whitePicture(client);
  canvas_ = new GelCanvas(picture_, edge_);
  canvas_->setGeometry(edge, edge, client.width(), client.height());
  // The gel area holds the focus: with no focus of its own the window would
  // leave it with the menu bar after the menus were used from the keyboard,
  // and the menu bar takes every Escape.
  canvas_->setFocusPolicy(Qt::StrongFocus);
  canvas_->setFocus(Qt::OtherFocusReason);
  menuBar_->setGeometry(0, 0, edge_->width(), menuHeight);
  setFixedSize(edge_->width(), menuHeight + edge_->height());
}

CGelDlg::~CGelDlg() = default;

void CGelDlg::addCommand(QMenu* menu, int id, const QString& text) {
  QAction* a = menu->addAction(text);
  a->setData(id);
  actions_[id] = a;
}

CGelDlg::FileStamp CGelDlg::stampOf(const QString& path) {
  FileStamp stamp;
  const QByteArray name = QFile::encodeName(path);
#ifdef Q_OS_WIN
  struct _stat64 st;
  if (::_stat64(name.constData(), &st) != 0) return stamp;
  stamp.modifiedNs = static_cast<qint64>(st.st_mtime) * 1'000'000'000;
#else
  struct stat st;
  if (::stat(name.constData(), &st) != 0) return stamp;
#if defined(Q_OS_MACOS)
  stamp.modifiedNs = static_cast<qint64>(st.st_mtimespec.tv_sec) * 1'000'000'000 + st.st_mtimespec.tv_nsec;
#else
  stamp.modifiedNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
#endif
#endif
  stamp.exists = true;
  stamp.size = static_cast<qint64>(st.st_size);
  stamp.device = static_cast<quint64>(st.st_dev);
  stamp.inode = static_cast<quint64>(st.st_ino);
  return stamp;
}

void CGelDlg::setFilePath(const QString& path) {
  filePath_ = path;
  if (drawnFrom_.isEmpty()) return;
  if (drawnFrom_ == path && stampOf(path) == drawnStamp_) return;
  drawnFrom_.clear();
  bands_ = BandList{};
  picture_.fill(Qt::white);
  canvas_->update();
}

void CGelDlg::updateMarkerChecks() {
  // Only the selected ladder is checkable: the style draws an empty box
  // beside a checkable item that is not checked, and the other item carries
  // no mark at all.
  for (auto [id, index] : {std::pair{Ladder1Kb, 0}, std::pair{Ladder2500, 1}}) {
    actions_[id]->setCheckable(ladder_ == index);
    actions_[id]->setChecked(ladder_ == index);
  }
}

void CGelDlg::selectLadder(int index) {
  ladder_ = index == 1 ? 1 : 0;
  updateMarkerChecks();  // nothing is redrawn until the next "&Run Gel"
}

void CGelDlg::onRunGel() {
  // Each drawing starts from a white gel, so a change of ladder shows one
  // ladder only; the image is what every repaint shows.
  QImage image = whitePicture(picture_.size());
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);

  p.setFont(QApplication::font());
  p.setPen(Qt::black);
  p.setBackgroundMode(Qt::OpaqueMode);
  p.setBackground(Qt::white);
  const QString title = QStringLiteral("TAVO - Simulate Gel");
  const QFontMetrics fm(p.font());
  p.drawText(QRect(QPoint(10, 10), fm.size(Qt::TextSingleLine, title)), Qt::AlignLeft | Qt::AlignTop,
             title);

  // Lines run from x = 20 up to but not including x = 50; every ladder band
  // is two rows high.
  const LadderTable& table = ladders_[ladder_];
  for (int i = 0; i < table.count; ++i)
    if (const auto r = gelWindowRow(table.sizes[i])) p.fillRect(20, *r, 30, 2, Qt::black);

  bands_ = BandList{};
  // Taken before the file is read: a rewrite during the reading shows as a
  // change at the next handing over.
  drawnStamp_ = stampOf(filePath_);
  // A folder, and a named pipe that nothing writes to (not waited for), are
  // reported as a file that cannot be opened.
  ResultOpen status;
  const std::unique_ptr<std::istream> in =
      openResultFile(QFile::encodeName(filePath_).toStdString(), status);
  const bool opened = in != nullptr;
  if (opened) {
    std::string header;
    readResultLine(*in, header);  // the header line is not examined
    readBandList(*in, bands_);
  }

  // The first four products, the most strongly amplified, are two rows high.
  for (int j = 1; j <= bands_.count; ++j)
    if (const auto r = gelWindowRow(bands_.lengths[j - 1])) p.fillRect(60, *r, 30, j <= 4 ? 2 : 1, Qt::black);
  p.end();

  picture_.swap(image);
  drawnFrom_ = filePath_;
  canvas_->update();

  if (!opened) {
    const QString text = QStringLiteral("File Open Error");
    if (messageSink_) {
      messageSink_(text);
    } else {
      QMessageBox box(QMessageBox::Warning,
                      QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(), text,
                      QMessageBox::Ok, this);
      box.exec();
    }
  }
}

void CGelDlg::keyPressEvent(QKeyEvent* event) {
  // Enter hides the window, as Escape does (through reject).
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier)) {
    hide();
    return;
  }
  QDialog::keyPressEvent(event);
}
