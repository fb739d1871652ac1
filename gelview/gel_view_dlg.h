// The gel viewer's only window.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QString>
#include <memory>

#include "gel/band_list.h"
#include "gelview/gel_picture.h"
#include "gelview/gel_view_prompts.h"

class QAction;
class QMenuBar;
class GelViewCanvas;

class CGelViewDlg : public QDialog {
  Q_OBJECT

 public:
  // Command ids of menu 129.
  enum : int {
    kIdOpen = 57601,
    kIdSaveAsBitmap = 57603,
    kIdExit = 32771,
    kIdSmallLadder = 32772,
    kIdLargeLadder = 32773,
    kIdAbout = 32774,
  };

  // Client area of dialog template 102 (277 by 237 dialog units in a 9-point
  // dialog font: 6 by 12 pixel base units).
  static constexpr int kClientWidth = 415;
  static constexpr int kClientHeight = 355;

  // prompts may be null for the toolkit's own dialogs.
  explicit CGelViewDlg(const QString& commandLine,
                       std::unique_ptr<GelViewPrompts> prompts = nullptr,
                       QWidget* parent = nullptr);
  ~CGelViewDlg() override;

  // Window initialisation: runs before the window first shows, so messages of
  // the command-line load come before the window.
  void initDialog();

  // Loading a result file (start-up and "&Open...").
  void loadFile(const QString& path);

  // Menu commands.
  void onOpen();
  void onSaveAsBitmap();
  void onSmallLadder();
  void onLargeLadder();

  // The paint procedure, on the client area.
  void paintClient(QPainter& painter, const QRect& client);
  // The picture the client area shows, drawn off-screen at the same
  // coordinates by the same paint procedure.
  QImage clientPicture() const;

  QWidget* clientArea() const;
  QAction* action(int commandId) const;

  const QString& filePath() const { return filePath_; }
  const BandList& bands() const { return bands_; }
  ViewerLadder ladder() const { return ladder_; }
  bool loaded() const { return loaded_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void buildMenu();

  QString filePath_;
  BandList bands_;
  ViewerLadder ladder_ = ViewerLadder::Small;
  bool loaded_ = false;
  QIcon icon_;

  std::unique_ptr<GelViewPrompts> prompts_;
  QMenuBar* menuBar_ = nullptr;
  GelViewCanvas* canvas_ = nullptr;
};

// The program icon (resource 128): a small gel.
QIcon gelViewIcon();
