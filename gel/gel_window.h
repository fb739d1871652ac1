// The gel window of the main program: draws the products of a result file as
// bands beside a DNA size ladder.
#pragma once

#include <QDialog>
#include <QHash>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>

#include "gel/band_list.h"

class QAction;
class QMenu;
class QMenuBar;
class QFrame;

class CGelDlg : public QDialog {
  Q_OBJECT

 public:
  struct LadderTable {
    std::int32_t count = 0;
    std::int32_t sizes[19] = {};
  };

  // Command ids of menu 135.
  enum Command : int {
    RunGel = 32771,
    ExportGelImage = 32772,
    Exit = 32773,
    Ladder1Kb = 32774,
    About = 32775,
    Ladder2500 = 32778,
  };

  explicit CGelDlg(QWidget* owner = nullptr);
  ~CGelDlg() override;

  // The file to draw. The picture is kept only for the file it was drawn
  // from as it was then: handing over another file, or the same path after
  // the file was rewritten, replaced or removed, shows a white gel (and no
  // bands) until "&Run Gel".
  void setFilePath(const QString& path);
  const QString& filePath() const { return filePath_; }

  int ladder() const { return ladder_; }
  const LadderTable& ladderTable(int index) const { return ladders_[index]; }
  const BandList& bands() const { return bands_; }

  // The gel as last drawn, the size of the client area; white before the
  // first "&Run Gel".
  const QImage& picture() const { return picture_; }
  // The white gel area the picture is shown on.
  QWidget* canvas() const { return canvas_; }

  QAction* action(int command) const { return actions_.value(command); }
  QMenuBar* menuBar() const { return menuBar_; }

  // How a failure to open the result file is reported (a modal message box
  // unless replaced).
  void setMessageSink(std::function<void(const QString&)> sink) { messageSink_ = std::move(sink); }

 public slots:
  void onRunGel();
  void selectLadder(int index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void updateMarkerChecks();
  void addCommand(QMenu* menu, int id, const QString& text);

  // What identifies a file's contents without reading them: a rewrite
  // changes the size or the modification time, a replacement (the result
  // writer renames a new file over the old one) the file's identity.
  struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 device = 0, inode = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp stampOf(const QString& path);

  QString filePath_;
  QString drawnFrom_;  // the file of the picture; empty while it is white
  FileStamp drawnStamp_;  // that file as it was when the picture was drawn
  BandList bands_;
  LadderTable ladders_[2];
  int ladder_ = 0;
  QImage picture_;
  QMenuBar* menuBar_ = nullptr;
  QFrame* edge_ = nullptr;
  QWidget* canvas_ = nullptr;
  QHash<int, QAction*> actions_;
  std::function<void(const QString&)> messageSink_;
};
