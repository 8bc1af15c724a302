// The export tool's own message box, used for every question and error message: its caption is
// the product name, its button captions come from the language in use, Ctrl+C or the copy
// button puts the text on the clipboard, and it can carry a "do not ask again" check box bound
// to a setting.
//
// Buttons: 1 OK and Cancel; 3 Yes, No and Cancel; 4 Yes and No; any other a single OK that also
// answers Escape. Icons: 16 error, 32 question, 48 exclamation, 64 information, any other none.
// Results: 1 OK, 2 Cancel, 6 Yes, 7 No. Closing the box (Escape, the title bar) answers Cancel
// when the box has a Cancel button, else No, and OK for a box with OK alone.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

struct TVandSettings;
class QCheckBox;

enum : int { mbOKCancel = 1, mbYesNoCancel = 3, mbYesNo = 4, mbOK = 0 };
enum : int { miError = 16, miQuestion = 32, miWarning = 48, miInformation = 64 };
enum : int { mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// What a box asks, as a test's answerer sees it. `checked` is the check box's state: the answerer
// may change it.
struct TPromptRequest {
  QString text;
  int buttons = mbOK;
  int icon = 0;
  QString help_topic;
  int check_id = 0;
  bool checked = false;
};
using TPromptAnswerer = std::function<int(TPromptRequest&)>;

// Tests answer the boxes instead of a person; an empty function restores the real box.
void SetPromptAnswerer(TPromptAnswerer answerer);
// A silent run never shows a box: the text goes to the error output and the box answers
// Cancel, No or OK (the first of them it has).
void SetSilentPrompts(bool silent);
// The settings the check boxes are bound to (CheckID 11 "AskCreateSchema", 21
// "AskUseCORExportMode"); none bound when null.
void SetPromptSettings(TVandSettings* settings);
// Where help pages are found (for the Help button).
void SetPromptHelpFolders(std::vector<std::string> folders);

// Shows the box (modal) and gives its result.
int MessageDlg(const std::string& text, int buttons, int icon, const std::string& help_topic = {}, int check_id = 0);

// The box itself.
class TPromptFrm : public QDialog {
  Q_OBJECT
 public:
  TPromptFrm(const TPromptRequest& request, QWidget* parent = nullptr);
  bool Checked() const;
  int Result() const { return result_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  void Answer(int result);
  void CopyText();
  void ShowHelp();

  TPromptRequest request_;
  QCheckBox* check_ = nullptr;
  int result_ = 0;
  int close_result_ = mrNo;
};
