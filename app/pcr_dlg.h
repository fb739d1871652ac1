// The main dialog: primers, templates, thresholds, product bounds, formula and
// output file; starts and stops a run and follows it in the log and bars.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QString>
#include <optional>
#include <string>

#include "pipeline/run_procedure.h"
#include "settings/run_settings.h"

class CGelDlg;
class PressGuard;
class QAction;
class QMenuBar;
class UiSeam;

class CPcrDlg : public QDialog, public DialogOps {
  Q_OBJECT

 public:
  // seam: where choosers and message boxes go; the platform's own when null.
  explicit CPcrDlg(UiSeam* seam = nullptr, QWidget* parent = nullptr);
  ~CPcrDlg() override;

  // A control by its numeric id (also its objectName and "controlId"
  // property); null for an unknown id.
  QWidget* control(int id) const { return controls_.value(id); }
  template <class T>
  T* controlAs(int id) const {
    return qobject_cast<T*>(control(id));
  }
  QList<int> controlIds() const { return controls_.keys(); }
  // A menu command of menu 136 by its id.
  QAction* menuAction(int command) const { return menuActions_.value(command); }
  QMenuBar* menuBar() const { return menuBar_; }
  // The widget that stands for the dialog's client area (the controls' parent).
  QWidget* client() const { return client_; }

  RunSettings& settings() { return settings_; }
  const RunSettings& settings() const { return settings_; }
  const QString& gelFilePath() const { return gelFilePath_; }
  const QString& gelFileName() const { return gelFileName_; }
  const QString& logText() const { return logText_; }
  CGelDlg& gelWindow() const { return *gelWindow_; }
  bool systemMenuAboutAdded() const { return systemMenuAbout_; }

  // The value exchange, controls to fields and fields to controls.
  bool readControls() override;
  // Options > "Also write product tables".
  bool productTables() const override { return productTables_; }
  void writeControls();

  // DialogOps: what the run drives.
  void showMessage(const std::string& text) override;
  void lockControls() override;
  void unlockControls() override;
  void setButtonCaption(const std::string& caption) override;
  void setLog(const std::string& text) override;
  void setTemplateBar(int position) override;
  void setTotalBar(int position) override;
  void setLabel(const std::string& text) override;
  void processPendingEvent() override;

 signals:
  // Menu 136 commands the application handles.
  void exitCommand();
  void helpCommand();

 public slots:
  void onOk();             // "Exit" and Enter: set the stop flag, end the dialog
  void postQuit();         // File > E&xit: end the dialog
  void reject() override;  // Escape, close box
  void onStartPcr();
  void onAddTemplate();
  void onRemoveTemplate();
  void onBrowseResultData();
  void onBrowseGelFile();
  void onLanora();
  void onAbout();
  void onSinglePrimer();
  void onPaMean();
  void onPaProduct();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
#ifdef Q_OS_WIN
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

 private:
  void buildControls();
  void buildMenu();
  void initDialog();
  void addTemplatePath(const QString& path);
  // Ends the dialog with result; during a run the run is stopped first and
  // the dialog ends when it has returned.
  void endDialog(int result);
  void failRead(int id, const QString& message);
  void flushLog();

  UiSeam* seam_;
  QIcon icon_;
  CGelDlg* gelWindow_ = nullptr;
  PressGuard* startGuard_ = nullptr;
  QString gelFilePath_;
  QString gelFileName_;
  QString logText_;
  std::string shownLog_;  // the run's text the log box shows
  std::string pendingLog_;
  bool logPending_ = false;
  QElapsedTimer lastEvents_;
  RunSettings settings_;
  bool productTables_ = false;
  QHash<int, QWidget*> controls_;
  QHash<int, QAction*> menuActions_;
  QMenuBar* menuBar_ = nullptr;
  QWidget* client_ = nullptr;
  bool systemMenuAbout_ = false;
  bool centred_ = false;
  bool gelPlaced_ = false;  // the gel window has been placed beside the dialog
  std::optional<int> endAfterRun_;
};
