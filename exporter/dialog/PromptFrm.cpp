/*
 * Shows modal prompts and returns the button answer as an mr code. The settings, a silent flag, an
 * optional answerer and the help folders are kept in one process-wide state, which the Set
 * functions fill in. MessageDlg writes to stderr and returns the close result when prompts are
 * silent or no widget application exists. Otherwise it asks the answerer, or builds a TPromptFrm
 * and runs it modally. A check id may be bound to a settings flag: the box shows as checked when
 * the flag is false, and the answer is written back inverted. Closing the dialog without a button
 * goes through reject and gives the same close result.
 */
#include "PromptFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <vector>

#include "Language.h"
#include "StartUp.h"
#include "VandSettings.h"

namespace {

struct TPromptState {
  TPromptAnswerer answerer;
  bool silent = false;
  TVandSettings* settings = nullptr;
  std::vector<std::string> help_folders;
};
// A function-local static, so the state is created on first use and shared by every prompt.
TPromptState& State() {
  static TPromptState state;
  return state;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

bool HasCancel(int buttons) { return buttons == mbOKCancel || buttons == mbYesNoCancel; }

// What closing the box answers (see the header).
int CloseResult(int buttons) {
  if (HasCancel(buttons)) return mrCancel;
  return buttons == mbYesNo ? mrNo : mrOk;
}

// Only ids 11 and 21 are bound to a settings flag. Any other id, or settings that were never set,
// gives null. The box is still shown then, but its checked state is not stored.
bool* BoundSetting(int check_id) {
  TVandSettings* s = State().settings;
  if (!s) return nullptr;
  if (check_id == 11) return &s->AskCreateSchema;
  if (check_id == 21) return &s->AskUseCORExportMode;
  return nullptr;
}

}  // namespace

void SetPromptAnswerer(TPromptAnswerer answerer) { State().answerer = std::move(answerer); }
void SetSilentPrompts(bool silent) { State().silent = silent; }
void SetPromptSettings(TVandSettings* settings) { State().settings = settings; }
void SetPromptHelpFolders(std::vector<std::string> folders) { State().help_folders = std::move(folders); }

int MessageDlg(const std::string& text, int buttons, int icon, const std::string& help_topic, int check_id) {
  TPromptRequest request{Q(text), buttons, icon, Q(help_topic), check_id, false};
  bool* bound = check_id > 0 ? BoundSetting(check_id) : nullptr;
  // The box starts checked when the question is not to be asked.
  if (bound) request.checked = !*bound;

  int result = 0;
  // The silent path returns before the write-back below, so a bound flag is left unchanged. An
  // application that is only a QCoreApplication counts as silent here.
  if (State().silent || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "vandrex: %s\n", text.c_str());
    return CloseResult(buttons);
  }
  // When an answerer is set, no dialog is built. The checked flag written back is whatever
  // `request` holds after the call.
  if (State().answerer) {
    result = State().answerer(request);
  } else {
    // The owner may stay null when no window is active.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    TPromptFrm box(request, owner);
    box.exec();
    result = box.Result();
    request.checked = box.Checked();
  }
  // The flag is inverted back: a checked box stores false.
  if (bound) *bound = !request.checked;
  return result;
}

TPromptFrm::TPromptFrm(const TPromptRequest& request, QWidget* parent)
    : QDialog(parent), request_(request), close_result_(CloseResult(request.buttons)) {
  setWindowTitle(kProductName);
  auto* outer = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  outer->addLayout(body);

  // SP_CustomBase marks "no icon", so an icon value not listed below shows no icon label.
  QStyle::StandardPixmap pixmap = QStyle::SP_CustomBase;
  switch (request.icon) {
    case miError: pixmap = QStyle::SP_MessageBoxCritical; break;
    case miQuestion: pixmap = QStyle::SP_MessageBoxQuestion; break;
    case miWarning: pixmap = QStyle::SP_MessageBoxWarning; break;
    case miInformation: pixmap = QStyle::SP_MessageBoxInformation; break;
    default: break;
  }
  if (pixmap != QStyle::SP_CustomBase) {
    auto* icon = new QLabel(this);
    icon->setObjectName("Icon");
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(pixmap, nullptr, this).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    body->addWidget(icon);
  }
  auto* label = new QLabel(request.text, this);
  label->setObjectName("Text");
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Limits the label to the screen width minus 120 so long text wraps. For example, a
  // 1920-pixel-wide available area allows 1800.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    label->setMaximumWidth(screen->availableGeometry().width() - 120);
  body->addWidget(label, 1);

  // Without a check id no box is created, and Checked() reports false.
  if (request.check_id > 0) {
    check_ = new QCheckBox(Q(Msg(193)) + " (" + Q(Msg(14)) + ")", this);
    check_->setObjectName("Check");
    check_->setChecked(request.checked);
    outer->addWidget(check_);
  }

  auto* row = new QHBoxLayout;
  outer->addLayout(row);
  auto* copy = new QToolButton(this);
  copy->setObjectName("Copy");
  copy->setText("⧉");
  copy->setToolTip(Q(Msg(606)));
  connect(copy, &QToolButton::clicked, this, &TPromptFrm::CopyText);
  row->addWidget(copy);
  if (!request.help_topic.trimmed().isEmpty()) {
    auto* help = new QPushButton(Q(Msg(602)), this);
    help->setObjectName("Help");
    connect(help, &QPushButton::clicked, this, &TPromptFrm::ShowHelp);
    row->addWidget(help);
  }
  row->addStretch(1);
  // Each button answers with its own mr code. The default button is the one that Enter presses.
  auto add = [&](const QString& caption, const char* name, int result, bool is_default) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    b->setDefault(is_default);
    connect(b, &QPushButton::clicked, this, [this, result] { Answer(result); });
    row->addWidget(b);
  };
  switch (request.buttons) {
    case mbOKCancel:
      add("OK", "OK", mrOk, true);
      add(Q(Msg(601)), "Cancel", mrCancel, false);
      break;
    case mbYesNoCancel:
      add(Q(Msg(620)), "Yes", mrYes, true);
      add(Q(Msg(621)), "No", mrNo, false);
      add(Q(Msg(601)), "Cancel", mrCancel, false);
      break;
    case mbYesNo:
      add(Q(Msg(620)), "Yes", mrYes, true);
      add(Q(Msg(621)), "No", mrNo, false);
      break;
    default:
      add("OK", "OK", mrOk, true);
      row->addStretch(1);  // a lone OK stands in the middle
      break;
  }
  // Kept on top, then raised and activated, so the prompt is not hidden behind other windows.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  raise();
  activateWindow();
}

bool TPromptFrm::Checked() const { return check_ && check_->isChecked(); }

// Stores the answer for Result() and ends exec() with the same code.
void TPromptFrm::Answer(int result) {
  result_ = result;
  done(result);
}

// Escape and the window's close button come here, so closing a Yes/No box answers mrNo.
void TPromptFrm::reject() { Answer(close_result_); }

void TPromptFrm::CopyText() { QGuiApplication::clipboard()->setText(request_.text); }

// If the help page cannot be opened, a nested OK-only error box shows the reason, with no check
// box.
void TPromptFrm::ShowHelp() {
  std::string error;
  if (!OpenHelpPage(request_.help_topic.trimmed().toStdString(), State().help_folders, error)) {
    TPromptFrm box(TPromptRequest{Q(error), mbOK, miError, {}, 0, false}, this);
    box.exec();
  }
}

// The copy shortcut copies the prompt text. F1 opens help only when the topic is not blank. Every
// other key, Escape included, gets the dialog's normal handling.
void TPromptFrm::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopyText();
    return;
  }
  if (event->key() == Qt::Key_F1 && !request_.help_topic.trimmed().isEmpty()) {
    ShowHelp();
    return;
  }
  QDialog::keyPressEvent(event);
}
