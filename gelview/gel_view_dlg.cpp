#include "gelview/gel_view_dlg.h"

#include <QAction>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "gel/menu_bar_keys.h"
#include "gelview/gel_bitmap.h"
#include "gelview/gel_files.h"
#include "gelview/gel_picture.h"

// The client area: every repaint draws the whole picture.
class GelViewCanvas : public QWidget {
 public:
  GelViewCanvas(CGelViewDlg* dlg, QWidget* parent) : QWidget(parent), dlg_(dlg) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(CGelViewDlg::kClientWidth, CGelViewDlg::kClientHeight);
    // The client area holds the focus: with no focus of its own the window
    // would leave it with the menu bar after the menus were used from the
    // keyboard, and the menu bar takes every Escape.
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    dlg_->paintClient(painter, rect());
  }

 private:
  CGelViewDlg* dlg_;
};

QIcon gelViewIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(QColor(24, 24, 32));
  QPainter painter(&pixmap);
  painter.setPen(QPen(QColor(240, 240, 240), 2));
  for (int row : {7, 11, 14, 17, 21, 26}) painter.drawLine(4, row, 12, row);
  painter.setPen(QPen(QColor(255, 200, 80), 2));
  for (int row : {12, 19}) painter.drawLine(18, row, 27, row);
  painter.end();
  return QIcon(pixmap);
}

CGelViewDlg::CGelViewDlg(const QString& commandLine, std::unique_ptr<GelViewPrompts> prompts,
                         QWidget* parent)
    : QDialog(parent),
      filePath_(commandLine),
      icon_(gelViewIcon()),
      prompts_(prompts ? std::move(prompts) : std::make_unique<QtGelViewPrompts>()) {
  setWindowTitle(QStringLiteral("Lanora"));
  // Caption, system menu with close box, minimize box, fixed frame; a
  // top-level window with its own task-bar button (a dialog-type window is
  // marked transient for the application and left out of task bars).
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  menuBar_ = new QMenuBar(this);
  layout->setMenuBar(menuBar_);
  // The sunken client edge around the client area.
  auto* edge = new QFrame(this);
  edge->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  edge->setLineWidth(2);
  auto* edgeLayout = new QVBoxLayout(edge);
  edgeLayout->setContentsMargins(2, 2, 2, 2);
  canvas_ = new GelViewCanvas(this, edge);
  edgeLayout->addWidget(canvas_);
  layout->addWidget(edge);
  canvas_->setFocus(Qt::OtherFocusReason);
  buildMenu();
}

CGelViewDlg::~CGelViewDlg() = default;

void CGelViewDlg::buildMenu() {
  auto add = [this](QMenu* menu, int id, const QString& text, auto slot) {
    QAction* a = menu->addAction(text);
    a->setData(id);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
  add(file, kIdOpen, QStringLiteral("&Open..."), &CGelViewDlg::onOpen);
  add(file, kIdSaveAsBitmap, QStringLiteral("&Save As Bitmap..."), &CGelViewDlg::onSaveAsBitmap);
  file->addSeparator();
  add(file, kIdExit, QStringLiteral("E&xit"), &QDialog::accept);
  QMenu* view = menuBar_->addMenu(QStringLiteral("&View"));
  add(view, kIdSmallLadder, QStringLiteral("&Small Ladder"), &CGelViewDlg::onSmallLadder);
  add(view, kIdLargeLadder, QStringLiteral("&Large Ladder"), &CGelViewDlg::onLargeLadder);
  QMenu* help = menuBar_->addMenu(QStringLiteral("&Help"));
  // The viewer has no About box: the item does nothing.
  QAction* about = help->addAction(QStringLiteral("&About..."));
  about->setData(int(kIdAbout));
  menubarkeys::attach(menuBar_);
}

QAction* CGelViewDlg::action(int commandId) const {
  for (QMenu* menu : menuBar_->findChildren<QMenu*>())
    for (QAction* a : menu->actions())
      if (a->data().toInt() == commandId && !a->isSeparator()) return a;
  return nullptr;
}

QWidget* CGelViewDlg::clientArea() const { return canvas_; }

void CGelViewDlg::initDialog() {
  setWindowIcon(icon_);
  ladder_ = ViewerLadder::Small;
  loaded_ = false;
  bands_.count = 0;
  if (!filePath_.isEmpty()) loadFile(filePath_);
}

void CGelViewDlg::loadFile(const QString& path) {
  const GelLoadStatus status = loadGelFile(path, bands_, loaded_);
  const QString message = gelLoadMessage(status);
  // Before the window shows, the box has no owner to centre on.
  if (!message.isEmpty()) prompts_->showMessage(isVisible() ? this : nullptr, message);
}

void CGelViewDlg::onOpen() {
  const QString path = prompts_->chooseResultFile(this);
  if (path.isEmpty()) return;
  loadFile(path);
  canvas_->repaint();
}

void CGelViewDlg::onSmallLadder() {
  ladder_ = ViewerLadder::Small;
  canvas_->repaint();
}

void CGelViewDlg::onLargeLadder() {
  ladder_ = ViewerLadder::Large;
  canvas_->repaint();
}

void CGelViewDlg::onSaveAsBitmap() {
  const QString path = prompts_->chooseBitmapFile(this);
  if (path.isEmpty()) return;
  // Carry out a pending repaint (of the area the save dialog covered) first.
  if (canvas_->isVisible()) canvas_->repaint();
  const QByteArray bytes = encodeGelBitmap(clientPicture());
  bool createFailed = false;
  QString error;
  if (!writeGelFile(path, bytes, createFailed, error))
    prompts_->showMessage(this, createFailed ? QString::fromLatin1(kFileOpenError) : error);
}

void CGelViewDlg::paintClient(QPainter& painter, const QRect& client) {
  if (isMinimized()) {
    const QSize size(32, 32);
    const int left = (client.width() - size.width() + 1) / 2;
    const int top = (client.height() - size.height() + 1) / 2;
    icon_.paint(&painter, QRect(QPoint(left, top), size));
    return;
  }
  drawGelPicture(painter, client, ladder_, bands_, loaded_);
}

QImage CGelViewDlg::clientPicture() const {
  return renderGelPicture(ladder_, bands_, loaded_, canvas_->size());
}

void CGelViewDlg::keyPressEvent(QKeyEvent* event) {
  // Enter closes the window as Escape does.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
