// Long template paths in the 288-pixel list: the folder part gives way and
// the file name stays whole; the tool tip has the whole path.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QListWidget>
#include <QStyleOptionViewItem>

#include "app/path_elide.h"
#include "fake_ui.h"

namespace {

const QChar kEllipsis(0x2026);

QString nameOf(const QString& path) {
  return path.mid(std::max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

TEST(ElidePath, KeepsTheFileNameAndShortensTheFolder) {
  const QFontMetrics fm(QFont(QStringLiteral("Liberation Sans"), 10));
  struct Case {
    QString path;
    int width;
  };
  const QString longName = QStringLiteral("Escherichia_coli_K12_substr_MG1655_complete_genome_assembly.fasta");
  const Case cases[] = {
      {"/data/lambda.fa", 400},  // fits: unchanged
      {"/home/researcher/projects/2024/phage-survey/sequences/lambda_complete_genome.fa", 280},
      {"/home/researcher/projects/2024/phage-survey/sequences/lambda_complete_genome.fa", 160},
      {"C:\\Users\\researcher\\Documents\\sequencing\\run-17\\sample_A03_contigs.fa", 200},
      {"/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z/genome.fa", 120},
      {"/srv/" + longName, 280},
      {longName, 200},  // no folder at all
  };
  int whole = 0, shortened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString() + " in " + std::to_string(c.width));
    const QString shown = elidePath(c.path, fm, c.width);
    EXPECT_LE(fm.horizontalAdvance(shown), c.width);
    const QString name = nameOf(c.path);
    // The name stays whole when it fits with the folder's first character,
    // an ellipsis and the separator before it.
    const bool nameFits =
        fm.horizontalAdvance(c.path.left(1) + kEllipsis + c.path.at(c.path.size() - name.size() - 1) + name) <=
        c.width;
    if (fm.horizontalAdvance(c.path) <= c.width) {
      EXPECT_EQ(shown, c.path);
    } else if (nameFits && name != c.path) {
      ++whole;
      EXPECT_TRUE(shown.endsWith(name)) << shown.toStdString();
      EXPECT_EQ(shown.at(shown.size() - name.size() - 1), c.path.at(c.path.size() - name.size() - 1));
      EXPECT_TRUE(shown.contains(kEllipsis));
      EXPECT_EQ(shown.front(), c.path.front());  // the folder keeps its start
    } else {
      ++shortened;
      EXPECT_TRUE(shown.contains(kEllipsis));
      EXPECT_EQ(shown.right(3), name.right(3)) << shown.toStdString();
      EXPECT_TRUE(nameOf(shown).startsWith(name.left(3))) << shown.toStdString();
    }
  }
  EXPECT_GE(whole, 3);
  EXPECT_GE(shortened, 2);
}

// The same file name in two folders stays told apart: the last folder and
// the whole name stay while they fit, after as many whole folders of the
// start as fit; then the last folder shortens, and a name too wide for the
// row still follows part of its folder.
TEST(ElidePath, KeepsTheLastFolderSoTheSameNameInTwoFoldersDiffers) {
  const QFontMetrics fm(QFont(QStringLiteral("Liberation Sans"), 10));
  const QString base = QStringLiteral("/home/researcher/projects/2024/phage-survey/");
  const QString name = QStringLiteral("lambda_phage_complete_genome_reference.fa");
  struct Case {
    QString name;
    int width;
    bool lastFolderWhole;
  };
  const int nameWidth = fm.horizontalAdvance(name);
  const int tailWidth = fm.horizontalAdvance(QStringLiteral("/…/sequences-run-A/") + name);
  const Case cases[] = {
      {name, tailWidth + fm.horizontalAdvance(QStringLiteral("/home/researcher/")), true},
      {name, tailWidth + 2, true},
      {name, nameWidth + fm.horizontalAdvance(QStringLiteral("/…/seq…A/")), false},
      {name, nameWidth - 20, false},  // the name alone is too wide
      {QStringLiteral("genome.fa"), 220, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString() + " in " + std::to_string(c.width));
    QStringList shown;
    for (const char* run : {"sequences-run-A", "sequences-run-B"}) {
      const QString path = base + QString::fromLatin1(run) + QLatin1Char('/') + c.name;
      const QString s = elidePath(path, fm, c.width);
      EXPECT_LE(fm.horizontalAdvance(s), c.width) << s.toStdString();
      EXPECT_NE(s, path);
      EXPECT_TRUE(s.contains(kEllipsis)) << s.toStdString();
      if (c.lastFolderWhole) {
        EXPECT_TRUE(s.endsWith(QLatin1Char('/') + QString::fromLatin1(run) + QLatin1Char('/') + c.name)) << s.toStdString();
        EXPECT_TRUE(s.startsWith(QLatin1Char('/'))) << s.toStdString();
        // Whole folders of the start where they fit.
        const QString start = s.left(s.indexOf(kEllipsis));
        EXPECT_TRUE(start.endsWith(QLatin1Char('/')) || start.size() <= 1 || !base.startsWith(start + '/'))
            << s.toStdString();
        EXPECT_TRUE(base.startsWith(start)) << s.toStdString();
      }
      shown << s;
    }
    EXPECT_NE(shown[0], shown[1]);
  }
  // With room for more of the start, more whole folders show.
  const QString path = base + QStringLiteral("sequences-run-A/") + name;
  EXPECT_TRUE(elidePath(path, fm, tailWidth + fm.horizontalAdvance(QStringLiteral("/home/researcher/")))
                  .startsWith(QStringLiteral("/home/researcher/…/sequences-run-A/")));
}

using TemplateListElideTest = DialogFixture;

TEST_F(TemplateListElideTest, TheListShowsTheFileNameOfALongPath) {
  const QString path = QStringLiteral(
      "/home/researcher/projects/2024/phage-survey/sequences/assemblies/lambda_complete_genome.fa");
  ui.openManyAnswers.push_back({path});
  click(*dlg, ids::AddTemplate);
  auto* list = dlg->controlAs<QListWidget>(ids::TemplateList);
  ASSERT_EQ(list->count(), 1);
  QListWidgetItem* item = list->item(0);
  EXPECT_EQ(item->text(), path);
  EXPECT_EQ(item->toolTip(), path);
  ASSERT_NE(dynamic_cast<PathItemDelegate*>(list->itemDelegate()), nullptr);

  // The item as the list lays it out.
  QStyleOptionViewItem option;
  option.initFrom(list->viewport());
  option.widget = list;
  option.rect = list->visualItemRect(item);
  option.features = QStyleOptionViewItem::HasDisplay;
  option.text = path;
  const QString shown = PathItemDelegate::shownText(option, path);
  EXPECT_NE(shown, path);
  EXPECT_TRUE(shown.endsWith(QStringLiteral("/assemblies/lambda_complete_genome.fa"))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("/h"))) << shown.toStdString();
  EXPECT_LE(option.fontMetrics.horizontalAdvance(shown), PathItemDelegate::textWidth(option));
  EXPECT_GT(PathItemDelegate::textWidth(option), list->viewport()->width() / 2);
}

}  // namespace
