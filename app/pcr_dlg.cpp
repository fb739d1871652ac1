#include "app/pcr_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <qdrawutil.h>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include "app/about_dlg.h"
#include "app/control_group.h"
#include "app/control_ids.h"
#include "app/path_elide.h"
#include "app/press_guard.h"
#include "app/resources.h"
#include "app/ui_seam.h"
#include "app/window_placement.h"
#include "gel/dialog_units.h"
#include "gel/gel_window.h"
#include "gel/menu_bar_keys.h"
#include "settings/value_exchange.h"

#ifdef Q_OS_WIN
#define NOMINMAX
#include <windows.h>
#endif

namespace {

const QString kSequenceFilter = QStringLiteral("Sequence file(*.*)");
const QString kResultFilter = QStringLiteral("Result file(*.*)");

QString toQ(const std::string& s) { return QString::fromStdString(s); }
std::string toStd(const QString& s) { return s.toStdString(); }
// Paths go to the standard library in the file system's own encoding.
std::string toPath(const QString& s) { return QFile::encodeName(s).toStdString(); }

void centreOnScreen(QWidget* w) {
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize size = w->frameGeometry().size();
  w->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

// A smooth vertical bar that fills from the bottom in proportion to
// (position - minimum) / (maximum - minimum); a position below the range
// shows an empty bar.
class VerticalBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, palette().color(QPalette::Base));
    qDrawShadePanel(&p, r, palette(), true, 1);
    const QRect inner = r.adjusted(2, 2, -2, -2);
    const int span = maximum() - minimum();
    if (span <= 0 || value() <= minimum()) return;
    const int done = value() >= maximum() ? span : value() - minimum();
    const int height = static_cast<int>(static_cast<long long>(inner.height()) * done / span);
    p.fillRect(inner.left(), inner.bottom() + 1 - height, inner.width(), height,
               palette().color(QPalette::Highlight));
  }
};

// A position of 0 with the bar's range starting at 1 shows an empty bar; Qt's
// bar refuses values outside its range, so those are shown as a reset bar.
void setBarPosition(QProgressBar* bar, int position) {
  const int value = position < bar->minimum()   ? bar->minimum() - 1
                    : position > bar->maximum() ? bar->maximum()
                                                : position;
  if (value == bar->value()) return;
  // QProgressBar paints itself at once on a change; inside a run the change
  // is painted with the next event let through instead.
  bar->setUpdatesEnabled(false);
  if (value < bar->minimum())
    bar->reset();
  else
    bar->setValue(value);
  bar->setUpdatesEnabled(true);
  bar->update();
}

}  // namespace

CPcrDlg::CPcrDlg(UiSeam* seam, QWidget* parent)
    : QDialog(parent), seam_(seam ? seam : &standardUi()) {
  icon_ = applicationIcon();
  setWindowTitle(QStringLiteral("TAVO [Simulated PCR]"));
  // Title bar, system menu and minimize box; no maximize box; own task-bar
  // button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(dialogFont());
  buildMenu();
  buildControls();
  initDialog();
}

CPcrDlg::~CPcrDlg() = default;

void CPcrDlg::buildMenu() {
  menuBar_ = new QMenuBar(this);
  menuBar_->setFont(QApplication::font("QMenuBar"));
  auto add = [&](QMenu* menu, int id, const QString& text) {
    QAction* a = menu->addAction(text);
    a->setData(id);
    menuActions_[id] = a;
    return a;
  };
  QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
  connect(add(file, ids::MenuExit, QStringLiteral("E&xit")), &QAction::triggered, this,
          &CPcrDlg::exitCommand);
  // Run options that have no control in the dialog's layout.
  QMenu* options = menuBar_->addMenu(QStringLiteral("&Options"));
  QAction* eachRecord = add(options, ids::MenuEachRecord,
                            QStringLiteral("Each FASTA &record is a template"));
  eachRecord->setCheckable(true);
  eachRecord->setChecked(settings_.eachRecord != 0);
  // Every record searched as a circle; only records can be circles, so the
  // item is there only while each record is a template.
  QAction* circular = add(options, ids::MenuCircular, QStringLiteral("&Circular records"));
  circular->setCheckable(true);
  circular->setChecked(settings_.circular != Circular::None && settings_.eachRecord != 0);
  circular->setEnabled(settings_.eachRecord != 0);
  connect(circular, &QAction::toggled, this,
          [this](bool on) { settings_.circular = on ? Circular::All : Circular::None; });
  connect(eachRecord, &QAction::toggled, this, [this, circular](bool on) {
    settings_.eachRecord = on ? 1 : 0;
    circular->setEnabled(on);
    if (!on) circular->setChecked(false);
  });
  QAction* tables = add(options, ids::MenuProductTables,
                        QStringLiteral("Also write product &tables"));
  tables->setCheckable(true);
  tables->setChecked(productTables_);
  connect(tables, &QAction::toggled, this, [this](bool on) { productTables_ = on; });
  QMenu* help = menuBar_->addMenu(QStringLiteral("&Help"));
  connect(add(help, ids::MenuHelp, QStringLiteral("&Help")), &QAction::triggered, this,
          &CPcrDlg::helpCommand);
  connect(add(help, ids::MenuAbout, QStringLiteral("&About")), &QAction::triggered, this,
          &CPcrDlg::onAbout);
  menubarkeys::attach(menuBar_);
}

void CPcrDlg::buildControls() {
  const DialogUnits du(font());
  const int menuHeight = menuBar_->sizeHint().height();
  client_ = new QWidget(this);
  client_->setGeometry(0, menuHeight, du.x(351), du.y(249));
  menuBar_->setGeometry(0, 0, client_->width(), menuHeight);
  setFixedSize(client_->width(), menuHeight + client_->height());

  // Every control that can take the focus, in the template's order: Tab
  // passes over those that are no tab stops, and leaves them for the next
  // tab stop after them.
  QList<QWidget*> tabOrder;
  QList<QWidget*> backdrop;  // frames and pictures stay under the controls
  auto place = [&](QWidget* w, int id, int x, int y, int width, int height) {
    w->setGeometry(du.rect(x, y, width, height));
    if (id != -1) {
      w->setObjectName(QString::number(id));
      w->setProperty("controlId", id);
      controls_[id] = w;
    }
    if (w->focusPolicy() != Qt::NoFocus) tabOrder << w;
    return w;
  };
  auto edit = [&](int id, int x, int y, int width, int height) {
    auto* e = new QLineEdit(client_);
    place(e, id, x, y, width, height);
    return e;
  };
  auto readOnly = [&](QLineEdit* e) {
    e->setReadOnly(true);
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    e->setPalette(pal);
  };
  auto button = [&](int id, const QString& text, int x, int y, int width, int height) {
    auto* b = new QPushButton(text, client_);
    b->setAutoDefault(false);
    place(b, id, x, y, width, height);
    return b;
  };
  auto label = [&](const QString& text, int x, int y, int width, int height, int id = -1) {
    auto* l = new QLabel(text, client_);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(l, id, x, y, width, height);
    return l;
  };
  auto group = [&](const QString& text, int x, int y, int width, int height) {
    auto* g = new QGroupBox(text, client_);
    g->setFocusPolicy(Qt::NoFocus);
    place(g, -1, x, y, width, height);
    backdrop << g;
  };

  auto* primer1 = edit(ids::Primer1, 59, 9, 144, 12);
  auto* primer2 = edit(ids::Primer2, 59, 26, 144, 12);
  auto* list = new QListWidget(client_);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSortingEnabled(false);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Long paths give up their folder part and keep the file name whole.
  list->setItemDelegate(new PathItemDelegate(list));
  list->setTextElideMode(Qt::ElideLeft);
  place(list, ids::TemplateList, 59, 43, 144, 37);
  button(ids::AddTemplate, QStringLiteral("Add Template"), 64, 83, 56, 14);
  button(ids::RemoveTemplate, QStringLiteral("Remove"), 128, 83, 50, 14);
  readOnly(edit(ids::ResultDataName, 59, 101, 90, 12));
  button(ids::ResultDataBrowse, QStringLiteral("Browse.."), 153, 100, 50, 14);
  edit(ids::UpThreshold, 79, 128, 45, 12);
  edit(ids::DownThreshold, 79, 148, 45, 12);
  edit(ids::PaThreshold, 79, 167, 45, 12);
  auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
  auto* maxProduct = edit(ids::MaxProduct, 79, 187, 45, 12);
  maxProduct->setValidator(digits);
  auto* minProduct = edit(ids::MinProduct, 79, 206, 45, 12);
  minProduct->setValidator(digits);
  place(new QCheckBox(QStringLiteral("Single primer"), client_), ids::SinglePrimer, 162, 126, 68, 9);
  for (auto [id, text, y, w, h] : {std::tuple{ids::PaProduct, "Pa = Iup * Idn", 151, 84, 8},
                                   std::tuple{ids::PaMean, "Pa = (Iup + Idn) / 2", 163, 86, 9}}) {
    auto* r = new QRadioButton(QString::fromLatin1(text), client_);
    r->setAutoExclusive(false);  // the dialog marks and unmarks the pair itself
    r->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
    place(r, id, 162, y, w, h);
  }
  button(ids::StartPcr, QStringLiteral("&Start PCR"), 53, 225, 47, 16);
  readOnly(edit(ids::GelFileName, 229, 52, 50, 12));
  button(ids::GelFileBrowse, QStringLiteral("Browse.."), 286, 51, 38, 14);
  button(ids::Lanora, QStringLiteral("Lanora"), 240, 72, 50, 14);
  button(ids::Exit, QStringLiteral("Exit"), 298, 227, 46, 14);

  label(QStringLiteral("Primer &1"), 8, 11, 39, 8)->setBuddy(primer1);
  label(QStringLiteral("&Template"), 8, 54, 38, 8)->setBuddy(list);
  label(QStringLiteral("Result Data"), 8, 103, 43, 8);
  label(QStringLiteral("Up Threshold"), 8, 130, 67, 8);
  label(QStringLiteral("Down Threshold"), 8, 150, 67, 8);
  label(QStringLiteral("Pa Threshold"), 8, 169, 62, 8);
  label(QStringLiteral("Ma&x Product"), 8, 189, 67, 8)->setBuddy(maxProduct);
  label(QStringLiteral("M&in Product"), 8, 208, 67, 8)->setBuddy(minProduct);
  label(QStringLiteral("Result File"), 229, 40, 34, 8);
  label(QStringLiteral("BP"), 124, 189, 15, 8)->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label(QStringLiteral("BP"), 124, 208, 15, 8)->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  group(QStringLiteral("Lanora"), 219, 26, 111, 68);
  {
    // The logo shows at its own size, as a bitmap picture does.
    auto* logo = new QLabel(client_);
    const QPixmap pixmap = logoPixmap();
    logo->setPixmap(pixmap);
    logo->setGeometry(QRect(du.rect(245, 7, 83, 15).topLeft(), pixmap.deviceIndependentSize().toSize()));
    backdrop << logo;
  }
  auto* log = new QPlainTextEdit(client_);
  log->setReadOnly(true);
  log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log->setTabChangesFocus(true);
  log->setTabStopDistance(du.x(32));
  place(log, ids::Log, 149, 185, 188, 37);
  auto bar = [&](int id, int x) {
    auto* b = new VerticalBar(client_);
    b->setOrientation(Qt::Vertical);
    b->setTextVisible(false);
    place(b, id, x, 111, 15, 54);
  };
  bar(ids::TemplateBar, 287);
  label(QString(), 269, 166, 43, 8, ids::TemplateLabel);
  bar(ids::TotalBar, 317);
  // What a run shows: windows placed over the dialog leave it in view.
  for (int id : {ids::Log, ids::TemplateBar, ids::TemplateLabel, ids::TotalBar, ids::StartPcr})
    markWatched(control(id));
  markWatched(label(QStringLiteral("Total"), 317, 166, 17, 8));
  group(QStringLiteral("Pa formula"), 149, 139, 116, 37);
  label(QStringLiteral("Primer &2"), 8, 29, 40, 8)->setBuddy(primer2);

  for (QWidget* w : backdrop) w->lower();
  for (int i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
  // "Single primer" begins a group that the formula buttons belong to: the
  // arrow keys reach and choose them.
  new ControlGroup({control(ids::SinglePrimer), control(ids::PaProduct), control(ids::PaMean)}, this);

  connect(controlAs<QPushButton>(ids::Exit), &QPushButton::clicked, this, &CPcrDlg::onOk);
  connect(controlAs<QPushButton>(ids::StartPcr), &QPushButton::clicked, this, &CPcrDlg::onStartPcr);
  startGuard_ = new PressGuard(controlAs<QPushButton>(ids::StartPcr));
  connect(controlAs<QPushButton>(ids::AddTemplate), &QPushButton::clicked, this,
          &CPcrDlg::onAddTemplate);
  connect(controlAs<QPushButton>(ids::RemoveTemplate), &QPushButton::clicked, this,
          &CPcrDlg::onRemoveTemplate);
  connect(controlAs<QPushButton>(ids::ResultDataBrowse), &QPushButton::clicked, this,
          &CPcrDlg::onBrowseResultData);
  connect(controlAs<QPushButton>(ids::GelFileBrowse), &QPushButton::clicked, this,
          &CPcrDlg::onBrowseGelFile);
  connect(controlAs<QPushButton>(ids::Lanora), &QPushButton::clicked, this, &CPcrDlg::onLanora);
  connect(controlAs<QCheckBox>(ids::SinglePrimer), &QCheckBox::clicked, this,
          &CPcrDlg::onSinglePrimer);
  connect(controlAs<QRadioButton>(ids::PaMean), &QRadioButton::clicked, this, &CPcrDlg::onPaMean);
  connect(controlAs<QRadioButton>(ids::PaProduct), &QRadioButton::clicked, this,
          &CPcrDlg::onPaProduct);
}

void CPcrDlg::initDialog() {
  writeControls();

#ifdef Q_OS_WIN
  // The window's system menu gets the About item (command 0x0010).
  if (HMENU sys = ::GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
    ::AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(sys, MF_STRING, ids::SysAbout, L"&About TAVO...");
    systemMenuAbout_ = true;
  }
#endif
  // Elsewhere Qt has no hold on the window manager's window menu, so no
  // About item is added there (the Help menu has one).

  setWindowIcon(icon_);

  gelWindow_ = new CGelDlg(this);
  gelWindow_->setMessageSink([this](const QString& text) { seam_->showMessage(gelWindow_, text); });
  gelWindow_->hide();
  centreOnScreen(gelWindow_);

  settings_.templatePaths.assign(kMaxTemplates, std::string());
  settings_.templateCount = 0;

  controlAs<QRadioButton>(ids::PaProduct)->setChecked(true);
  controlAs<QRadioButton>(ids::PaMean)->setChecked(false);
  settings_.paFormula = PaFormula::Product;

  for (int id : {ids::TemplateBar, ids::TotalBar}) {
    auto* bar = controlAs<QProgressBar>(id);
    bar->setRange(1, 100);
    setBarPosition(bar, 0);
  }
  control(ids::Primer1)->setFocus(Qt::OtherFocusReason);
}

void CPcrDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!centred_) {
    centred_ = true;
    centreOnScreen(this);
  }
}

// ---- value exchange ----

void CPcrDlg::failRead(int id, const QString& message) {
  seam_->showMessage(this, message);
  auto* e = controlAs<QLineEdit>(id);
  e->setFocus(Qt::OtherFocusReason);
  e->selectAll();
}

namespace {

// The box of each setting the exchange reads; 0 for one the dialog has no
// box for (it keeps its value).
int boxOf(const settings::Setting& s) {
  static const std::pair<std::string_view, int> boxes[] = {
      {"maxProduct", ids::MaxProduct},       {"minProduct", ids::MinProduct},
      {"resultDataName", ids::ResultDataName}, {"paThreshold", ids::PaThreshold},
      {"downThreshold", ids::DownThreshold}, {"upThreshold", ids::UpThreshold},
      {"singlePrimer", ids::SinglePrimer},   {"primer1", ids::Primer1},
      {"primer2", ids::Primer2},
  };
  for (const auto& [name, id] : boxes)
    if (name == s.name) return id;
  return 0;
}

bool isFlag(const settings::Setting& s) {
  return std::holds_alternative<std::int32_t RunSettings::*>(s.member);
}

}  // namespace

bool CPcrDlg::readControls() {
  // The dialog's own boxes are read in their places of the order: the gel
  // file name before the result name, the log before "Single primer".
  class Boxes : public exchange::SettingsInput {
   public:
    explicit Boxes(CPcrDlg& dlg) : dlg_(dlg) {}
    std::optional<std::string> text(const settings::Setting& s) override {
      const int id = boxOf(s);
      if (id == 0) return std::nullopt;  // a setting of the command line only
      if (id == ids::ResultDataName)
        dlg_.gelFileName_ = dlg_.controlAs<QLineEdit>(ids::GelFileName)->text();
      if (id == ids::SinglePrimer)
        dlg_.logText_ = dlg_.controlAs<QPlainTextEdit>(ids::Log)->toPlainText();
      if (isFlag(s)) return dlg_.controlAs<QCheckBox>(id)->isChecked() ? "1" : "0";
      return toStd(dlg_.controlAs<QLineEdit>(id)->text());
    }
    void reject(const settings::Setting& s, const std::string&, const std::string& message) override {
      dlg_.failRead(boxOf(s), toQ(message));
    }

   private:
    CPcrDlg& dlg_;
  } boxes(*this);
  return exchange::readSettings(settings_, boxes);
}

void CPcrDlg::writeControls() {
  for (const settings::Setting& s : settings::table()) {
    if (!s.exchanged) continue;
    const int id = boxOf(s);
    if (id == 0) continue;
    if (id == ids::ResultDataName) controlAs<QLineEdit>(ids::GelFileName)->setText(gelFileName_);
    if (id == ids::SinglePrimer) {
      controlAs<QPlainTextEdit>(ids::Log)->setPlainText(logText_);
      shownLog_.clear();
      logPending_ = false;
    }
    const std::string text = exchange::formatSetting(settings_, s);
    if (isFlag(s))
      controlAs<QCheckBox>(id)->setChecked(text == "1");
    else
      controlAs<QLineEdit>(id)->setText(toQ(text));
  }
}

// ---- what the run drives ----

void CPcrDlg::setTemplateBar(int position) {
  setBarPosition(controlAs<QProgressBar>(ids::TemplateBar), position);
}

void CPcrDlg::setTotalBar(int position) {
  setBarPosition(controlAs<QProgressBar>(ids::TotalBar), position);
}

// ---- commands ----

void CPcrDlg::keyPressEvent(QKeyEvent* event) {
  const bool plain = event->modifiers() == Qt::NoModifier ||
                     (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // Enter on a push button presses it; anywhere else it is "Exit".
    if (auto* b = qobject_cast<QPushButton*>(focusWidget()); b && b->isEnabled()) {
      b->click();
      return;
    }
    onOk();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CPcrDlg::addTemplatePath(const QString& path) {
  if (settings_.templateCount >= kMaxTemplates) return;
  auto* item = new QListWidgetItem(path);
  item->setToolTip(path);
  controlAs<QListWidget>(ids::TemplateList)->addItem(item);
  settings_.templatePaths[static_cast<std::size_t>(settings_.templateCount)] = toPath(path);
  ++settings_.templateCount;
}

void CPcrDlg::onAddTemplate() {
  const QStringList files = seam_->chooseOpenFiles(this, kSequenceFilter);
  if (files.isEmpty()) return;
  // Files past the 100th entry are ignored without a message.
  for (const QString& f : files) addTemplatePath(QDir::toNativeSeparators(f));
}

void CPcrDlg::onRemoveTemplate() {
  auto* list = controlAs<QListWidget>(ids::TemplateList);
  if (list->count() == 0) return;
  const QList<QListWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty()) return;
  const int s = list->row(selected.front());
  delete list->takeItem(s);
  auto& paths = settings_.templatePaths;
  for (int i = s; i < kMaxTemplates - 1; ++i)
    paths[static_cast<std::size_t>(i)] = std::move(paths[static_cast<std::size_t>(i) + 1]);
  paths[kMaxTemplates - 1].clear();
  --settings_.templateCount;
  // The line that took the removed one's place (or the new last line) is
  // selected, so "Remove" can be pressed again.
  list->clearSelection();
  if (list->count() > 0) list->setCurrentRow(s < list->count() ? s : list->count() - 1);
}

void CPcrDlg::onBrowseResultData() {
  const QString path = seam_->chooseSaveFile(this, kResultFilter);
  if (path.isEmpty()) return;
  controlAs<QLineEdit>(ids::ResultDataName)->setText(QFileInfo(path).fileName());
  settings_.resultDataPath = toPath(QDir::toNativeSeparators(path));
}

void CPcrDlg::onBrowseGelFile() {
  const QString path = seam_->chooseOpenFile(this, kResultFilter);
  if (path.isEmpty()) return;
  controlAs<QLineEdit>(ids::GelFileName)->setText(QFileInfo(path).fileName());
  gelFilePath_ = QDir::toNativeSeparators(path);
}

void CPcrDlg::onLanora() {
  if (gelFilePath_.isEmpty()) {
    seam_->showMessage(this, QStringLiteral("Please open a result file."));
    return;
  }
  gelWindow_->setFilePath(gelFilePath_);
  // It opens beside the dialog the first time; later it comes back where
  // it was left.
  if (!gelPlaced_ && !gelWindow_->isVisible()) {
    placeBesideMain(gelWindow_, this);
    gelPlaced_ = true;
  }
  gelWindow_->show();
  // In front and with the keyboard, also when it was open already (perhaps
  // under the dialog, or minimized).
  if (gelWindow_->isMinimized()) gelWindow_->showNormal();
  gelWindow_->raise();
  gelWindow_->activateWindow();
}

void CPcrDlg::onAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CPcrDlg::onSinglePrimer() { settings_.singlePrimer = settings_.singlePrimer == 0 ? 1 : 0; }

void CPcrDlg::onPaMean() {
  settings_.paFormula = PaFormula::Mean;
  controlAs<QRadioButton>(ids::PaMean)->setChecked(true);
  controlAs<QRadioButton>(ids::PaProduct)->setChecked(false);
}

void CPcrDlg::onPaProduct() {
  settings_.paFormula = PaFormula::Product;
  controlAs<QRadioButton>(ids::PaMean)->setChecked(false);
  controlAs<QRadioButton>(ids::PaProduct)->setChecked(true);
}

#ifdef Q_OS_WIN
bool CPcrDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  auto* msg = static_cast<MSG*>(message);
  if (eventType == "windows_generic_MSG" && msg->message == WM_SYSCOMMAND &&
      (msg->wParam & 0xFFF0) == ids::SysAbout) {
    onAbout();
    *result = 0;
    return true;
  }
  return QDialog::nativeEvent(eventType, message, result);
}
#endif
