// The main dialog's side of a run: the log, the label, the controls it
// locks, the events it lets through, and the commands that start, stop or
// end a run.
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>

#include "app/control_ids.h"
#include "app/pcr_dlg.h"
#include "app/press_guard.h"
#include "app/ui_seam.h"
#include "pipeline/run_procedure.h"

namespace {
QString toQ(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// ---- what the run drives ----

void CPcrDlg::showMessage(const std::string& text) {
  flushLog();
  seam_->showMessage(this, toQ(text));
}

void CPcrDlg::lockControls() {
  for (int id : {ids::AddTemplate, ids::RemoveTemplate, ids::ResultDataBrowse, ids::Exit,
                 ids::PaMean, ids::PaProduct})
    control(id)->setEnabled(false);
}

void CPcrDlg::unlockControls() {
  for (int id : {ids::AddTemplate, ids::RemoveTemplate, ids::ResultDataBrowse, ids::Exit,
                 ids::PaMean, ids::PaProduct})
    control(id)->setEnabled(true);
}

void CPcrDlg::setButtonCaption(const std::string& caption) {
  controlAs<QPushButton>(ids::StartPcr)->setText(toQ(caption));
}

void CPcrDlg::setLog(const std::string& text) {
  // Shown with the next events let through (and at the end of the run):
  // laying out the log at every step would cost more than a fast step.
  pendingLog_ = text;
  logPending_ = true;
  if (text.empty()) flushLog();
}

void CPcrDlg::flushLog() {
  if (!logPending_) return;
  logPending_ = false;
  const std::string& text = pendingLog_;
  auto* log = controlAs<QPlainTextEdit>(ids::Log);
  auto shown = [](std::string_view raw) {
    QString s = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
  };
  // The run's log only grows between resets: add the new tail rather than
  // laying the whole text out again.
  const bool grows = !shownLog_.empty() && text.size() > shownLog_.size() &&
                     text.compare(0, shownLog_.size(), shownLog_) == 0 &&
                     shownLog_.back() != '\r';
  if (grows) {
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    end.insertText(shown(std::string_view(text).substr(shownLog_.size())));
  } else if (text != shownLog_ || shownLog_.empty()) {
    log->setPlainText(shown(text));
  }
  shownLog_ = text;
  // Keep the step under way in view, on the box's last line: the scroll
  // bar's maximum would leave empty lines below the text. Text the user has
  // selected stays selected (and where it is).
  if (!log->textCursor().hasSelection()) {
    log->moveCursor(QTextCursor::End);
    log->ensureCursorVisible();
  }
}

void CPcrDlg::setLabel(const std::string& text) {
  controlAs<QLabel>(ids::TemplateLabel)->setText(toQ(text));
}

void CPcrDlg::processPendingEvent() {
  // The steps of a run on small templates follow each other within
  // microseconds, and painting the log and bars at each of them would cost
  // more than the steps: events are let through at most once per slice here
  // too, as inside the engine's loops. The run's last state is painted when
  // it returns to the dialog's loop.
  const int slice = eventSliceMilliseconds();
  if (slice > 0 && lastEvents_.isValid() && lastEvents_.elapsed() < slice) return;
  flushLog();
  QCoreApplication::processEvents();
  lastEvents_.start();
}

// ---- commands of a run ----

void CPcrDlg::endDialog(int result) {
  if (runActive()) {
    // Stop the run first; the dialog ends once the run has returned.
    if (StopFlag == 0) {
      StopFlag = 1;
      setButtonCaption("Start PCR");
    }
    endAfterRun_ = result;
    return;
  }
  done(result);
}

void CPcrDlg::onOk() {
  StopFlag = 1;
  endDialog(QDialog::Accepted);
}

void CPcrDlg::postQuit() { endDialog(QDialog::Rejected); }

void CPcrDlg::reject() { endDialog(QDialog::Rejected); }

void CPcrDlg::onStartPcr() {
  const bool starts = !runActive();  // otherwise a press inside the run
  ::onStartPcr(settings_, *this);
  flushLog();
  if (!runActive() && endAfterRun_) {
    const int result = *endAfterRun_;
    endAfterRun_.reset();
    done(result);
    return;
  }
  // Presses given while the run was under way or ending belong to it.
  if (starts) startGuard_->dropPending();
}
