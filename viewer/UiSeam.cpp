#include "UiSeam.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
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
  return QMessageBox::question(parent, QApplication::applicationDisplayName(), text,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
             ? Answer::Yes
             : Answer::No;
}

void TUiSeam::Inform(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
}

void TUiSeam::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}

QString TUiSeam::OpenFileName(QWidget* parent, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), QString(), QtFileFilter(filter));
}

QString TUiSeam::SaveFileName(QWidget* parent, const QString& filter, int* selected_filter) {
  const QString qt_filter = QtFileFilter(filter);
  QString chosen;
  const QString name = QFileDialog::getSaveFileName(parent, QString(), QString(), qt_filter, &chosen);
  if (selected_filter) *selected_filter = name.isEmpty() ? -1 : static_cast<int>(qt_filter.split(";;").indexOf(chosen));
  return name;
}

bool TUiSeam::ChooseFont(QWidget* parent, QFont& font) {
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, font, parent);
  if (ok) font = chosen;
  return ok;
}

bool TUiSeam::AskText(QWidget* parent, const QString& title, const QString& label, QString& text) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
  if (ok) text = answer;
  return ok;
}

void TUiSeam::SetClipboardText(const QString& text) { QApplication::clipboard()->setText(text); }

QString TUiSeam::ClipboardText() { return QApplication::clipboard()->text(); }

void TUiSeam::OpenUrl(const QString& url) { QDesktopServices::openUrl(QUrl(url)); }
