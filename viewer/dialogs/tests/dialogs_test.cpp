// The viewer's dialogs driven as a person would, on the offscreen platform, with the desktop
// seam answering; what they write is read back by the engine and by independent readers.
#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include "DataAware.h"
#include "DbfGrid.h"
#include "FakeUi.h"
#include "LumbraDialogs.h"
#include "MainWindow.h"
#include "TestTables.h"

namespace {

// Converts an engine string to a QString so that engine values can be compared with the dialogs'
// texts.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The field letters, sizes and decimals of a table as the engine reads them.
QString Structure(const QString& path) {
  // Uses a fresh engine table of its own rather than the window's, so the structure is read from
  // what is on disk after a dialog has rewritten the file.
  TDbfTable t;
  t.SetTableName(path.toStdString());
  t.Open();
  QStringList out;
  // Each field becomes "NAME LETTER SIZE DECIMALS" and the fields are joined with ", ", e.g. "NAME
  // C 10 0, CITY C 12 0" for the first two fields of the sample table.
  for (const TDbfFieldDef& d : t.NativeFieldDefs())
    out << QString("%1 %2 %3 %4").arg(Q(d.FieldName())).arg(QChar(d.NativeFieldType())).arg(d.Size()).arg(d.Precision());
  return out.join(", ");
}

// Collects the physical record numbers in the order the table currently shows them, so that with
// an index set it is the key order that the Perl walk is compared against.
std::vector<std::int64_t> BrowseOrder(TDbfTable& t) {
  std::vector<std::int64_t> out;
  // The callback returns true after each record so that the walk goes on to the end instead of
  // stopping at the first one.
  t.ForEachShownRecord([&](std::int64_t n) {
    out.push_back(n);
    return true;
  });
  return out;
}

// Picks an entry by its text and emits activated itself, because setCurrentIndex alone does not
// emit activated, and the dialogs react to activated (for example by filling or disabling the size
// box). A missing text gives index -1, which clears the selection.
void ChooseType(QComboBox* box, const QString& text) {
  const int i = box->findText(text);
  box->setCurrentIndex(i);
  emit box->activated(i);
}

}  // namespace

// Each private slot is one test; Qt Test runs init before and cleanup after each one, so every
// test starts with a new window, a new desktop seam and no modal steps left over from another
// test.
class DialogsTest : public QObject {
  Q_OBJECT

  FakeUi* ui_ = nullptr;
  // Owns the main window; the dialogs object is handed to it, so destroying the window also
  // destroys the dialogs.
  std::unique_ptr<TForm1> window_;
  // Non-owning view of the dialogs object the window holds, kept so that tests can reach
  // individual dialogs directly.
  TLumbraDialogs* dialogs_ = nullptr;
  // The steps a test runs in place of a person when a dialog is shown modally; when empty, modal
  // dialogs return at once with result 0.
  std::function<void(QDialog&)> modal_;

  TForm1& W() { return *window_; }

 private slots:
  // The fake seam is installed before the window is built so that anything the window asks of the
  // desktop during construction already goes to the fake.
  void init() {
    ui_ = new FakeUi;
    // From here on, file choices, yes/no answers, messages, clipboard and opened links all pass
    // through ui_, whose queues the tests fill and whose message list they read.
    SetUi(ui_);
    window_ = std::make_unique<TForm1>();
    auto d = std::make_unique<TLumbraDialogs>();
    dialogs_ = d.get();
    // Modal dialogs run the test's steps instead of waiting for a person.
    dialogs_->RunModal = [this](QDialog& dialog) {
      if (modal_) modal_(dialog);
      return 0;
    };
    // RunModal is set before the dialogs move into the window, while the raw pointer is still
    // known to point at them.
    window_->SetDialogs(std::move(d));
    // Cleared so that a test with no modal steps just sees modal dialogs return immediately.
    modal_ = nullptr;
  }
  void cleanup() {
    // The window goes first, while the seam is still installed, so anything it does on destruction
    // still reaches a live fake; only then is the seam removed and freed.
    window_.reset();
    SetUi(nullptr);
    delete ui_;
  }

  // ---- New Table

  void NewTableEntryRowAndList() {
    // New builds or reuses the New Table dialog for this window without showing it modally, so the
    // test drives its widgets directly.
    TfrmNew* d = dialogs_->New(W());
    QCOMPARE(d->windowTitle(), QString("New Table"));
    QCOMPARE(d->table_type->currentText(), QString("xBaseVII"));
    // The number of field types depends on the chosen table type; the xBaseVII default lists
    // seven, the second table type six.
    QCOMPARE(d->field_type->count(), 7);
    d->table_type->setCurrentIndex(1);
    QCOMPARE(d->field_type->count(), 6);
    QCOMPARE(d->precision->text(), QString("0"));
    // Choosing a type fills in its default size: Text gives 50 and leaves the size editable, Date
    // gives 0 and locks it.
    ChooseType(d->field_type, "Text");
    QCOMPARE(d->size->text(), QString("50"));
    QVERIFY(d->size->isEnabled());
    ChooseType(d->field_type, "Date");
    QCOMPARE(d->size->text(), QString("0"));
    QVERIFY(!d->size->isEnabled());
    // keyClicks types the name as a person would, so the same editing signals fire as in real use.
    QTest::keyClicks(d->field_name, "FIRST");
    d->required->setChecked(true);
    // Adding a row clears the entry row and resets it (name empty, size enabled again, Required
    // unchecked) for the next field.
    QTest::mouseClick(d->add_button, Qt::LeftButton);
    QCOMPARE(d->fields->topLevelItemCount(), 1);
    QCOMPARE(d->fields->topLevelItem(0)->text(1), QString("Date"));
    QVERIFY(d->field_name->text().isEmpty());
    QVERIFY(d->size->isEnabled());
    QVERIFY(!d->required->isChecked());
    for (const char* n : {"SECOND", "THIRD"}) {
      QTest::keyClicks(d->field_name, n);
      ChooseType(d->field_type, "Text");
      // AddFieldRow is the same step as the Add button, called directly for the following rows.
      d->AddFieldRow();
    }
    // Move Up on the first of three rows makes it the third.
    d->fields->setCurrentItem(d->fields->topLevelItem(0));
    d->fields->findChild<QAction*>("actMoveUp")->trigger();
    QCOMPARE(d->fields->topLevelItem(2)->text(0), QString("FIRST"));
    QCOMPARE(d->fields->currentItem()->text(0), QString("FIRST"));
    // Move Up on the row now at index 2 takes it to index 1; the current item stays on the moved
    // row, so the next action applies to it.
    d->MoveUp();
    QCOMPARE(d->fields->topLevelItem(1)->text(0), QString("FIRST"));
    // Remove Row deletes the current row, leaving two of the three.
    d->fields->findChild<QAction*>("actRemoveRow")->trigger();
    QCOMPARE(d->fields->topLevelItemCount(), 2);
  }

  // One data row per table type index: 0, 1 and 3 of the type box. The expected text is dbfread's
  // field list, one "NAME TYPE LENGTH DECIMALS" line per field.
  void NewTableAtEachLevelReadByDbfread_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected");
    // At xBaseIII the Float choice is stored as N(18,2); the other two levels store it as F.
    QTest::newRow("xBaseIII") << 0 << "NAME C 20 0\nBORN D 8 0\nOK L 1 0\nQTY N 9 0\nPRICE N 18 2\nNOTE M 10 0\n";
    QTest::newRow("xBaseIV") << 1 << "NAME C 20 0\nBORN D 8 0\nOK L 1 0\nQTY N 9 0\nPRICE F 18 2\nNOTE M 10 0\n";
    // FoxPro keeps memo references in four bytes.
    QTest::newRow("xFoxPro") << 3 << "NAME C 20 0\nBORN D 8 0\nOK L 1 0\nQTY N 9 0\nPRICE F 18 2\nNOTE M 4 0\n";
  }
  // Runs the whole path from the Table menu: the dialog is shown modally, the steps below fill it
  // and press Create, and the window then opens the new table in a tab.
  void NewTableAtEachLevelReadByDbfread() {
    QFETCH(int, type);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("made.dbf");
    // Captured by reference, so type, dir and this test's QVERIFY/QCOMPARE apply inside the
    // dialog's run; a failure there returns from the lambda only, and the checks after the trigger
    // still run.
    modal_ = [&](QDialog& dialog) {
      auto* d = qobject_cast<TfrmNew*>(&dialog);
      QVERIFY(d);
      d->table_type->setCurrentIndex(type);
      const std::vector<std::tuple<QString, QString, QString>> rows = {
          {"name", "Text", "20"}, {"born", "Date", ""}, {"ok", "Boolean", ""},
          {"qty", "Integer", ""}, {"price", "Float", ""}, {"note", "Memo", ""}};
      for (const auto& [n, t, s] : rows) {
        d->field_name->setText(n);
        ChooseType(d->field_type, t);
        if (!s.isEmpty()) d->size->setText(s);
        d->precision->setText(t == "Float" ? "2" : "0");
        d->AddFieldRow();
      }
      // The file dialog answers with a name that has no extension; the tab text and the dbfread
      // read prove that ".dbf" was added.
      ui_->files.push_back(dir.filePath("made"));  // the extension is added
      QTest::mouseClick(d->create_button, Qt::LeftButton);
      QCOMPARE(d->result(), int(QDialog::Accepted));
      QCOMPARE(d->fields->topLevelItemCount(), 0);
    };
    // Triggering the action is what shows the dialog; modal_ runs during this call, before the
    // checks below.
    W().Action("actNewTable")->trigger();
    QCOMPARE(W().Tabs()->count(), 1);
    QCOMPARE(W().Tabs()->tabText(0), QString("made.dbf"));
    QVERIFY(W().Dbf1().Active());
    // Type indexes 0, 1 and 3 map to engine levels 3, 4 and 25.
    QCOMPARE(W().Dbf1().TableLevel(), type == 0 ? 3 : type == 1 ? 4 : 25);
    // A new table has no records, so dbfread's output ends with "records 0" and no value lines.
    QCOMPARE(DbfreadView(path), expected + "records 0\n");
  }

  // Compares the two ways to reach New Table: from the File menu the field list is kept and the
  // file is opened without a tab; from the Table menu the list is cleared before the dialog is
  // shown.
  void NewTableFileMenuAddsNoTabAndCancelMakesNothing() {
    QTemporaryDir dir;
    TfrmNew* d = dialogs_->New(W());
    d->field_name->setText("KEPT");
    ChooseType(d->field_type, "Text");
    d->AddFieldRow();
    // The File menu keeps the list; a cancelled file dialog makes nothing.
    modal_ = [&](QDialog&) { QCOMPARE(d->CreateTable(), QString()); };
    W().Action("actNewTableFile")->trigger();
    QCOMPARE(d->fields->topLevelItemCount(), 1);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 0);
    // A file chosen from the File menu is opened without a tab.
    modal_ = [&](QDialog&) {
      ui_->files.push_back(dir.filePath("plain.dbf"));
      QVERIFY(!d->CreateTable().isEmpty());
    };
    // This time the queued name is used; the result is a table opened in the window with zero
    // tabs.
    W().Action("actNewTableFile")->trigger();
    QCOMPARE(W().Tabs()->count(), 0);
    QVERIFY(W().Dbf1().Active());
    QCOMPARE(Structure(dir.filePath("plain.dbf")), QString("KEPT C 50 0"));
    // The Table menu clears the list first.
    modal_ = [&](QDialog&) { QCOMPARE(d->fields->topLevelItemCount(), 0); };
    // The step only checks that the list was emptied before the dialog ran; the KEPT row from
    // above is gone.
    W().Action("actNewTable")->trigger();
  }

  // Checks the overwrite question on an existing table: No leaves the file byte for byte and its
  // .dbt memo in place; Yes replaces it.
  void NewTableAsksBeforeReplacingAndKeepsTheOldOneOnNo() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "old.dbf");
    const QByteArray before = ReadFile(path);
    TfrmNew* d = dialogs_->New(W());
    d->table_type->setCurrentIndex(1);
    d->field_name->setText("ONLY");
    ChooseType(d->field_type, "Date");
    d->AddFieldRow();
    ui_->files.push_back(path);
    // Each CreateTable takes one file name and, since the file exists, one answer from the queues.
    ui_->answers.push_back(TUiSeam::Answer::No);
    QCOMPARE(d->CreateTable(), QString());
    QVERIFY(ui_->Last().startsWith("ask: The file"));
    QCOMPARE(ReadFile(path), before);
    QVERIFY(QFileInfo::exists(dir.filePath("old.dbt")));
    // The same path and a Yes: the table is now replaced and CreateTable returns the path.
    ui_->files.push_back(path);
    ui_->answers.push_back(TUiSeam::Answer::Yes);
    QCOMPARE(d->CreateTable(), path);
    QCOMPARE(Structure(path), QString("ONLY D 8 0"));
    // The old table's memo went with it; nothing of the work folder is left behind.
    QVERIFY(!QFileInfo::exists(dir.filePath("old.dbt")));
    // The listing includes hidden entries, so any working file or folder left beside the table
    // would make this fail; only the new table remains.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"old.dbf"});
  }

  // Two refusals: an empty field list, and a path whose folder does not exist. In both cases an
  // error is shown and nothing is created.
  void NewTableWithoutFieldsIsRefused() {
    QTemporaryDir dir;
    TfrmNew* d = dialogs_->New(W());
    // ClearFields empties the list so CreateTable has no fields to write, even though a file name
    // is queued.
    d->ClearFields();
    ui_->files.push_back(dir.filePath("none.dbf"));
    QCOMPARE(d->CreateTable(), QString());
    QVERIFY(ui_->Last().startsWith("error: "));
    QVERIFY(!QFileInfo::exists(dir.filePath("none.dbf")));
    // A table that cannot be made leaves the open one open.
    const QString open = MakeTable(dir, "open.dbf");
    QVERIFY(W().OpenInNewTab(open));
    d->field_name->setText("ONE");
    ChooseType(d->field_type, "Text");
    d->AddFieldRow();
    // The folder does not exist, so making the file fails; the open table stays the one opened
    // above and the field row is kept for another try.
    ui_->files.push_back(dir.filePath("no/such/folder/x.dbf"));
    QCOMPARE(d->CreateTable(), QString());
    QVERIFY(ui_->Last().startsWith("error: "));
    QVERIFY(W().Dbf1().Active());
    QCOMPARE(Q(W().Dbf1().FullFileName()), QFileInfo(open).absoluteFilePath());
    QCOMPARE(d->fields->topLevelItemCount(), 1);
  }

  // ---- Add, remove and alter fields

  void AddTextFieldWithEmptySizeKeepsABackup() {
    // Adds a Text field with the size box cleared; the field still gets 30, the size the dialog
    // showed when it opened.
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "people.dbf");
    QVERIFY(W().OpenInNewTab(path));
    modal_ = [&](QDialog& dialog) {
      auto* d = qobject_cast<TfrmAddField*>(&dialog);
      QVERIFY(d);
      QCOMPARE(d->table_name->text(), QString("people.dbf"));
      QCOMPARE(d->table_type->text(), QString("xBaseIV"));
      QCOMPARE(d->size->text(), QString("30"));
      QCOMPARE(d->field_name->maxLength(), 64);
      d->field_name->setText("EMAIL");
      d->field_type->setCurrentText("TEXT");
      d->size->clear();
      // The Yes answers the confirmation AddField asks before rebuilding the table.
      ui_->answers.push_back(TUiSeam::Answer::Yes);
      QVERIFY(d->AddField());
    };
    W().Action("actAddField")->trigger();
    QCOMPARE(ui_->Last(), QString("info: New field added"));
    // The new field goes after the existing four, and the window reopens the rebuilt table.
    QCOMPARE(Structure(path), QString("NAME C 10 0, CITY C 12 0, QTY N 4 0, NOTE M 10 0, EMAIL C 30 0"));
    QVERIFY(W().Dbf1().Active());
    QCOMPARE(W().Dbf1().FieldCount(), 5);
    // The previous version stays as people_1 with its memo; the new file was built under a
    // temporary name that is gone.
    QVERIFY(QFileInfo::exists(dir.filePath("people_1.dbf")));
    // The backup name takes the first free number, so a single change leaves people_1 and no
    // people_2.
    QVERIFY(QFileInfo::exists(dir.filePath("people_1.dbt")));
    QVERIFY(!QFileInfo::exists(dir.filePath("people_2.dbf")));
    QVERIFY(!QFileInfo::exists(dir.filePath("people~tmp.dbf")));
    QCOMPARE(Structure(dir.filePath("people_1.dbf")), QString("NAME C 10 0, CITY C 12 0, QTY N 4 0, NOTE M 10 0"));
    // Values and memos came along.
    const QString view = DbfreadView(path);
    QVERIFY2(view.contains("Smith|Oslo|5|first note|"), qPrintable(view));
  }

  // A No to the confirmation returns false before anything is written: still four fields and no
  // backup.
  void AddFieldAnsweredNoChangesNothing() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "people.dbf");
    QVERIFY(W().OpenInNewTab(path));
    TfrmAddField* d = dialogs_->AddFieldDialog(W());
    d->Prepare();
    d->field_name->setText("X");
    // A Yes here would rebuild the table; the No is consumed by AddField's question.
    ui_->answers.push_back(TUiSeam::Answer::No);
    QVERIFY(!d->AddField());
    QCOMPARE(W().Dbf1().FieldCount(), 4);
    QVERIFY(!QFileInfo::exists(dir.filePath("people_1.dbf")));
    QVERIFY(!QFileInfo::exists(dir.filePath("people_2.dbf")));
  }

  // DATETIME is not a valid type at level 4; the engine's error names the type and the field, and
  // it is reported before any file is touched.
  void DateTimeOnLevel4IsRefusedAndTheTableStaysUsable() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "people.dbf");
    const QByteArray before = ReadFile(path);
    QVERIFY(W().OpenInNewTab(path));
    TfrmAddField* d = dialogs_->AddFieldDialog(W());
    d->Prepare();
    d->field_name->setText("STAMP");
    d->field_type->setCurrentText("DATETIME");
    // Yes is given so that the refusal comes from the type check, not from the question.
    ui_->answers.push_back(TUiSeam::Answer::Yes);
    QVERIFY(!d->AddField());
    QVERIFY2(ui_->Last().startsWith("error: Invalid field type '"), qPrintable(ui_->Last()));
    QVERIFY(ui_->Last().contains("'STAMP'"));
    // The table file is unchanged byte for byte and no backup was made, so the refusal happens
    // before the backup step.
    QCOMPARE(ReadFile(path), before);
    QVERIFY(!QFileInfo::exists(dir.filePath("people_1.dbf")));
    QVERIFY(!QFileInfo::exists(dir.filePath("people_2.dbf")));
    QVERIFY(W().Dbf1().Active());
    QCOMPARE(W().Dbf1().FieldCount(), 4);
  }

  // At level 7 the same DATETIME field is accepted and stored with the '@' letter and size 8.
  void DateTimeOnLevel7MakesAReadableTable() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "seven.dbf", 7);
    QVERIFY(W().OpenInNewTab(path));
    TfrmAddField* d = dialogs_->AddFieldDialog(W());
    d->Prepare();
    QCOMPARE(d->table_type->text(), QString("xBaseVII"));
    d->field_name->setText("STAMP");
    d->field_type->setCurrentText("DATETIME");
    ui_->answers.push_back(TUiSeam::Answer::Yes);
    QVERIFY(d->AddField());
    QVERIFY(W().Dbf1().Active());
    QCOMPARE(W().Dbf1().FieldByName("STAMP").DataType(), TFieldType::ftDateTime);
    // Structure lists fields in file order, so endsWith confirms that the new field came last.
    QVERIFY(Structure(path).endsWith("STAMP @ 8 0"));
    // All eight sample records survive the rebuild.
    QCOMPARE(W().Dbf1().RecordCount(), 8);
  }

  // Remove Field needs a selected name and asks first; only after Yes is the table rebuilt without
  // the column, with a backup kept.
  void RemoveFieldNeedsASelectionAndAsks() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "people.dbf");
    QVERIFY(W().OpenInNewTab(path));
    TfrmRemoveColumn* d = dialogs_->RemoveFieldDialog(W());
    d->Prepare();
    QCOMPARE(d->names->count(), 4);
    QCOMPARE(d->names->item(2)->text(), QString("QTY"));
    // Without a selected name nothing happens, not even the question.
    QVERIFY(!d->RemoveField());
    QVERIFY(ui_->messages.isEmpty());
    d->names->setCurrentRow(2);
    ui_->answers.push_back(TUiSeam::Answer::No);
    // No is consumed by the question and the table keeps its four fields.
    QVERIFY(!d->RemoveField());
    QCOMPARE(ui_->Last(), QString("ask: Are you sure you wish to delete the field column"));
    QCOMPARE(W().Dbf1().FieldCount(), 4);
    ui_->answers.push_back(TUiSeam::Answer::Yes);
    // Removing QTY keeps the other three fields and their values, memos included, as the dbfread
    // check below shows.
    QVERIFY(d->RemoveField());
    QCOMPARE(Structure(path), QString("NAME C 10 0, CITY C 12 0, NOTE M 10 0"));
    QVERIFY(W().Dbf1().Active());
    // After the rebuild the table is reopened in shared mode, not exclusively.
    QVERIFY(!W().Dbf1().Exclusive);
    QVERIFY(QFileInfo::exists(dir.filePath("people_1.dbf")));
    const QString view = DbfreadView(path);
    QVERIFY2(view.contains("clark|Oslo|fifth note"), qPrintable(view));
  }

  // Changes a field's type: numbers convert to text without asking per record, while text that
  // does not fit a number asks per record whether to store it empty.
  void AlterFieldTypeConvertsOrAsks() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "people.dbf");
    QVERIFY(W().OpenInNewTab(path));
    TfrmAlterField* d = dialogs_->AlterFieldDialog(W());
    d->Prepare();
    d->field->setCurrentText("QTY");
    QCOMPARE(d->size->text(), QString("4"));
    d->field_type->setCurrentText("TEXT");
    d->size->setText("6");
    ui_->answers.push_back(TUiSeam::Answer::Yes);
    QVERIFY(d->Alter());
    QCOMPARE(Structure(path), QString("NAME C 10 0, CITY C 12 0, QTY C 6 0, NOTE M 10 0"));
    // Record 1's quantity 5 becomes the text "5" in a C(6) field; trimmed drops any padding.
    QCOMPARE(Q(W().Dbf1().FieldByName("QTY").AsString()).trimmed(), QString("5"));

    // Names do not fit a number: the user is asked per record; No stops and keeps the table.
    d->Prepare();
    d->field->setCurrentText("NAME");
    d->field_type->setCurrentText("INTEGER");
    d->size->setText("5");
    const QByteArray before = ReadFile(path);
    // The first Yes answers Alter's confirmation, the No answers the first per-record question and
    // stops the change; so the question appears exactly once.
    ui_->answers = {TUiSeam::Answer::Yes, TUiSeam::Answer::No};
    QVERIFY(!d->Alter());
    // filter counts messages containing the text, showing that the first record's question was the
    // only one asked.
    QVERIFY(ui_->messages.filter("Store the field empty").size() == 1);
    QCOMPARE(ReadFile(path), before);
    QVERIFY(W().Dbf1().Active());
    // Yes to each empties the values.
    ui_->answers = std::deque<TUiSeam::Answer>(9, TUiSeam::Answer::Yes);
    QVERIFY(d->Alter());
    QVERIFY(Structure(path).startsWith("NAME N 5 0"));
    QVERIFY(W().Dbf1().FieldByName("NAME").IsNull());
  }

  // Writes a copy of the open table at another level, leaving the source untouched, and opens the
  // copy in a second tab.
  void SetTableTypeWritesANewTable() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "people.dbf", 4);
    const QByteArray before = ReadFile(path);
    QVERIFY(W().OpenInNewTab(path));
    TfrmSetTableType* d = dialogs_->SetTableTypeDialog(W());
    d->Prepare();
    QCOMPARE(d->table_type->currentText(), QString("xBaseIV"));
    d->table_type->setCurrentText("xFoxPro");
    // The open table itself is not a target.
    ui_->files.push_back(path);
    // Choosing the open table's own file as the target is refused with an empty result, and the
    // file stays byte for byte.
    QCOMPARE(d->Convert(), QString());
    QCOMPARE(ReadFile(path), before);
    ui_->files.push_back(dir.filePath("fox.dbf"));
    // A different target is written and its path returned; the source file is still unchanged.
    QCOMPARE(d->Convert(), dir.filePath("fox.dbf"));
    QCOMPARE(ReadFile(path), before);
    QCOMPARE(W().Tabs()->count(), 2);
    // Level 25 is the level the engine uses for the xFoxPro choice, as in the New Table test.
    QCOMPARE(W().Dbf1().TableLevel(), 25);
    const QString view = DbfreadView(dir.filePath("fox.dbf"));
    QVERIFY2(view.startsWith("NAME C 10 0\nCITY C 12 0\nQTY N 4 0\nNOTE M 4 0\nrecords 8\nSmith|Oslo|5|first note\n"),
             qPrintable(view));
    // The first header byte of the written file is its version byte; the test pins the value
    // written for this level.
    QCOMPARE(static_cast<unsigned char>(ReadFile(dir.filePath("fox.dbf")).at(0)), 0xF5);
  }

  // Copy Field shows a dialog with a title and no child widgets, and says nothing through the
  // seam.
  void CopyFieldIsAnEmptyWindow() {
    bool shown = false;
    modal_ = [&](QDialog& d) {
      shown = true;
      QCOMPARE(d.windowTitle(), QString("Copy Field"));
      QCOMPARE(d.findChildren<QWidget*>().size(), 0);
    };
    W().Action("actCopyField")->trigger();
    QVERIFY(shown);
    QVERIFY(ui_->messages.isEmpty());
  }

  // ---- Indexes

  void CreateIndexNameFollowsTheField() {
    // The index name follows the chosen field: on focus, a blank field leaves the name alone; with
    // a field chosen, the name becomes IDX_ plus the field; a later typed name is overwritten
    // again.
    QTemporaryDir dir;
    QVERIFY(W().OpenInNewTab(MakeTable(dir, "people.dbf")));
    W().Action("actCreateIndex")->trigger();
    // The action shows the non-modal dialog; fetching it again returns the same window, now
    // visible.
    TfrmCreateIndex* d = dialogs_->CreateIndexDialog(W());
    QVERIFY(d->isVisible());
    QCOMPARE(d->table_name->text(), QFileInfo(dir.filePath("people.dbf")).absoluteFilePath());
    QVERIFY(d->table_name->isReadOnly());
    QVERIFY(!d->help_button->isEnabled());
    QCOMPARE(d->field_name->count(), 4);
    // A focus-in event is sent directly because the offscreen platform does not move focus as a
    // person clicking would.
    QFocusEvent in(QEvent::FocusIn);
    d->index_name->setText("MINE");
    // At this point no field is chosen yet, so the typed name survives.
    QApplication::sendEvent(d->index_name, &in);
    QCOMPARE(d->index_name->text(), QString("MINE"));  // a blank field leaves it alone
    d->field_name->setCurrentText("CITY");
    QApplication::sendEvent(d->index_name, &in);
    // CITY is now chosen, so focusing the name box replaces MINE with IDX_CITY.
    QCOMPARE(d->index_name->text(), QString("IDX_CITY"));
    d->index_name->setText("OTHER");
    QApplication::sendEvent(d->index_name, &in);
    // The rule is applied on every focus-in, not only on the first one.
    QCOMPARE(d->index_name->text(), QString("IDX_CITY"));
  }

  // Creates an NDX file and an MDX tag, then checks that the engine's browse order under each
  // matches the Perl walk of the same file, record for record.
  void CreateIndexNdxAndTagWalkedByPerl() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "people.dbf");
    QVERIFY(W().OpenInNewTab(path));
    TfrmCreateIndex* d = dialogs_->CreateIndexDialog(W());
    d->show();
    // A separate index file, "Descending" chosen: still ascending.
    d->field_name->setCurrentText("CITY");
    d->index_name->setText("CITY.NDX");
    // The Descending choice is set on purpose to show that the NDX order checked below is still
    // ascending.
    d->options->setCurrentText("Descending");
    QVERIFY(d->CreateIndex());
    QCOMPARE(ui_->Last(), QString("info: Index created"));
    QVERIFY(!d->isVisible());
    QVERIFY(QFileInfo::exists(dir.filePath("CITY.NDX")));
    // After building an index file the table stays open exclusively.
    QVERIFY(W().Dbf1().Exclusive);
    // A tag of the production index, on an expression.
    d->show();
    d->field_name->setCurrentText("UPPER(NAME)");
    d->index_name->setText("BYNAME");
    QVERIFY(d->CreateIndex());
    // A name without an extension becomes a tag of the production index, people.mdx, beside the
    // table.
    QVERIFY(QFileInfo::exists(dir.filePath("people.mdx")));
    // Header byte 28 is set to 1 once the table has a production index; the Indexes test later
    // sees it go back to 0.
    QCOMPARE(ReadFile(path).at(28), char(1));

    TDbfTable& t = W().Dbf1();
    // SetIndexName takes either an index file name or a tag name.
    t.SetIndexName("CITY.NDX");
    const std::vector<std::int64_t> by_city = BrowseOrder(t);
    QCOMPARE(by_city.size(), std::size_t(8));
    // Sorting the sample cities, Aalborg (record 7) comes first, then Aarhus (4), Bergen (2 and
    // 8), Malmo (6), Oslo (1 and 5), Turku (3).
    QCOMPARE(by_city.front(), std::int64_t(7));  // Aalborg
    QCOMPARE(PerlOrder(dir.filePath("CITY.NDX"), "X"), by_city);
    t.SetIndexName("BYNAME");
    const std::vector<std::int64_t> by_name = BrowseOrder(t);
    // Upper-cased names sort ADAMS (2), BROWN (4), CLARK (5), SMITH (1), SMITHERS (3), SMITHY (7),
    // YOUNG (6), ZED (8).
    QCOMPARE(by_name.front(), std::int64_t(2));  // ADAMS
    QCOMPARE(PerlOrder(dir.filePath("people.mdx"), "BYNAME"), by_name);
  }

  // Index names that would hit the table's own files, whatever the case, or that lead out of its
  // folder, are refused with an error, and neither the table nor its memo changes.
  void CreateIndexRefusesTheTablesOwnFiles() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "people.dbf");
    const QByteArray table = ReadFile(path), memo = ReadFile(dir.filePath("people.dbt"));
    QVERIFY(W().OpenInNewTab(path));
    TfrmCreateIndex* d = dialogs_->CreateIndexDialog(W());
    d->show();
    d->field_name->setCurrentText("NAME");
    // "PEOPLE.DBF" differs from the table's name only by case, so the check on the name ignores
    // case.
    for (const char* name : {"PEOPLE.DBF", "people.dbt", "../elsewhere.ndx"}) {
      d->index_name->setText(name);
      QVERIFY(!d->CreateIndex());
      QVERIFY2(ui_->Last().startsWith("error: "), name);
    }
    QCOMPARE(ReadFile(path), table);
    QCOMPARE(ReadFile(dir.filePath("people.dbt")), memo);
    QVERIFY(W().Dbf1().Active());
    // Another file of that name is replaced only when the user says so.
    QFile other(dir.filePath("keep.ndx"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("not an index");
    other.close();
    d->index_name->setText("keep.ndx");
    // The existing file's name needs a yes/no; No leaves its bytes alone.
    ui_->answers.push_back(TUiSeam::Answer::No);
    QVERIFY(!d->CreateIndex());
    QCOMPARE(ReadFile(dir.filePath("keep.ndx")), QByteArray("not an index"));
    // A failing key expression leaves the dialog open and the table usable.
    d->index_name->setText("BAD");
    // BAD has no extension, so this would be a tag; the key expression names no field, so creating
    // fails.
    d->field_name->setCurrentText("NOSUCHFIELD");
    QVERIFY(!d->CreateIndex());
    QVERIFY(ui_->Last().startsWith("error: "));
    QVERIFY(d->isVisible());
    QVERIFY(W().Dbf1().Active());
  }

  // Walks the Indexes window's actions: Add opens Create Index, Refresh lists tags, Switch sets
  // the browse order, Regenerate rebuilds, and Remove asks before deleting.
  void IndexesListSwitchRemoveRegenerate() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "people.dbf");
    QVERIFY(W().OpenInNewTab(path));
    W().Action("actShowIndexes")->trigger();
    TfrmIndexes* d = dialogs_->IndexesDialog(W());
    QVERIFY(d->isVisible());
    QCOMPARE(d->count->text(), QString("Count: 0"));
    // Add Index shows Create Index; the new name appears only after Refresh.
    d->act_add->trigger();
    // Add Index showed the same Create Index window used elsewhere, so it is fetched to fill in.
    TfrmCreateIndex* c = dialogs_->CreateIndexDialog(W());
    QVERIFY(c->isVisible());
    c->field_name->setCurrentText("CITY");
    c->index_name->setText("BYCITY");
    QVERIFY(c->CreateIndex());
    // The list does not follow new tags on its own; it still shows none until Refresh.
    QCOMPARE(d->list->count(), 0);
    d->act_refresh->trigger();
    QCOMPARE(d->list->count(), 1);
    QCOMPARE(d->count->text(), QString("Count: 1"));
    QCOMPARE(d->list->currentItem()->text(), QString("BYCITY"));
    QCOMPARE(d->act_refresh->shortcut(), QKeySequence(Qt::Key_F5));
    d->act_switch->trigger();
    QCOMPARE(Q(W().Dbf1().IndexName()), QString("BYCITY"));
    // Switching to BYCITY puts the cursor on the first record in that order, record 7 in Aalborg.
    QCOMPARE(W().Dbf1().PhysicalRecNo(), std::int64_t(7));  // Aalborg first
    d->act_regenerate->trigger();
    QCOMPARE(ui_->Last(), QString("info: Regeneration Complete."));
    // After regeneration the rebuilt tag still walks in the engine's order.
    QCOMPARE(PerlOrder(dir.filePath("people.mdx"), "BYCITY"), BrowseOrder(W().Dbf1()));

    // Key search in the chosen order.
    TfrmSearchKey* k = dialogs_->SearchKeyDialog(W());
    k->Prepare();
    QCOMPARE(k->index->text(), QString("BYCITY"));
    // With partial matching on, the key "Tur" finds Turku, whose record holds SMITHERS.
    k->key->setText("Tur");
    QVERIFY(k->Search());
    QCOMPARE(Q(W().Dbf1().FieldByName("NAME").AsString()), QString("SMITHERS"));
    // With partial matching off, "Nowhere" matches no key; Search fails and the cursor stays on
    // SMITHERS.
    k->partial->setChecked(false);
    k->key->setText("Nowhere");
    QVERIFY(!k->Search());
    QCOMPARE(Q(W().Dbf1().FieldByName("NAME").AsString()), QString("SMITHERS"));

    // Removing: No keeps it; Yes removes the only tag, the .mdx and the header flag.
    ui_->answers.push_back(TUiSeam::Answer::No);
    // The No is consumed by the question and the tag stays listed.
    d->act_remove->trigger();
    QCOMPARE(ui_->Last(), QString("ask: Are you sure you wish to delete the Index \"BYCITY\""));
    QCOMPARE(d->list->count(), 1);
    ui_->answers.push_back(TUiSeam::Answer::Yes);
    d->act_remove->trigger();
    QCOMPARE(d->list->count(), 0);
    QCOMPARE(d->count->text(), QString("Count: 0"));
    QVERIFY(!QFileInfo::exists(dir.filePath("people.mdx")));
    // Removing the last tag deletes the .mdx file and sets header byte 28 back to 0.
    QCOMPARE(ReadFile(path).at(28), char(0));
    QVERIFY(W().Dbf1().Active());
    QVERIFY(!W().Dbf1().Exclusive);
  }

  // With no table open, Refresh reports an error but keeps the old list and leaves the count label
  // without a number.
  void IndexesWithoutATableKeepTheList() {
    TfrmIndexes* d = dialogs_->IndexesDialog(W());
    d->list->addItem("OLD");
    d->Refresh();
    QVERIFY(ui_->Last().startsWith("error: "));
    QCOMPARE(d->list->count(), 1);
    // The label shows only "Count:", so Refresh fails before it writes a count.
    QCOMPARE(d->count->text(), QString("Count:"));
    // The toolbar button does nothing without a table.
    ui_->messages.clear();
    // The toolbar button checks for a table first, and with none it returns without any message.
    W().Action("tbIndexes")->trigger();
    QVERIFY(ui_->messages.isEmpty());
  }

  // ---- Table Info

  void TableInfoShowsTheHeader() {
    // Builds a level 3 table with three fields and three records, then checks what Table Info
    // shows, including values written into the file behind the engine.
    QTemporaryDir dir;
    const QString path = dir.filePath("three.dbf");
    // The date is read before the table is written so the check below can accept either day if the
    // test runs across midnight.
    const QDate written = QDate::currentDate();
    {
      TDbfTable t;
      t.SetTableLevel(3);
      t.SetTableName(path.toStdString());
      TDbfFieldDefs defs(TXBaseVersion::xBaseIII);
      defs.AddNative("NAME", 'C', 10, 0);
      // A numeric field of size 12 with no decimals; Table Info shows an empty type name for it.
      defs.AddNative("BIG", 'N', 12, 0);
      defs.AddNative("BORN", 'D', 8, 0);
      t.CreateTableFile(&defs);
      t.Open();
      for (int i = 0; i < 3; ++i) {
        t.Append();
        t.FieldByName("NAME").SetAsString("x");
        t.Post();
      }
      t.Close();
    }
    QVERIFY(W().OpenInNewTab(path));
    bool shown = false;
    modal_ = [&](QDialog& dialog) {
      shown = true;
      auto* d = qobject_cast<TfrmTableInfo*>(&dialog);
      QVERIFY(d);
      QCOMPARE(d->windowTitle(), "Table Info - " + QFileInfo(path).fileName());
      // The file type box shows its whole text.
      QVERIFY(d->file_type->width() >= d->file_type->fontMetrics().horizontalAdvance(d->file_type->text()));
      QCOMPARE(d->full_path->text(), path);
      QCOMPARE(d->file_type->text(), QString("FoxBASE+/Dbase III plus, no memo"));
      QCOMPARE(d->records->text(), QString("3"));
      // 129 is the 32-byte file header plus 32 bytes for each of the 3 field descriptors plus one
      // terminator byte: 32 + 96 + 1.
      QCOMPARE(d->header_size->text(), QString("129 bytes"));
      // 31 is the deleted flag byte plus the field sizes: 1 + 10 + 12 + 8.
      QCOMPARE(d->record_size->text(), QString("31 bytes"));
      QCOMPARE(d->language->text(), QString("No codepage defined"));
      QVERIFY(!d->indexed->isChecked());
      QVERIFY(!d->indexed->isEnabled());
      // The day of the last write: today's, read before the table was written or now (a
      // test across midnight may see either).
      auto shown_as = [](QDate day) {
        // The date is shown as day/month/two-digit year with a trailing space and no zero-padding
        // of day or month; a date on the 5th of March in a year ending in 07 would show "5/3/07 ".
        return QString("%1/%2/%3 ").arg(day.day()).arg(day.month()).arg(day.year() % 100, 2, 10, QChar('0'));
      };
      QVERIFY2(d->last_updated->text() == shown_as(written) || d->last_updated->text() == shown_as(QDate::currentDate()),
               qPrintable(d->last_updated->text()));
      QCOMPARE(d->fields->topLevelItemCount(), 3);
      QCOMPARE(d->fields->topLevelItem(0)->text(1), QString("Text"));
      QCOMPARE(d->fields->topLevelItem(0)->text(2), QString("10"));
      // Empty type name for N(12,0); the decimals column of the date row shows 3, its field's
      // place in the list.
      QCOMPARE(d->fields->topLevelItem(1)->text(1), QString());  // N(12) is a large integer
      QCOMPARE(d->fields->topLevelItem(2)->text(1), QString("Date"));
      QCOMPARE(d->fields->topLevelItem(2)->text(3), QString("3"));
      d->copy_names->click();
      // Each name is followed by CR LF, including the last one.
      QCOMPARE(ui_->clipboard, QString("NAME\r\nBIG\r\nBORN\r\n"));
    };
    W().Action("actTableInfo")->trigger();
    QVERIFY(shown);

    // A stale stored count and another language driver, written behind the engine's back.
    QFile f(path);
    // The file is patched directly so that the dialog's header read can be told apart from the
    // engine's own record count.
    QVERIFY(f.open(QIODevice::ReadWrite));
    // Offset 4 holds the header's stored record count as four little-endian bytes; 9 is written
    // over the real 3.
    f.seek(4);
    f.write(QByteArray("\x09\x00\x00\x00", 4));
    // Offset 29 is the language driver byte.
    f.seek(29);
    f.write(QByteArray("\x57", 1));
    f.close();
    TfrmTableInfo* d = dialogs_->TableInfoDialog(W());
    d->Fill();
    // Fill reads the stored header count, 9, while the engine below still counts the 3 records it
    // knows about.
    QCOMPARE(d->records->text(), QString("9"));
    QCOMPARE(d->language->text(), QString("87"));
    // The open engine table is not affected by the patch.
    QCOMPARE(W().Dbf1().RecordCount(), std::int64_t(3));
    // The engine's version under the "Header Size" caption.
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(d->findChild<QLabel*>("webCaption"), &click);
    QCOMPARE(ui_->Last(), QString("info: 6.09"));

    // A table whose file is gone: the error names it, the boxes keep what they showed.
    W().Dbf1().Close();
    // Reopening lets the engine hold the file afresh before it is renamed away below.
    W().Dbf1().Open();
    // With the file renamed away, Table Info can no longer read the header.
    QFile::rename(path, path + ".gone");
    shown = false;
    W().Action("actTableInfo")->trigger();
    // The read fails before the modal dialog is shown, so the step never runs.
    QVERIFY(!shown);
    QCOMPARE(ui_->Last(), "error: Error reading: [" + QFileInfo(path).absoluteFilePath() + "]");
    // The dialog still holds the values from the last Fill.
    QCOMPARE(d->records->text(), QString("9"));
  }

  // ---- Searching and columns

  void LocatePartialAndCaseInsensitive() {
    // Locate searches one chosen field, by default ignoring case and allowing partial matches, and
    // moves the cursor to the first match.
    QTemporaryDir dir;
    QVERIFY(W().OpenInNewTab(MakeTable(dir, "people.dbf")));
    // Starting from the last record shows where the search begins: record 1 is found, so it starts
    // from the top, not after the cursor.
    W().Dbf1().Last();
    modal_ = [&](QDialog& dialog) {
      auto* d = qobject_cast<TfrmSearch*>(&dialog);
      QVERIFY(d);
      QCOMPARE(d->windowTitle(), QString("Locate"));
      QCOMPARE(d->field->count(), 4);
      // The field list is sorted by name, so CITY comes before NAME, NOTE and QTY.
      QCOMPARE(d->field->itemText(0), QString("CITY"));  // sorted
      QVERIFY(d->case_insensitive->isChecked());
      QVERIFY(d->partial->isChecked());
      d->field->setCurrentText("NAME");
      d->value->setText("SMI");
      QVERIFY(d->Find());
    };
    W().Action("actSearchValue")->trigger();
    // Ignoring case, "SMI" first matches "Smith" in record 1.
    QCOMPARE(W().Dbf1().RecNo(), std::int64_t(1));
    // From elsewhere, case-sensitive: the first NAME starting with "smi".
    W().Dbf1().Last();
    TfrmSearch* d = dialogs_->LocateDialog(W());
    d->case_insensitive->setChecked(false);
    d->value->setText("smi");
    QVERIFY(d->Find());
    // Case-sensitive, "smi" matches only "smithy", record 7; "Smith" and "SMITHERS" differ in
    // case.
    QCOMPARE(W().Dbf1().RecNo(), std::int64_t(7));
    // Nothing matches: the record stays and nothing is said.
    const int said = ui_->messages.size();
    d->value->setText("nobody");
    // No match still returns true; the cursor stays and no message is added, unlike the word
    // search.
    QVERIFY(d->Find());
    QCOMPARE(W().Dbf1().RecNo(), std::int64_t(7));
    QCOMPARE(ui_->messages.size(), said);
    // An unknown field is an error and the dialog stays.
    d->field->setCurrentText("NOSUCH");
    QVERIFY(!d->Find());
    QVERIFY(ui_->Last().startsWith("error: "));
    // The list, dropped down, holds the visible columns.
    W().Grid()->SetColumnVisible(1, false);
    d->field->OnDropDown();
    QCOMPARE(d->field->count(), 3);
  }

  // Select Field moves the grid's selected column to a field found by its name; the match ignores
  // case, and an unknown name leaves the selection as it was.
  void SelectFieldByTitle() {
    QTemporaryDir dir;
    QVERIFY(W().OpenInNewTab(MakeTable(dir, "people.dbf")));
    // Start at column 0 so the move to CITY (column 1) can be seen.
    W().Grid()->SelectField(0);
    modal_ = [&](QDialog& dialog) {
      auto* d = qobject_cast<TfrmSelectField*>(&dialog);
      QVERIFY(d);
      d->field->setCurrentText("city");
      d->Go();
    };
    W().Action("actGotoColumn")->trigger();
    QCOMPARE(W().Grid()->SelectedField(), 1);
    TfrmSelectField* d = dialogs_->SelectFieldDialog(W());
    d->field->setCurrentText("nothing");
    d->Go();
    // "nothing" names no field, so the selection stays on column 1.
    QCOMPARE(W().Grid()->SelectedField(), 1);
  }

  // Word search looks through the values of each record, memos included, selects the field where
  // the word was found, and reports when it runs out.
  void WordSearchFindsTextAndMemo() {
    QTemporaryDir dir;
    QVERIFY(W().OpenInNewTab(MakeTable(dir, "people.dbf")));
    TfrmWordSearch* d = dialogs_->WordSearchDialog(W());
    d->word->setText("NOTE");
    // true starts from the first record; "NOTE" case-insensitively matches "first note" in record
    // 1's NOTE field, column 3.
    QVERIFY(d->FindNext(true));
    QCOMPARE(W().Dbf1().RecNo(), std::int64_t(1));
    QCOMPARE(W().Grid()->SelectedField(), 3);
    // false continues after the current record; the next match is "fifth note" in record 5.
    QVERIFY(d->FindNext(false));
    QCOMPARE(W().Dbf1().RecNo(), std::int64_t(5));
    QVERIFY(!d->FindNext(false));
    QCOMPARE(W().Dbf1().RecNo(), std::int64_t(5));
    // With no further match the cursor stays on record 5 and an information message names the
    // word.
    QCOMPARE(ui_->Last(), QString("info: \"NOTE\" was not found."));
    // Case-sensitive from the start, "Bergen" is first found in record 2.
    d->case_insensitive->setChecked(false);
    d->word->setText("Bergen");
    QVERIFY(d->FindNext(true));
    QCOMPARE(W().Dbf1().RecNo(), std::int64_t(2));
  }

  // The Columns window hides and shows grid columns; the export writes only the visible ones, so
  // hiding QTY and NOTE leaves names and cities in the CSV.
  void ShowHideColumnsAndExport() {
    QTemporaryDir dir;
    QVERIFY(W().OpenInNewTab(MakeTable(dir, "people.dbf")));
    modal_ = [&](QDialog& dialog) {
      auto* d = qobject_cast<TfrmColumns*>(&dialog);
      QVERIFY(d);
      QCOMPARE(d->list->topLevelItemCount(), 4);
      QCOMPARE(d->list->topLevelItem(2)->text(0), QString("QTY"));
      QCOMPARE(d->list->topLevelItem(2)->text(1), QString("Visible"));
      // Hide with no current item changes nothing.
      d->act_hide->trigger();  // nothing selected: nothing changes
      QVERIFY(W().Grid()->ColumnVisible(2));
      d->list->setCurrentItem(d->list->topLevelItem(2));
      d->act_hide->trigger();
      d->list->setCurrentItem(d->list->topLevelItem(3));
      d->act_hide->trigger();
      QCOMPARE(d->list->topLevelItem(2)->text(1), QString("Hidden"));
    };
    W().Action("actColumns")->trigger();
    // Hiding stays in effect after the modal dialog closes.
    QVERIFY(!W().Grid()->ColumnVisible(2));
    W().ExportToCsv(dir.filePath("out.txt"));
    // Rows are written as comma-separated visible values ending in CR LF.
    QVERIFY(ReadFile(dir.filePath("out.txt")).startsWith("Smith,Oslo\r\nadams,Bergen\r\n"));
    // Shown again on the next showing.
    modal_ = [&](QDialog& dialog) {
      auto* d = qobject_cast<TfrmColumns*>(&dialog);
      QCOMPARE(d->list->topLevelItem(2)->text(1), QString("Hidden"));
      d->act_hide_all->trigger();
      QVERIFY(!W().Grid()->ColumnVisible(0));
      d->act_show_all->trigger();
    };
    W().Action("actColumns")->trigger();
    // Show All undoes Hide All for every column.
    for (int i = 0; i < 4; ++i) QVERIFY(W().Grid()->ColumnVisible(i));
  }

  // ---- Record windows

  void FormViewRowsFollowAndEdit() {
    // The form view builds one caption and one editor per field, data-aware editors that follow
    // the cursor and edit the record, and removes them when it closes.
    QTemporaryDir dir;
    QVERIFY(W().OpenInNewTab(MakeTable(dir, "people.dbf")));
    // Column 1 is hidden in the grid, yet the form still has four rows.
    W().Grid()->SetColumnVisible(1, false);  // hidden columns get rows too
    W().Action("tbFormView")->trigger();
    TfrmRecordView* d = dialogs_->FormViewDialog(W());
    QVERIFY(d->isVisible());
    QCOMPARE(d->captions.size(), std::size_t(4));
    QCOMPARE(d->captions[3]->text(), QString("NOTE"));
    // The exact geometry pins the layout of the second row.
    QCOMPARE(d->captions[1]->geometry(), QRect(12, 63, 110, 17));
    QCOMPARE(d->editors[3]->height(), 95);
    QVERIFY(dynamic_cast<TDbMemo*>(d->editors[3]));
    auto* name = dynamic_cast<TDbLineEdit*>(d->editors[0]);
    QVERIFY(name);
    QCOMPARE(name->text(), QString("Smith"));
    QCOMPARE(qobject_cast<QPlainTextEdit*>(d->editors[3])->toPlainText(), QString("first note"));
    // The navigator moves; the rows follow.
    W().Action("actNext")->trigger();
    // After Next the cursor is on record 2, whose name is "adams".
    QCOMPARE(name->text(), QString("adams"));
    // Typing edits the record; the navigator's post writes it.
    name->selectAll();
    QTest::keyClicks(name, "Adams");
    // editingFinished is emitted by hand, because the offscreen platform does not move focus away;
    // it is what pushes the text into the record and puts the table in edit state.
    emit name->editingFinished();
    QCOMPARE(W().Dbf1().State(), TDataSetState::dsEdit);
    W().Action("actSave")->trigger();
    QCOMPARE(W().Dbf1().State(), TDataSetState::dsBrowse);
    QCOMPARE(Q(W().Dbf1().FieldByName("NAME").AsString()), QString("Adams"));
    // Closing removes the rows; the View menu shows the empty form.
    d->close();
    QVERIFY(d->editors.empty());
    // Showing the form from the View menu after it was closed gives an empty form with no rows.
    W().Action("actFormView")->trigger();
    QVERIFY(d->isVisible());
    QVERIFY(d->captions.empty());
    const QString view = DbfreadView(dir.filePath("people.dbf"));
    QVERIFY2(view.contains("\nAdams|Bergen|3|"), qPrintable(view));
  }

  // The memo window shows the selected memo field of the current record, writes it to a file,
  // imports text from a file into the record, and clears it; saving goes through the window's Save
  // action.
  void MemoWindowEditsImportsSavesClears() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "people.dbf");
    QVERIFY(W().OpenInNewTab(path));
    W().Grid()->SelectField(3);
    W().Action("actMemo")->trigger();
    TfrmMemo* d = dialogs_->MemoDialog(W());
    QVERIFY(d->isVisible());
    // The memo window stays above the main window.
    QVERIFY(d->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(d->editor->toPlainText(), QString("first note"));
    // Save Text to File writes the editor's text.
    ui_->files.push_back(dir.filePath("saved.txt"));
    // The file name comes from the queue; the editor text is written as is, with no added line
    // end.
    d->SaveText();
    QCOMPARE(ReadFile(dir.filePath("saved.txt")), QByteArray("first note"));
    // Import Text replaces the text and the record takes it.
    QFile in(dir.filePath("in.txt"));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write("line one\nline two \xc3\xa9");
    in.close();
    ui_->files.push_back(dir.filePath("in.txt"));
    // Importing puts the table into edit state; the record keeps the text only after Save.
    d->ImportText();
    QCOMPARE(d->editor->toPlainText(), QString::fromUtf8("line one\nline two \xc3\xa9"));
    QCOMPARE(W().Dbf1().State(), TDataSetState::dsEdit);
    W().Action("actSave")->trigger();
    QCOMPARE(Q(W().Dbf1().FieldByName("NOTE").AsString()), QString::fromUtf8("line one\nline two \xc3\xa9"));
    // The editor follows the cursor.
    W().Action("actNext")->trigger();
    // Record 2 has no memo, so the editor empties when the cursor moves.
    QCOMPARE(d->editor->toPlainText(), QString());
    W().Action("actPrior")->trigger();
    // Clear All empties the editor and the record's memo; after Save the memo is empty.
    d->ClearAll();
    W().Action("actSave")->trigger();
    QVERIFY(W().Dbf1().FieldByName("NOTE").AsString().empty());
    const QString view = DbfreadView(path);
    QVERIFY2(view.contains("\nSmith|Oslo|5|\n"), qPrintable(view));
  }

  // Writes a table whose binary field holds a PNG, then checks that the picture window decodes it
  // and saves the same bytes back.
  void PictureFieldShowsAnImage() {
    QTemporaryDir dir;
    const QString path = dir.filePath("pics.dbf");
    // A 40x20 solid red image, so both size and pixel color can be checked after the round trip.
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    {
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
    }
    {
      TDbfTable t;
      t.SetTableName(path.toStdString());
      TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
      defs.AddNative("NAME", 'C', 10, 0);
      defs.AddNative("PHOTO", 'B', 10, 0);
      t.CreateTableFile(&defs);
      t.Open();
      t.Append();
      t.FieldByName("NAME").SetAsString("red");
      // The PNG bytes are stored as raw bytes in the 'B' field.
      t.FieldByName("PHOTO").SetValue(TVariant::Bytes(std::string_view(png.constData(), static_cast<std::size_t>(png.size()))));
      t.Post();
      t.Close();
    }
    QVERIFY(W().OpenInNewTab(path));
    TfrmPicture* d = dialogs_->PictureDialog(W());
    W().Grid()->SelectField(0);
    // Column 0 is a text field; Load refuses it with an error.
    QVERIFY(!d->Load());
    QVERIFY(ui_->Last().startsWith("error: "));
    W().Grid()->SelectField(1);
    // With the binary column selected, PictureField shows the window with the decoded image.
    QVERIFY(dialogs_->PictureField(W()));
    QVERIFY(d->isVisible());
    QCOMPARE(d->picture->pixmap().size(), QSize(40, 20));
    QCOMPARE(d->picture->pixmap().toImage().pixelColor(5, 5), QColor(Qt::red));
    ui_->files.push_back(dir.filePath("out.png"));
    d->SavePicture();
    // Saving writes the field's bytes unchanged, so the file equals the PNG that was stored.
    QCOMPARE(ReadFile(dir.filePath("out.png")), png);
  }

  // Some dialogs are reached only through buttons of other dialogs or through calls of the dialogs
  // object; the object names record the order in which they were shown.
  void CommandsReachedFromOtherDialogs() {
    QTemporaryDir dir;
    QVERIFY(W().OpenInNewTab(MakeTable(dir, "people.dbf")));
    QStringList opened;
    // Each modal showing appends the dialog's object name.
    modal_ = [&](QDialog& d) { opened << d.objectName(); };
    // Table Info leads to Set Table Type, Indexes to the key search.
    W().Action("actTableInfo")->trigger();
    dialogs_->TableInfoDialog(W())->set_table_type->click();
    W().Action("actShowIndexes")->trigger();
    dialogs_->IndexesDialog(W())->act_search_key->trigger();
    // The button and the action open their targets modally while their own windows stay open.
    QCOMPARE(opened, QStringList({"frmTableInfo", "frmSetTableType", "frmSearchKey"}));
    QCOMPARE(dialogs_->SetTableTypeDialog(W())->windowTitle(), QString("Set Table Type"));
    // The others wait for menu items of their own.
    opened.clear();
    // These calls show the dialogs modally and return true once they have run.
    QVERIFY(dialogs_->AlterFieldType(W()));
    QVERIFY(dialogs_->WordSearch(W()));
    QCOMPARE(opened, QStringList({"frmAlterField", "frmWordSearch"}));
    QCOMPARE(dialogs_->AlterFieldDialog(W())->field->count(), 4);
  }

  // The About box shows the version, gives the engine version on a click of the version label, and
  // hands its link to the seam.
  void AboutBox() {
    bool shown = false;
    modal_ = [&](QDialog& dialog) {
      shown = true;
      auto* d = qobject_cast<TAboutBox*>(&dialog);
      QVERIFY(d);
      QCOMPARE(d->windowTitle(), QString("About"));
      QCOMPARE(d->version->text(), QString("Version 1.69"));
      QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      // A click on the version label shows the engine version as an information message.
      QApplication::sendEvent(d->version, &click);
      QCOMPARE(ui_->Last(), QString("info: DBF Version: 6.09"));
      auto* link = d->findChild<QLabel*>("webLink");
      QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
      // Activating the link passes its address to the seam, which records it in urls.
      emit link->linkActivated("https://lumbra.example.org/");
      QCOMPARE(ui_->urls, QStringList{"https://lumbra.example.org/"});
    };
    W().Action("actAbout")->trigger();
    QVERIFY(shown);
  }
};

// QTEST_MAIN builds the application and runs every private slot as a test, with init and cleanup
// around each, and each _data slot feeding rows to the test of the same name.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
