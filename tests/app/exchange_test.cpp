// Reading the boxes into the fields: order, range tests, messages, and the
// focus and selection on the box that failed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>

#include "fake_ui.h"

namespace {

using ExchangeTest = DialogFixture;

struct Case {
  int id;
  const char* text;
  const char* message;  // null: accepted
};

const char* const kIntRange = "Please enter an integer between 10 and 10000.";
const char* const kNotInt = "Please enter a positive integer.";
const char* const kRealRange = "Please enter a number between 0 and 1.";
const char* const kNotReal = "Please enter a number.";

TEST_F(ExchangeTest, EachBoxAcceptsItsRangeAndNamesTheFailure) {
  const Case cases[] = {
      {ids::MaxProduct, "10", nullptr},        {ids::MaxProduct, "10000", nullptr},
      {ids::MaxProduct, "9", kIntRange},        {ids::MaxProduct, "10001", kIntRange},
      {ids::MaxProduct, "-5", kIntRange},       {ids::MinProduct, "", kNotInt},
      {ids::MinProduct, "  250", nullptr},      {ids::PaThreshold, "1", nullptr},
      {ids::PaThreshold, "0", nullptr},         {ids::PaThreshold, "1.5", kRealRange},
      {ids::DownThreshold, "abc", kNotReal},    {ids::DownThreshold, "-0.1", kRealRange},
      {ids::UpThreshold, "0.25   ", nullptr},   {ids::UpThreshold, "0.25xy", nullptr},
      {ids::UpThreshold, "", kNotReal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " \"" + c.text + "\"");
    ui.messages.clear();
    // Restore every box, then put the case's text in its box (a paste can
    // bring what typing into the digits-only boxes cannot).
    dlg->settings() = RunSettings{};
    dlg->settings().templatePaths.assign(100, "");
    dlg->writeControls();
    dlg->controlAs<QLineEdit>(c.id)->setText(QString::fromLatin1(c.text));
    const bool ok = dlg->readControls();
    if (!c.message) {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(ui.messages.isEmpty());
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(ui.messages, QStringList{QString::fromLatin1(c.message)});
    auto* box = dlg->controlAs<QLineEdit>(c.id);
    EXPECT_EQ(QApplication::focusWidget(), box);
    EXPECT_EQ(box->selectedText(), box->text());
  }
}

TEST_F(ExchangeTest, ReadsInItsOrderAndStopsAtTheFirstFailure) {
  typeInto(*dlg, ids::Primer1, "acgtacgtac");
  typeInto(*dlg, ids::Primer2, "ttttggggcc");
  typeInto(*dlg, ids::MinProduct, "500");
  typeInto(*dlg, ids::PaThreshold, "0.5");
  typeInto(*dlg, ids::UpThreshold, "7");
  typeInto(*dlg, ids::MaxProduct, "9000");
  EXPECT_FALSE(dlg->readControls());
  // Max, Min, the result names, Pa and Down are read before Up fails;
  // Up keeps the value it read; the primers are never reached.
  const RunSettings& s = dlg->settings();
  EXPECT_EQ(s.maxProduct, 9000u);
  EXPECT_EQ(s.minProduct, 500u);
  EXPECT_EQ(s.paThreshold, 0.5);
  EXPECT_EQ(s.downThreshold, 0.8);
  EXPECT_EQ(s.upThreshold, 7.0);
  EXPECT_TRUE(s.primer1.empty());
  EXPECT_TRUE(s.primer2.empty());
  EXPECT_EQ(ui.messages, QStringList{kRealRange});

  // When Max Product fails nothing after it is read.
  ui.messages.clear();
  typeInto(*dlg, ids::UpThreshold, "0.9");
  typeInto(*dlg, ids::MinProduct, "700");
  typeInto(*dlg, ids::MaxProduct, "9");
  EXPECT_FALSE(dlg->readControls());
  EXPECT_EQ(s.maxProduct, 9u);
  EXPECT_EQ(s.minProduct, 500u);
  EXPECT_EQ(s.upThreshold, 7.0);
  EXPECT_TRUE(s.primer1.empty());
  EXPECT_EQ(ui.messages, QStringList{kIntRange});
  EXPECT_EQ(QApplication::focusWidget(), dlg->control(ids::MaxProduct));
  EXPECT_EQ(dlg->controlAs<QLineEdit>(ids::MaxProduct)->selectedText(), "9");

  typeInto(*dlg, ids::MaxProduct, "3000");
  EXPECT_TRUE(dlg->readControls());
  EXPECT_EQ(s.minProduct, 700u);
  EXPECT_EQ(s.upThreshold, 0.9);
  EXPECT_EQ(s.primer1, "acgtacgtac");  // as typed; the run upper-cases
  EXPECT_EQ(s.primer2, "ttttggggcc");
}

TEST_F(ExchangeTest, DigitsOnlyBoxesRefuseOtherKeys) {
  typeInto(*dlg, ids::MaxProduct, "1x2-3.4");
  EXPECT_EQ(textOf(*dlg, ids::MaxProduct), "1234");
  typeInto(*dlg, ids::PaThreshold, "0.5e-1");
  EXPECT_EQ(textOf(*dlg, ids::PaThreshold), "0.5e-1");
}

TEST_F(ExchangeTest, CheckBoxAndFormulaButtonsSetTheirFields) {
  click(*dlg, ids::SinglePrimer);
  EXPECT_TRUE(dlg->controlAs<QCheckBox>(ids::SinglePrimer)->isChecked());
  EXPECT_EQ(dlg->settings().singlePrimer, 1);
  click(*dlg, ids::SinglePrimer);
  EXPECT_EQ(dlg->settings().singlePrimer, 0);

  auto* mean = dlg->controlAs<QRadioButton>(ids::PaMean);
  auto* product = dlg->controlAs<QRadioButton>(ids::PaProduct);
  click(*dlg, ids::PaMean);
  EXPECT_EQ(dlg->settings().paFormula, PaMean);
  EXPECT_TRUE(mean->isChecked());
  EXPECT_FALSE(product->isChecked());
  click(*dlg, ids::PaMean);  // a second click keeps the mark
  EXPECT_TRUE(mean->isChecked());
  click(*dlg, ids::PaProduct);
  EXPECT_EQ(dlg->settings().paFormula, PaProduct);
  EXPECT_FALSE(mean->isChecked());
  EXPECT_TRUE(product->isChecked());
}

}  // namespace
