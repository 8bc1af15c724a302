// A desktop seam that answers for the person: it records what windows and dialogs say and gives the
// answers and file names a test prepared.
#pragma once

#include <QApplication>
#include <QProgressDialog>
#include <QStringList>
#include <deque>

#include "UiSeam.h"

class FakeUi : public TUiSeam {
 public:
  QStringList messages;  // "info: ...", "error: ...", "ask: ..."
  std::deque<Answer> answers;
  // Shared by open and save dialogs, taken front first.
  std::deque<QString> files;
  // Filter indices handed out by save dialogs, one per call that asks for one.
  std::deque<int> filters;
  // Shared by AskText and AskTablePath, so their answers must be queued in call order.
  std::deque<QString> texts;
  QString clipboard;
  QStringList urls;

  Answer Ask(QWidget*, const QString& text) override {
    messages << "ask: " + text;
    // With no queued answer every question gets No.
    if (answers.empty()) return Answer::No;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  // A message that a progress window still stands over is marked so.
  void Inform(QWidget*, const QString& text) override {
    bool under_progress = false;
    for (QWidget* w : QApplication::topLevelWidgets()) under_progress |= qobject_cast<QProgressDialog*>(w) != nullptr;
    messages << (under_progress ? "info under a progress window: " : "info: ") + text;
  }
  void ShowError(QWidget*, const QString& text) override { messages << "error: " + text; }
  QString OpenFileName(QWidget*, const QString&) override { return Next(files); }
  QString SaveFileName(QWidget*, const QString&, int* selected) override {
    // A filter is taken from the queue only when the caller asks for one; with none left it
    // reports -1.
    if (selected) {
      *selected = filters.empty() ? -1 : filters.front();
      if (!filters.empty()) filters.pop_front();
    }
    return Next(files);
  }
  // Always declines, so the caller's font is left unchanged.
  bool ChooseFont(QWidget*, QFont&) override { return false; }
  bool AskText(QWidget*, const QString&, const QString&, QString& text) override {
    // With the queue empty, false is returned and the caller's text stays untouched.
    if (texts.empty()) return false;
    text = Next(texts);
    return true;
  }
  bool AskTablePath(QWidget*, const QString& title, QString& path) override {
    messages << "path: " + title;
    if (texts.empty()) return false;
    path = Next(texts);
    return true;
  }
  void SetClipboardText(const QString& text) override { clipboard = text; }
  QString ClipboardText() override { return clipboard; }
  void OpenUrl(const QString& url) override { urls << url; }

  // Empty when nothing has been recorded yet.
  QString Last() const { return messages.isEmpty() ? QString() : messages.back(); }

 private:
  // Empty string when the queue is used up.
  static QString Next(std::deque<QString>& q) {
    if (q.empty()) return {};
    QString s = q.front();
    q.pop_front();
    return s;
  }
};
