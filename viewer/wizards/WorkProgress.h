// Progress with Cancel for the wizards' long work, kept on the window thread: every 100
// steps the window gets a turn to repaint and to take the Cancel click.
#pragma once

#include <QApplication>
#include <QProgressDialog>
#include <algorithm>

class TWorkProgress {
 public:
  TWorkProgress(QWidget* parent, const QString& title, qint64 total)
      : dialog_(title, QStringLiteral("Cancel"), 0, 1000, parent), total_(std::max<qint64>(1, total)) {
    dialog_.setWindowTitle(title);
    dialog_.setWindowModality(Qt::WindowModal);
    dialog_.setMinimumDuration(400);
    dialog_.setAutoReset(false);
    dialog_.setAutoClose(false);
    if (total <= 0) dialog_.setRange(0, 0);  // a count not known in advance
    dialog_.setValue(0);
  }
  // False once the user cancelled.
  bool Step(qint64 done) {
    if (done % 100 != 0) return true;
    if (dialog_.maximum() > 0) dialog_.setValue(static_cast<int>(std::min<qint64>(999, done * 1000 / total_)));
    QApplication::processEvents();
    return !dialog_.wasCanceled();
  }
  void SetTotal(qint64 total) {
    total_ = std::max<qint64>(1, total);
    dialog_.setRange(0, 1000);
  }
  // For work that must run to its end once started.
  void DisableCancel() { dialog_.setCancelButton(nullptr); }
  void SetLabel(const QString& text) { dialog_.setLabelText(text); }
  bool Cancelled() const { return dialog_.wasCanceled(); }

 private:
  QProgressDialog dialog_;
  qint64 total_;
};
