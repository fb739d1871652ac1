// The main dialog as it opens: its controls, where they sit, their order and
// their first values; the menu bar and the About box.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>

#include "../gel/menu_keys.h"
#include "app/about_dlg.h"
#include "fake_ui.h"
#include "gel/dialog_units.h"
#include "gel/gel_window.h"

namespace {

// One expected control. The kind is a Qt class name for inherits(), the text keeps its '&', and
// the place is in dialog units, which DialogUnits turns into pixels for the font in use.
struct TemplateControl {
  int id;
  const char* kind;
  const char* text;
  int x, y, w, h;
};

// Every control with an id, in tab order, as the dialog template gives it.
const TemplateControl kControls[] = {
    {ids::Primer1, "QLineEdit", "", 59, 9, 144, 12},
    {ids::Primer2, "QLineEdit", "", 59, 26, 144, 12},
    {ids::TemplateList, "QListWidget", "", 59, 43, 144, 37},
    {ids::AddTemplate, "QPushButton", "Add Template", 64, 83, 56, 14},
    {ids::RemoveTemplate, "QPushButton", "Remove", 128, 83, 50, 14},
    {ids::ResultDataName, "QLineEdit", "", 59, 101, 90, 12},
    {ids::ResultDataBrowse, "QPushButton", "Browse..", 153, 100, 50, 14},
    {ids::UpThreshold, "QLineEdit", "0.8", 79, 128, 45, 12},
    {ids::DownThreshold, "QLineEdit", "0.8", 79, 148, 45, 12},
    {ids::PaThreshold, "QLineEdit", "0.8", 79, 167, 45, 12},
    {ids::MaxProduct, "QLineEdit", "3200", 79, 187, 45, 12},
    {ids::MinProduct, "QLineEdit", "200", 79, 206, 45, 12},
    {ids::SinglePrimer, "QCheckBox", "Single primer", 162, 126, 68, 9},
    {ids::PaProduct, "QRadioButton", "Pa = Iup * Idn", 162, 151, 84, 8},
    {ids::PaMean, "QRadioButton", "Pa = (Iup + Idn) / 2", 162, 163, 86, 9},
    {ids::StartPcr, "QPushButton", "&Start PCR", 53, 225, 47, 16},
    {ids::GelFileName, "QLineEdit", "", 229, 52, 50, 12},
    {ids::GelFileBrowse, "QPushButton", "Browse..", 286, 51, 38, 14},
    {ids::Lanora, "QPushButton", "Lanora", 240, 72, 50, 14},
    {ids::Exit, "QPushButton", "Exit", 298, 227, 46, 14},
    {ids::Log, "QPlainTextEdit", "", 149, 185, 188, 37},
    {ids::TemplateBar, "QProgressBar", "", 287, 111, 15, 54},
    {ids::TemplateLabel, "QLabel", "", 269, 166, 43, 8},
    {ids::TotalBar, "QProgressBar", "", 317, 111, 15, 54},
};

// The text a control shows, mnemonic '&' included. Push buttons, check boxes and radio buttons all
// go through QAbstractButton. Kinds without a branch, such as the list and the progress bars, give
// an empty string, which is what their rows in the table expect.
QString shownText(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return t->toPlainText();
  return {};
}

// The argument is a copy, so the caller's text stays as it is. Every '&' goes: "&Start PCR"
// becomes "Start PCR", the width that is really drawn.
QString withoutMnemonic(QString text) { return text.remove(QLatin1Char('&')); }

using DialogTest = DialogFixture;

TEST_F(DialogTest, EveryControlIsFoundByItsIdWithItsKindTextAndPlace) {
  const DialogUnits du(dlg->font());
  // The loop below finds missing controls; this count finds extra ones. A control added to the
  // dialog with an id needs a row in the table too.
  EXPECT_EQ(dlg->controlIds().size(), static_cast<qsizetype>(std::size(kControls)));
  for (const TemplateControl& c : kControls) {
    SCOPED_TRACE(c.id);
    QWidget* w = dlg->control(c.id);
    ASSERT_NE(w, nullptr);
    // inherits() also accepts subclasses, so a control may be a specialised line edit or button as
    // long as the named Qt class is among its bases.
    EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
    EXPECT_EQ(w->objectName(), QString::number(c.id));
    EXPECT_EQ(w->property("controlId").toInt(), c.id);
    // The object name is the id in decimal, and looking it up must give the very widget that
    // control() returns. A second widget of the same name earlier in the search would show here.
    EXPECT_EQ(dlg->findChild<QWidget*>(QString::number(c.id)), w);
    EXPECT_EQ(shownText(w), QString::fromLatin1(c.text));
    EXPECT_EQ(w->geometry(), du.rect(c.x, c.y, c.w, c.h));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isEnabled());
  }
  // No row has this id: an unknown id must give null, which callers can test.
  EXPECT_EQ(dlg->control(4242), nullptr);
}

TEST_F(DialogTest, LayoutFollowsTheDialogFontAndIsFixed) {
  EXPECT_EQ(dlg->windowTitle(), "TAVO [Simulated PCR]");
  // QFontInfo tells which font is really in use after matching, where QFont would only repeat the
  // family that was asked for.
  const QFontInfo info(dlg->font());
  EXPECT_TRUE(info.family() == "Arial" || info.family() == "Liberation Sans") << info.family().toStdString();
  const DialogUnits du(dlg->font());
  EXPECT_EQ(dlg->client()->size(), QSize(du.x(351), du.y(249)));
  // Equal limits are what keep the window from being resized.
  EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize());
  EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(dlg->windowFlags() & Qt::WindowSystemMenuHint);
}

TEST_F(DialogTest, TextsFitTheirControls) {
  // A label, check box or radio button whose text is wider than its box is
  // clipped on the screen.
  for (QWidget* w : dlg->client()->findChildren<QWidget*>()) {
    const QString text = withoutMnemonic(shownText(w));
    // Controls that show nothing yet, such as the empty boxes, the list and the bars, have no text
    // to measure.
    if (text.isEmpty()) continue;
    SCOPED_TRACE(text.toStdString());
    if (qobject_cast<QLabel*>(w)) {
      EXPECT_LE(w->fontMetrics().horizontalAdvance(text), w->width());
      EXPECT_LE(w->fontMetrics().height(), w->height());
    } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
      // The size hint counts the indicator and the gap beside it as well as the text, so the
      // text's width alone would not be enough here.
      EXPECT_LE(w->sizeHint().width(), w->width());
    } else if (qobject_cast<QPushButton*>(w)) {
      // Leaves room for the button's frame: in a button 60 pixels wide the text may take at most
      // 51.
      EXPECT_LT(w->fontMetrics().horizontalAdvance(text), w->width() - 8);
    }
  }
  // Template 100 of 100 is the longest text the run puts under the bar.
  auto* label = dlg->controlAs<QLabel>(ids::TemplateLabel);
  // The label is empty when the dialog opens, so the loop above passed over it and its longest
  // text is measured here.
  EXPECT_LE(label->fontMetrics().horizontalAdvance("Template 100"), label->width());
}

TEST_F(DialogTest, ControlsDoNotOverlapExceptInsideTheirFrames) {
  QList<QWidget*> controls;
  // Direct children only, as inner widgets such as a list's viewport always lie within their
  // parent. Having one parent also means that all the rectangles share the same coordinates.
  for (QWidget* w : dlg->client()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!qobject_cast<QGroupBox*>(w)) controls << w;
  for (int i = 0; i < controls.size(); ++i)
    for (int j = i + 1; j < controls.size(); ++j) {
      SCOPED_TRACE(shownText(controls[i]).toStdString() + " / " + shownText(controls[j]).toStdString() +
                   " " + controls[i]->objectName().toStdString() + " / " +
                   controls[j]->objectName().toStdString());
      // Rectangles that only touch do not intersect; they must share at least one pixel. Starting
      // j at i + 1 tests each pair once and never a control against itself.
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()));
    }
  // Frames lie under the controls they hold, so clicks reach the controls.
  const QPoint inLanora = dlg->control(ids::Lanora)->geometry().center();
  // childAt gives the topmost child at the point, so a frame raised above the button would be
  // returned in its place.
  EXPECT_EQ(dlg->client()->childAt(inLanora), dlg->control(ids::Lanora));
  const QPoint inFormula = dlg->control(ids::PaMean)->geometry().center();
  EXPECT_EQ(dlg->client()->childAt(inFormula), dlg->control(ids::PaMean));
}

TEST_F(DialogTest, TabOrderFollowsTheTemplate) {
  const int expected[] = {ids::Primer1,      ids::Primer2,      ids::TemplateList,
                          ids::AddTemplate,  ids::RemoveTemplate, ids::ResultDataName,
                          ids::ResultDataBrowse, ids::UpThreshold, ids::DownThreshold,
                          ids::PaThreshold,  ids::MaxProduct,   ids::MinProduct,
                          ids::SinglePrimer, ids::StartPcr,     ids::GelFileName,
                          ids::GelFileBrowse, ids::Lanora,      ids::Exit,
                          ids::Log};
  // The loop starts at index 1 and sends each Tab to whatever has the focus, so the walk is only
  // right if it begins on the first box. A wrong start ends the test here instead of failing at
  // every step.
  ASSERT_EQ(QApplication::focusWidget(), dlg->control(ids::Primer1));
  for (std::size_t i = 1; i < std::size(expected); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dlg->control(expected[i])) << "after " << expected[i - 1];
  }
  // The formula buttons are no tab stops.
  EXPECT_FALSE(dlg->control(ids::PaMean)->focusPolicy() & Qt::TabFocus);
  EXPECT_FALSE(dlg->control(ids::PaProduct)->focusPolicy() & Qt::TabFocus);
}

// "Single primer" and the two formula buttons are one group: the arrow keys
// move between them round the group, a formula button reached so is chosen,
// the check box only gets the focus; Tab leaves the group for the next tab
// stop, and disabled buttons are passed over.
TEST_F(DialogTest, ArrowKeysMoveWithinTheFormulaGroupAndChooseTheFormula) {
  QCheckBox* single = dlg->controlAs<QCheckBox>(ids::SinglePrimer);
  // Min Product is the stop just before the check box, so a single Tab enters the group.
  dlg->control(ids::MinProduct)->setFocus();
  menukeys::type(*dlg, menukeys::Key{Qt::Key_Tab});
  ASSERT_EQ(QApplication::focusWidget(), single);

  struct Step {
    Qt::Key key;
    int focus;
    PaFormula formula;
  };
  // The ring is check box, product, mean, and round again. Three times Down from the check box
  // gives product, mean, then the check box with mean still chosen. The last two Left steps go the
  // other way: from product to the check box, then round to mean. Each row depends on the focus
  // and formula left by the one before.
  const Step steps[] = {
      {Qt::Key_Down, ids::PaProduct, PaFormula::Product}, {Qt::Key_Down, ids::PaMean, PaFormula::Mean},
      {Qt::Key_Down, ids::SinglePrimer, PaFormula::Mean}, {Qt::Key_Up, ids::PaMean, PaFormula::Mean},
      {Qt::Key_Up, ids::PaProduct, PaFormula::Product},   {Qt::Key_Right, ids::PaMean, PaFormula::Mean},
      {Qt::Key_Left, ids::PaProduct, PaFormula::Product}, {Qt::Key_Left, ids::SinglePrimer, PaFormula::Product},
      {Qt::Key_Left, ids::PaMean, PaFormula::Mean},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(QKeySequence(step.key).toString().toStdString() + " to " + std::to_string(step.focus));
    menukeys::type(*dlg, menukeys::Key{step.key});
    EXPECT_EQ(QApplication::focusWidget(), dlg->control(step.focus));
    EXPECT_EQ(dlg->settings().paFormula, step.formula);
    EXPECT_EQ(dlg->controlAs<QRadioButton>(ids::PaMean)->isChecked(), step.formula == PaFormula::Mean);
    EXPECT_EQ(dlg->controlAs<QRadioButton>(ids::PaProduct)->isChecked(), step.formula == PaFormula::Product);
    // Checked after every step because the check box is passed several times, and reaching it must
    // not toggle it.
    EXPECT_FALSE(single->isChecked());
    EXPECT_EQ(dlg->settings().singlePrimer, 0);
  }

  // Tab from a formula button goes on to "&Start PCR", Shift+Tab back to the
  // group's tab stop.
  menukeys::type(*dlg, menukeys::Key{Qt::Key_Tab});
  EXPECT_EQ(QApplication::focusWidget(), dlg->control(ids::StartPcr));
  // Giving the focus from code does not choose the formula: mean, set by the last arrow step, is
  // still expected at the end of the test.
  dlg->control(ids::PaProduct)->setFocus();
  menukeys::type(*dlg, menukeys::Key{Qt::Key_Tab, Qt::ShiftModifier});
  EXPECT_EQ(QApplication::focusWidget(), single);

  // While a run holds the formula buttons the arrows stay on the check box.
  dlg->lockControls();
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
    menukeys::type(*dlg, menukeys::Key{key});
    EXPECT_EQ(QApplication::focusWidget(), single);
  }
  EXPECT_EQ(dlg->settings().paFormula, PaFormula::Mean);
  dlg->unlockControls();
}

TEST_F(DialogTest, StartsWithTheDefaultsAnEmptyListEmptyBarsAndAHiddenGelWindow) {
  EXPECT_EQ(textOf(*dlg, ids::MaxProduct), "3200");
  EXPECT_EQ(textOf(*dlg, ids::MinProduct), "200");
  for (int id : {ids::UpThreshold, ids::DownThreshold, ids::PaThreshold}) EXPECT_EQ(textOf(*dlg, id), "0.8");
  for (int id : {ids::Primer1, ids::Primer2, ids::ResultDataName, ids::GelFileName})
    EXPECT_TRUE(textOf(*dlg, id).isEmpty());
  EXPECT_TRUE(dlg->controlAs<QLineEdit>(ids::ResultDataName)->isReadOnly());
  EXPECT_TRUE(dlg->controlAs<QLineEdit>(ids::GelFileName)->isReadOnly());
  EXPECT_TRUE(dlg->controlAs<QPlainTextEdit>(ids::Log)->isReadOnly());
  EXPECT_TRUE(dlg->controlAs<QRadioButton>(ids::PaProduct)->isChecked());
  EXPECT_FALSE(dlg->controlAs<QRadioButton>(ids::PaMean)->isChecked());
  EXPECT_EQ(dlg->settings().paFormula, PaProduct);
  EXPECT_FALSE(dlg->controlAs<QCheckBox>(ids::SinglePrimer)->isChecked());
  EXPECT_EQ(dlg->settings().singlePrimer, 0);
  EXPECT_EQ(dlg->controlAs<QListWidget>(ids::TemplateList)->count(), 0);
  EXPECT_EQ(dlg->settings().templateCount, 0);
  // The vector has its 100 slots from the start while templateCount is 0, so the count, not the
  // vector's size, tells how many templates are in the list.
  EXPECT_EQ(dlg->settings().templatePaths.size(), 100u);
  for (int id : {ids::TemplateBar, ids::TotalBar}) {
    auto* bar = dlg->controlAs<QProgressBar>(id);
    EXPECT_EQ(bar->orientation(), Qt::Vertical);
    EXPECT_EQ(bar->minimum(), 1);
    EXPECT_EQ(bar->maximum(), 100);
    // With a range of 1 to 100 an empty bar stands at 0, one below its minimum. QProgressBar's
    // reset() gives that value, whereas setValue() ignores numbers outside the range.
    EXPECT_LT(bar->value(), bar->minimum());  // position 0: empty
  }
  EXPECT_FALSE(dlg->gelWindow().isVisible());
  // As a child of the dialog the gel window is destroyed with it, and it exists from the start,
  // only hidden.
  EXPECT_EQ(dlg->gelWindow().parent(), dlg.get());
  EXPECT_EQ(dlg->gelWindow().windowTitle(), "Lanora");
  EXPECT_FALSE(dlg->windowIcon().isNull());
  EXPECT_EQ(QApplication::focusWidget(), dlg->control(ids::Primer1));
}

TEST_F(DialogTest, EmptyBarsAreDrawnEmpty) {
  // What the user sees, not only the value: no filled pixel inside the bar.
  auto* bar = dlg->controlAs<QProgressBar>(ids::TotalBar);
  const QColor fill = bar->palette().color(QPalette::Highlight);
  // Counts the pixels of exactly the highlight colour down the middle column of a fresh picture.
  // Each call grabs the bar again, so it reflects the value set just before.
  auto filledRows = [&] {
    const QImage image = bar->grab().toImage();
    const int x = image.width() / 2;
    int rows = 0;
    for (int y = 0; y < image.height(); ++y)
      if (image.pixelColor(x, y) == fill) ++rows;
    return rows;
  };
  EXPECT_EQ(filledRows(), 0);
  // 1 is the minimum of the range, which means no progress yet, so nothing may be filled.
  dlg->setTotalBar(1);
  EXPECT_EQ(filledRows(), 0);
  dlg->setTotalBar(50);
  const int half = filledRows();
  dlg->setTotalBar(100);
  const int full = filledRows();
  EXPECT_GT(half, 0);
  // 50 lies 49 steps into the 99 steps from 1 to 100. If the full bar fills 99 rows, about 49 are
  // expected; the 2 rows of tolerance take up rounding.
  EXPECT_NEAR(half, full * 49 / 99, 2);
  // 0 is outside the range, yet it must clear a bar that was full a moment ago.
  dlg->setTotalBar(0);
  EXPECT_EQ(filledRows(), 0);
}

TEST_F(DialogTest, MenuBarHoldsMenu136) {
  // Menu 136, with the run options' menu between "&File" and "&Help".
  const QList<QAction*> menus = dlg->menuBar()->actions();
  // An ASSERT, since the lines below index the list up to 2.
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), "&File");
  EXPECT_EQ(menus[1]->text(), "&Options");
  EXPECT_EQ(menus[2]->text(), "&Help");
  // The lists are compared by pointer and order, so an extra item, a separator or a swap in a menu
  // fails as well as a missing one.
  EXPECT_EQ(menus[0]->menu()->actions(), QList<QAction*>{dlg->menuAction(ids::MenuExit)});
  EXPECT_EQ(menus[1]->menu()->actions(),
            (QList<QAction*>{dlg->menuAction(ids::MenuEachRecord),
                             dlg->menuAction(ids::MenuCircular),
                             dlg->menuAction(ids::MenuProductTables)}));
  EXPECT_EQ(menus[2]->menu()->actions(),
            (QList<QAction*>{dlg->menuAction(ids::MenuHelp), dlg->menuAction(ids::MenuAbout)}));
  EXPECT_EQ(dlg->menuAction(ids::MenuExit)->text(), "E&xit");
  EXPECT_EQ(dlg->menuAction(ids::MenuHelp)->text(), "&Help");
  EXPECT_EQ(dlg->menuAction(ids::MenuAbout)->text(), "&About");
  for (int id : {ids::MenuExit, ids::MenuHelp, ids::MenuAbout}) {
    EXPECT_EQ(dlg->menuAction(id)->data().toInt(), id);
    EXPECT_TRUE(dlg->menuAction(id)->isEnabled());
  }
#ifndef Q_OS_WIN
  EXPECT_FALSE(dlg->systemMenuAboutAdded());  // no system menu to add to
#endif
}

// "Each FASTA record is a template": off at start, toggled from the keyboard
// as from the mouse, kept by the value exchange (it has no box), and the
// dialog's controls stay where they are and as they were.
TEST_F(DialogTest, EachRecordItemTogglesTheRunOptionAndMovesNoControl) {
  QAction* item = dlg->menuAction(ids::MenuEachRecord);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(), "Each FASTA &record is a template");
  EXPECT_TRUE(item->isCheckable());
  EXPECT_FALSE(item->isChecked());
  EXPECT_EQ(dlg->settings().eachRecord, 0);

  // Taken before the first toggle and compared after the last, so any control that moved or
  // changed its text in between is found by its id.
  QHash<int, QRect> places;
  QHash<int, QString> texts;
  for (int id : dlg->controlIds()) {
    places[id] = dlg->control(id)->geometry();
    texts[id] = shownText(dlg->control(id));
  }
  // Alt+O opens the menu, R checks the item; and again to clear it.
  for (int expected : {1, 0, 1}) {
    SCOPED_TRACE(expected);
    QTest::keyClick(dlg.get(), Qt::Key_O, Qt::AltModifier);
    // The menu is found through the item itself, as one of the objects the action was added to.
    // The emptiness test comes first because front() on an empty list is not allowed.
    QMenu* options = item->associatedObjects().isEmpty()
                         ? nullptr
                         : qobject_cast<QMenu*>(item->associatedObjects().front());
    ASSERT_NE(options, nullptr);
    // The popup opens through the event loop, so the test waits for it before sending R to the
    // menu, and then waits for it to close before reading the state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return options->isVisible(); }, 2000));
    QTest::keyClick(options, Qt::Key_R);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !options->isVisible(); }, 2000));
    EXPECT_EQ(item->isChecked(), expected == 1);
    EXPECT_EQ(dlg->settings().eachRecord, expected);
  }
  // The three rounds end with the option on. That matters here: had it been 0, its starting value,
  // an exchange that reset the option would go unnoticed.
  EXPECT_TRUE(dlg->readControls());
  EXPECT_EQ(dlg->settings().eachRecord, 1) << "the exchange keeps what the item set";
  item->trigger();  // the mouse's way
  EXPECT_EQ(dlg->settings().eachRecord, 0);
  for (int id : dlg->controlIds()) {
    EXPECT_EQ(dlg->control(id)->geometry(), places[id]) << id;
    EXPECT_EQ(shownText(dlg->control(id)), texts[id]) << id;
  }
}

// "Circular records": there only while each record is a template; it makes
// every record a circle, and goes off with the records.
TEST_F(DialogTest, CircularItemFollowsTheEachRecordItem) {
  QAction* records = dlg->menuAction(ids::MenuEachRecord);
  QAction* circular = dlg->menuAction(ids::MenuCircular);
  ASSERT_NE(circular, nullptr);
  EXPECT_EQ(circular->text(), "&Circular records");
  EXPECT_TRUE(circular->isCheckable());
  // What to trigger and the state expected afterwards; a null item triggers nothing and checks the
  // state as the dialog opened.
  struct Step {
    QAction* item;
    bool enabled, checked;
    Circular mode;
  };
  // The steps share one dialog, so their order counts. The circular item is triggered only while
  // enabled, as trigger() does nothing on a disabled action. Records go off while circles are on,
  // and the last row shows that turning records on again does not bring the circles back.
  const Step steps[] = {
      {nullptr, false, false, Circular::None},  // at start
      {records, true, false, Circular::None},   // records on: the item can be checked
      {circular, true, true, Circular::All},
      {circular, true, false, Circular::None},
      {circular, true, true, Circular::All},
      {records, false, false, Circular::None},  // records off: circles off too
      {records, true, false, Circular::None},
  };
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    if (step.item) step.item->trigger();
    EXPECT_EQ(circular->isEnabled(), step.enabled);
    EXPECT_EQ(circular->isChecked(), step.checked);
    EXPECT_EQ(dlg->settings().circular, step.mode);
  }
  // The steps ended with records on and circles off, so one trigger gives All, a value that
  // differs from the start and can show whether the exchange keeps it.
  circular->trigger();
  EXPECT_TRUE(dlg->readControls());
  EXPECT_EQ(dlg->settings().circular, Circular::All) << "the exchange keeps what the item set";
}

TEST_F(DialogTest, AboutMenuShowsTheModalAboutBox) {
  QString title, text;
  bool modal = false;
  // Must be set before the menu item is triggered: the box is modal, and trigger() returns only
  // after the box has closed. The click on OK inside the callback closes it.
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    modal = qobject_cast<CAboutDlg*>(box) != nullptr;
    title = box->windowTitle();
    // The labels without text are skipped, so what remains is the version line; with several text
    // labels the last one found would be kept.
    for (QLabel* l : box->findChildren<QLabel*>())
      if (!l->text().isEmpty()) text = l->text();
    auto* ok = box->findChild<QPushButton*>("1");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  dlg->menuAction(ids::MenuAbout)->trigger();
  EXPECT_TRUE(modal);
  EXPECT_EQ(title, "About TAVO");
  EXPECT_EQ(text, "TAVO [Simulate PCR] Version 3.0");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The box is built but never shown, so its size and the labels' places must already be set by the
// constructor.
TEST(AboutBox, ShowsIconTextAndLogoInsideItsFixedFrame) {
  CAboutDlg about;
  const DialogUnits du(about.font());
  EXPECT_EQ(about.size(), QSize(du.x(267), du.y(99)));
  EXPECT_EQ(about.minimumSize(), about.maximumSize());
  int pictures = 0;
  for (QLabel* l : about.findChildren<QLabel*>()) {
    EXPECT_TRUE(about.rect().contains(l->geometry())) << l->text().toStdString();
    // Text labels have a null pixmap, so only the icon and the logo are counted.
    if (!l->pixmap().isNull()) ++pictures;
    if (!l->text().isEmpty()) {
      EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width());
    }
  }
  EXPECT_EQ(pictures, 2);
}

}  // namespace
