// The question box: buttons, captions from the language, results, Escape, the check box bound
// to a setting, Ctrl+C; silent runs and tests that answer instead of a person; the notices of
// the visible start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Language.h"
#include "PromptFrm.h"
#include "ScratchDir.h"
#include "StartNotices.h"
#include "VandSettings.h"
#include "WaitUntil.h"

namespace {

// Lists each push button as "objectName:caption" in child order, such as "Yes:Ja", so one
// comparison checks which buttons exist, their order and their captions.
QStringList ButtonNames(const TPromptFrm& box) {
  QStringList names;
  for (const QPushButton* b : box.findChildren<QPushButton*>()) names << b->objectName() + ":" + b->text();
  return names;
}

// A fixed text with no check box and an unchecked state; only the buttons, icon and help topic
// vary.
TPromptRequest Request(int buttons, int icon = miQuestion, const char* topic = "") {
  return TPromptRequest{"Export the table?", buttons, icon, topic, 0, false};
}

TEST(PromptFrm, ButtonsCaptionsAndResults) {
  const struct {
    int buttons;
    QStringList names;
    int close_result;
  } cases[] = {
      {mbOKCancel, {"OK:OK", "Cancel:Cancel"}, mrCancel},
      {mbYesNoCancel, {"Yes:Yes", "No:No", "Cancel:Cancel"}, mrCancel},
      {mbYesNo, {"Yes:Yes", "No:No"}, mrNo},
      {0, {"OK:OK"}, mrOk},
      {2, {"OK:OK"}, mrOk},
  };
  // Maps each button's object name to the result a click on it must give.
  const std::map<QString, int> results = {{"OK", mrOk}, {"Cancel", mrCancel}, {"Yes", mrYes}, {"No", mrNo}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buttons);
    {
      // A box that is built but never shown: these checks need no event loop.
      TPromptFrm box(Request(c.buttons));
      EXPECT_EQ(ButtonNames(box), c.names);
      EXPECT_EQ(box.windowTitle(), "Vandrel");
      EXPECT_EQ(box.findChild<QLabel*>("Text")->text(), "Export the table?");
      // An empty help topic gives no Help button, and check id 0 gives no check box.
      EXPECT_EQ(box.findChild<QPushButton*>("Help"), nullptr);
      EXPECT_EQ(box.findChild<QCheckBox*>("Check"), nullptr);
    }
    for (const QString& name : c.names) {
      // A fresh box for each button, because a click answers and closes the box.
      TPromptFrm box(Request(c.buttons));
      box.show();
      // The part before ':' is the object name, such as "Cancel" from "Cancel:Cancel".
      box.findChild<QPushButton*>(name.section(':', 0, 0))->click();
      EXPECT_EQ(box.Result(), results.at(name.section(':', 0, 0)));
    }
    TPromptFrm box(Request(c.buttons));
    box.show();
    // Escape answers the close result of the buttons; 2 is no known buttons value, so that box has
    // a single OK and answers mrOk.
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_EQ(box.Result(), c.close_result);
  }
}

TEST(PromptFrm, IconsHelpAndCopy) {
  for (const int icon : {miError, miQuestion, miWarning, miInformation}) {
    TPromptFrm box(Request(0, icon));
    EXPECT_NE(box.findChild<QLabel*>("Icon"), nullptr) << icon;
  }
  // Icon 0 is none of the four icons, so no icon label is made.
  TPromptFrm plain(Request(0, 0));
  EXPECT_EQ(plain.findChild<QLabel*>("Icon"), nullptr);

  TPromptFrm help(Request(mbYesNo, miQuestion, "action-file"));
  ASSERT_NE(help.findChild<QPushButton*>("Help"), nullptr);
  EXPECT_EQ(help.findChild<QPushButton*>("Help")->text(), "Help");
  // A topic of spaces counts as no topic: no Help button.
  TPromptFrm blank_topic(Request(mbYesNo, miQuestion, "   "));
  EXPECT_EQ(blank_topic.findChild<QPushButton*>("Help"), nullptr);

  // Cleared first, so the text found afterwards can only come from Ctrl+C.
  QGuiApplication::clipboard()->clear();
  TPromptFrm box(Request(mbYesNo));
  box.show();
  QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Export the table?");
  EXPECT_EQ(box.Result(), 0);  // copying answers nothing
}

TEST(PromptFrm, CaptionsComeFromTheLanguage) {
  ScratchDir dir;
  // Only these four messages are translated; every other caption stays English.
  std::ofstream(dir / "german.lng") << "620=Ja\n621=Nein\n601=Abbrechen\n193=Nicht mehr fragen\n";
  ASSERT_TRUE(LoadLanguage(2, false, {dir.path()}).loaded);
  // Check id 11 makes the box carry the check box.
  TPromptFrm box(TPromptRequest{"?", mbYesNoCancel, miQuestion, "", 11, false});
  EXPECT_EQ(ButtonNames(box), (QStringList{"Yes:Ja", "No:Nein", "Cancel:Abbrechen"}));
  // Message 14 is not in the file: English.
  EXPECT_EQ(box.findChild<QCheckBox*>("Check")->text(), "Nicht mehr fragen (you can change this in the options)");
  // Unloaded so the later tests see English captions again.
  UnloadLanguage();
}

TEST(PromptFrm, CheckBoxIsBoundToItsSetting) {
  TVandSettings settings;
  // Binds the check boxes to this local settings object; it is unbound at the end of the test.
  SetPromptSettings(&settings);
  // The real box: it starts checked when the setting is false, and the setting becomes the
  // opposite of the box.
  settings.AskUseCORExportMode = false;
  // Runs once MessageDlg's modal loop has started: it finds the visible box, unchecks it and
  // clicks Yes, so the setting becomes true, the opposite of the box.
  QTimer::singleShot(0, [] {
    TPromptFrm* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<TPromptFrm*>(w); p && p->isVisible()) box = p;
    ASSERT_NE(box, nullptr);
    QCheckBox* check = box->findChild<QCheckBox*>("Check");
    EXPECT_TRUE(check->isChecked());
    check->setChecked(false);
    box->findChild<QPushButton*>("Yes")->click();
  });
  EXPECT_EQ(MessageDlg("Replace the table?", mbYesNo, miQuestion, "", 21), mrYes);
  EXPECT_TRUE(settings.AskUseCORExportMode);

  // Through the seam.
  int asked = 0;
  // The answerer sees check id 11 unchecked and checks it, so AskCreateSchema becomes false while
  // AskUseCORExportMode keeps the true set above.
  SetPromptAnswerer([&](TPromptRequest& r) {
    ++asked;
    EXPECT_EQ(r.check_id, 11);
    EXPECT_FALSE(r.checked);
    r.checked = true;
    return mrNo;
  });
  EXPECT_EQ(MessageDlg("Create a schema?", mbYesNo, miQuestion, "creating-schema", 11), mrNo);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(settings.AskCreateSchema);
  EXPECT_TRUE(settings.AskUseCORExportMode);
  // An empty function brings the real box back for the later tests.
  SetPromptAnswerer({});
  SetPromptSettings(nullptr);
}

TEST(PromptFrm, SilentRunsShowNoBox) {
  // Silent mode wins over the answerer: the answerer is never called and no box is created.
  SetSilentPrompts(true);
  bool asked = false;
  SetPromptAnswerer([&](TPromptRequest&) {
    asked = true;
    return mrYes;
  });
  // Counting top-level widgets before and after shows that no box was made.
  const int before = QApplication::topLevelWidgets().size();
  EXPECT_EQ(MessageDlg("?", mbYesNoCancel, miQuestion), mrCancel);
  EXPECT_EQ(MessageDlg("?", mbOKCancel, miQuestion), mrCancel);
  EXPECT_EQ(MessageDlg("?", mbYesNo, miQuestion), mrNo);
  EXPECT_EQ(MessageDlg("!", 0, miError), mrOk);
  EXPECT_FALSE(asked);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
  SetSilentPrompts(false);
  SetPromptAnswerer({});
}

// The whole file as bytes; empty when the file does not exist.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StartNotices, BoxesWithoutArgumentsAndHelpOnTheFirstRun) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "help");
  std::ofstream(dir / "help/index.htm") << "<p>start</p>";
  // A fake opener that appends its arguments to "opened"; placed first on PATH, it shows which
  // page would open without starting a browser.
  std::ofstream(dir / "bin/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (dir / "opened") + "'\n";
  ::chmod((dir / "bin/xdg-open").c_str(), 0755);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(dir / "bin") + ":" + path);

  QStringList shown;
  // Records the icon and text of each box instead of showing it.
  SetPromptAnswerer([&](TPromptRequest& r) {
    shown << QString::number(r.icon) + ": " + r.text;
    return mrOk;
  });
  TStartUp start;
  start.run = 1;
  start.warnings = {"settings damaged"};
  start.language_error = "File does not exist:\r\npolish.lng";
  ShowStartNotices(start, {dir / "help"});
  // The warning (48) comes before the language error (16), and a box keeps the text's CR LF.
  EXPECT_EQ(shown, (QStringList{"48: settings damaged", "16: File does not exist:\r\npolish.lng"}));
  // Polled, because the opener runs as a separate process and writes the file later.
  EXPECT_TRUE(WaitUntil([&] { return ReadBytes(dir / "opened") == (dir / "help/index.htm") + "\n"; }));

  // With arguments (a batch run) nothing stands in the way and no help opens.
  shown.clear();
  std::filesystem::remove(dir / "opened");
  // With arguments the notices go to the error output, so the answerer is never asked.
  start.has_arguments = true;
  ShowStartNotices(start, {dir / "help"});
  EXPECT_TRUE(shown.isEmpty());
  // Later runs open no help either.
  start.has_arguments = false;
  start.run = 2;
  start.warnings.clear();
  start.language_error.clear();
  ShowStartNotices(start, {dir / "help"});
  EXPECT_TRUE(shown.isEmpty());
  // Gives a wrongly started opener time to write before the file is checked.
  QTest::qWait(200);
  EXPECT_FALSE(std::filesystem::exists(dir / "opened"));

  // No help pages: a box says which page is missing.
  start.run = 1;
  // A help folder that does not exist makes the first run show one error box.
  ShowStartNotices(start, {dir / "nowhere"});
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].startsWith("16: The help page cannot be opened:")) << shown[0].toStdString();
  // Restores PATH so the fake opener leaves no trace for later tests.
  qputenv("PATH", path);
  SetPromptAnswerer({});
}

}  // namespace

int main(int argc, char** argv) {
  // Listing the cases needs no screen either.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The application exists before any test, because boxes and the clipboard need it.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
