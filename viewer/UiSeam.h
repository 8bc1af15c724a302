// Everything the viewer asks of the desktop outside its own windows: message boxes, file and
// font dialogs, the clipboard and the browser. The windows call these and nothing else, so a
// test can answer them instead of a person.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QWidget;

// The program's name as its windows and message boxes show it.
inline constexpr const char* kProgramTitle = "Lumbra";

class TUiSeam {
 public:
  virtual ~TUiSeam() = default;

  enum class Answer { Yes, No, Ok, Cancel };

  // A question with Yes and No.
  virtual Answer Ask(QWidget* parent, const QString& text);
  virtual void Inform(QWidget* parent, const QString& text);
  virtual void ShowError(QWidget* parent, const QString& text);
  // A file to open or to save; empty when the user cancels. `filter` is a list of
  // "Name|*.EXT" pairs joined with "|"; *selected_filter gets the index of the chosen pair
  // (-1 when none was chosen).
  virtual QString OpenFileName(QWidget* parent, const QString& filter);
  virtual QString SaveFileName(QWidget* parent, const QString& filter, int* selected_filter = nullptr);
  virtual bool ChooseFont(QWidget* parent, QFont& font);
  // A line of text (a path, a name); false when the user cancels.
  virtual bool AskText(QWidget* parent, const QString& title, const QString& label, QString& text);
  // A table's path, typed or found with a Browse button; false when the user cancels.
  virtual bool AskTablePath(QWidget* parent, const QString& title, QString& path);
  virtual void SetClipboardText(const QString& text);
  virtual QString ClipboardText();
  virtual void OpenUrl(const QString& url);
};

// The seam in use: the desktop's own unless a test installed another.
TUiSeam& Ui();
void SetUi(TUiSeam* seam);

// "DBF Files|*.DBF|All Files|*.*" -> "DBF Files (*.DBF *.dbf);;All Files (*.*)": the same
// filter in Qt's notation, with lower-case patterns added since Linux names are case-exact.
QString QtFileFilter(const QString& filter);
