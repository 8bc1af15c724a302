/*
 * Implements the desktop side of the seam with Qt's standard dialogs, message boxes, clipboard and
 * desktop services. Ui() returns the installed seam, which defaults to a file-level instance, so
 * every window's call goes to a test's seam once SetUi installs one. It goes back to the desktop
 * when SetUi gets null. QtFileFilter turns the program's pipe-separated filters into Qt's notation
 * for both file dialogs.
 */
#include "UiSeam.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QUrl>

namespace {
TUiSeam g_desktop;
TUiSeam* g_current = &g_desktop;
}  // namespace

TUiSeam& Ui() { return *g_current; }
void SetUi(TUiSeam* seam) { g_current = seam ? seam : &g_desktop; }

QString QtFileFilter(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList out;
  // Parts are read two at a time as name and patterns; an odd last part, a name without patterns,
  // is dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    QStringList all = patterns;
    for (const QString& p : patterns)
      if (p.toLower() != p) all << p.toLower();
    out << parts[i] + " (" + all.join(' ') + ")";
  }
  return out.join(";;");
}

TUiSeam::Answer TUiSeam::Ask(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, kProgramTitle, text,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
             ? Answer::Yes
             : Answer::No;
}

void TUiSeam::Inform(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, kProgramTitle, text);
}

void TUiSeam::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, kProgramTitle, text);
}

QString TUiSeam::OpenFileName(QWidget* parent, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), QtFileFilter(filter));
}

QString TUiSeam::SaveFileName(QWidget* parent, const QString& filter, int* selected_filter) {
  const QString qt_filter = QtFileFilter(filter);
  QString chosen;
  const QString name = QFileDialog::getSaveFileName(parent, QString(), QString(), qt_filter, &chosen);
  // The chosen filter text is looked up in the same list passed to the dialog, so the index
  // follows the pair order. A cancelled dialog gives -1, and a text not in the list also yields -1
  // from indexOf.
  if (selected_filter) *selected_filter = name.isEmpty() ? -1 : static_cast<int>(qt_filter.split(";;").indexOf(chosen));
  return name;
}

bool TUiSeam::ChooseFont(QWidget* parent, QFont& font) {
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, font, parent);
  // The caller's font changes only on OK, so a cancel leaves it as it was.
  if (ok) font = chosen;
  return ok;
}

bool TUiSeam::AskText(QWidget* parent, const QString& title, const QString& label, QString& text) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
  // Same rule: `text` keeps its value when the user cancels.
  if (ok) text = answer;
  return ok;
}

bool TUiSeam::AskTablePath(QWidget* parent, const QString& title, QString& path) {
  QDialog dialog(parent);
  dialog.setObjectName("quickOpen");
  dialog.setWindowTitle(title);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel("Path of the table to open:", &dialog));
  auto* row = new QHBoxLayout;
  auto* edit = new QLineEdit(path, &dialog);
  edit->setObjectName("path");
  // Wide enough for a usual path; the dialog can be made wider still.
  edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 64);
  auto* browse = new QPushButton("&Browse...", &dialog);
  browse->setObjectName("browse");
  row->addWidget(edit, 1);
  row->addWidget(browse);
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // Browse starts from the path in the box and writes back only a chosen file, so cancelling the
  // file dialog keeps what was typed.
  QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, edit] {
    const QString chosen = QFileDialog::getOpenFileName(&dialog, QString(), edit->text(),
                                                        QtFileFilter("DBF Files|*.DBF|All Files|*.*"));
    if (!chosen.isEmpty()) edit->setText(chosen);
  });
  if (dialog.exec() != QDialog::Accepted) return false;
  // Surrounding spaces are trimmed; an empty path still returns true, leaving the caller to deal
  // with it.
  path = edit->text().trimmed();
  return true;
}

void TUiSeam::SetClipboardText(const QString& text) { QApplication::clipboard()->setText(text); }

QString TUiSeam::ClipboardText() { return QApplication::clipboard()->text(); }

void TUiSeam::OpenUrl(const QString& url) { QDesktopServices::openUrl(QUrl(url)); }
