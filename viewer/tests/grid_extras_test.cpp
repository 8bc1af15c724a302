// The grid's additions over the window's basic commands: sorting by a click on a column title,
// memo previews, copying and pasting ranges as tab-separated text, and choosing the code page
// a table is read through.
#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QDropEvent>
#include <QJsonArray>
#include <QMenu>
#include <QMimeData>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "DbfFile.h"
#include "DbfGrid.h"
#include "CodePage.h"
#include "FakeUi.h"
#include "GeneratedTable.h"
#include "IndexFile.h"
#include "MainWindow.h"
#include "RestoreOnExit.h"
#include "TestKit.h"
#include "ValueText.h"

namespace {

// A table ID N(8), NAME C(10), AMOUNT N(10,2) of `records` generated records; every 9th
// record is deleted (hidden, as by default).
QString MakeLargeTable(const QTemporaryDir& dir, std::int64_t records) {
  const QString path = dir.filePath("large.dbf");
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("ID", 'N', 8, 0);
  defs.AddNative("NAME", 'C', 10, 0);
  defs.AddNative("AMOUNT", 'N', 10, 2);
  WriteGeneratedTable(path.toStdString(), TXBaseVersion::xBaseIV, defs, records,
                      [](TDbfFile& file, std::int64_t i, char* rec) {
                        file.SetFieldData(0, rec, TVariant::Integer(i + 1));
                        file.SetFieldData(1, rec, TVariant::String(GeneratedSortKey(i)));
                        file.SetFieldData(2, rec, TVariant::Float(static_cast<double>((i * 7919) % 100000) / 100.0));
                        if (i % 9 == 4) rec[0] = '*';
                      });
  return path;
}

// The records the generator wrote, as (key, record number) of the shown ones, in the order
// of a plain sort of the keys; equal keys in record order.
std::vector<std::pair<std::string, std::int64_t>> SortedKeys(std::int64_t records, bool descending) {
  std::vector<std::pair<std::string, std::int64_t>> keys;
  for (std::int64_t i = 0; i < records; ++i)
    if (i % 9 != 4) keys.emplace_back(GeneratedSortKey(i), i + 1);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    return descending ? a.first > b.first : a.first < b.first;
  });
  return keys;
}

// Clicks the title of column `field`, as a person would.
void ClickTitle(TForm1& w, int field) {
  QHeaderView* header = w.Grid()->View()->horizontalHeader();
  const QPoint at(header->sectionViewportPosition(field) + header->sectionSize(field) / 2, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// The texts of column `field` in the rows the grid shows, and the records of these rows.
QStringList ShownTexts(TForm1& w, int field) {
  QStringList out;
  TDbfGridModel* m = w.Grid()->Model();
  for (int r = 0; r < m->rowCount(); ++r) out << m->data(m->index(r, field), Qt::DisplayRole).toString();
  return out;
}

// Folders this run's sorts left in the temporary folder.
QStringList SortFolders() { return QDir(QDir::tempPath()).entryList({"lumview-sort-*"}, QDir::Dirs); }

QStringList FilesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }

// The records of a table as dbfread reads them: one list of values per record.
QJsonArray PeerRows(const QString& path) {
  int status = 0;
  const QString out = testkit::Run("/usr/bin/python3", {VX_READ_DBF, path}, &status);
  if (status != 0) return {};
  return QJsonDocument::fromJson(out.toUtf8()).object()["rows"].toArray();
}

// A dBase III table NAME C(12) with language byte 0, its texts in code page 866, written
// byte by byte: "Привет" and "Ёлка".
QByteArray Cp866Table() {
  const QByteArray names[] = {QByteArray::fromHex("8fe0a8a2a5e2"), QByteArray::fromHex("f0abaaa0")};
  QByteArray b(32, '\0');
  b[0] = 0x03;
  b[1] = 124;
  b[2] = 1;
  b[3] = 1;
  b[4] = 2;                        // records
  b[8] = 32 + 32 + 1;              // header length
  b[10] = 1 + 12;                  // record length
  // byte 29, the language driver, stays 0
  QByteArray field(32, '\0');
  field.replace(0, 4, "NAME");
  field[11] = 'C';
  field[16] = 12;
  b += field;
  b += '\r';
  for (const QByteArray& n : names) b += ' ' + n + QByteArray(12 - n.size(), ' ');
  b += '\x1a';
  return b;
}

void Select(TForm1& w, int top, int left, int bottom, int right) {
  TDbfGridModel* m = w.Grid()->Model();
  w.Grid()->View()->setCurrentIndex(m->index(top, left));
  w.Grid()->View()->selectionModel()->select(QItemSelection(m->index(top, left), m->index(bottom, right)),
                                             QItemSelectionModel::ClearAndSelect);
}

}  // namespace

class GridExtrasTest : public QObject {
  Q_OBJECT

  FakeUi* ui_ = nullptr;
  // The temporary folder of this run alone, so that other programs' sort folders never count.
  QTemporaryDir temp_;

 private slots:
  void initTestCase() {
    QVERIFY(temp_.isValid());
    qputenv("TMPDIR", temp_.path().toLocal8Bit());
    QCOMPARE(QDir::tempPath(), QDir(temp_.path()).canonicalPath());
  }
  void init() {
    ui_ = new FakeUi;
    SetUi(ui_);
  }
  void cleanup() {
    SetUi(nullptr);
    delete ui_;
    TIndexFile::SetBuildBudget(0);
  }

  void TitleClickSortsAMillionRecordsAndCancels() {
    constexpr std::int64_t kRecords = 1000000;
    QTemporaryDir dir;
    const QString path = MakeLargeTable(dir, kRecords);
    const QStringList folders_before = SortFolders();
    // A small budget makes the build sort runs into temporary files and merge them.
    TIndexFile::SetBuildBudget(std::size_t{2} << 20);
    TForm1 w;
    w.resize(900, 600);
    w.show();
    QVERIFY(w.OpenInNewTab(path));
    const QStringList physical = ShownTexts(w, 1);
    QVERIFY(physical.size() > 5);

    for (const bool descending : {false, true}) {
      ClickTitle(w, 1);
      QCOMPARE(w.SortField(), 1);
      QCOMPARE(w.SortDescending(), descending);
      const auto want = SortedKeys(kRecords, descending);
      const std::vector<std::int64_t>& rows = w.Grid()->Model()->Window();
      const QStringList shown = ShownTexts(w, 1);
      QVERIFY(rows.size() > 5);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        QCOMPARE(shown[static_cast<int>(r)], QString::fromStdString(want[r].first));
        if (!descending) QCOMPARE(rows[r], want[r].second);
      }
      QCOMPARE(w.Grid()->View()->horizontalHeader()->sortIndicatorSection(), 1);
      QCOMPARE(w.Grid()->View()->horizontalHeader()->sortIndicatorOrder(),
               descending ? Qt::DescendingOrder : Qt::AscendingOrder);
      // The table's index list and folder stay the user's.
      QVERIFY(w.Dbf1().IndexDefs.empty());
      QCOMPARE(FilesIn(dir.path()), QStringList{"large.dbf"});
      QVERIFY(w.StatusText().contains("Sorted by NAME"));
      QVERIFY(w.StatusText().startsWith("Index:  |"));
    }
    // The last record in descending order, and the end of the table, are found through it.
    w.Action("actLast")->trigger();
    QCOMPARE(QString::fromStdString(w.Dbf1().FieldByName("NAME").AsString()),
             QString::fromStdString(SortedKeys(kRecords, false).front().first));

    // A sort by ID cancelled while the keys are read leaves the order as it was.
    w.Action("actFirst")->trigger();
    const std::vector<std::int64_t> before = w.Grid()->Model()->Window();
    const QString index_before = w.SortIndexPath();
    // Its progress window comes up after 300 ms, and its Cancel stops the sort.
    int reports = 0;
    qint64 shown_at = -1;
    // The sort waits at its reports until its progress window is up (at most 10 s): an idle
    // machine sorts a million numbers in less than the window's delay.
    std::atomic<bool> window_up{false};
    w.SetSortReportHook([&window_up] {
      for (int i = 0; i < 1000 && !window_up.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    QElapsedTimer clock;
    clock.start();
    const auto cancel = connect(&w, &TForm1::SortProgress, &w, [&](qint64, qint64) {
      ++reports;
      auto* progress = w.findChild<QProgressDialog*>();
      if (shown_at >= 0 || !progress || !progress->isVisible()) return;
      shown_at = clock.elapsed();
      window_up = true;
      QPushButton* button = progress->findChild<QPushButton*>();
      QVERIFY(button && button->text().contains("Cancel"));
      QTest::mouseClick(button, Qt::LeftButton);
    });
    QVERIFY(!w.SortByColumn(0));
    disconnect(cancel);
    w.SetSortReportHook({});
    QVERIFY(reports > 0);
    QVERIFY2(shown_at >= 300, qPrintable(QString::number(shown_at)));
    QCOMPARE(w.SortField(), 1);
    QVERIFY(w.SortDescending());
    QCOMPARE(w.SortIndexPath(), index_before);
    QCOMPARE(w.Grid()->Model()->Window(), before);
    QCOMPARE(SortFolders().size(), folders_before.size() + 1);
    QVERIFY(ui_->messages.isEmpty());

    // Each tab keeps its sort: away on another tab and back, the grid is sorted as before.
    const QString other = dir.filePath("p3.dbf");
    QVERIFY(QFile::copy(VX_TESTDATA "/p3.dbf", other));
    QVERIFY(QFile::copy(VX_TESTDATA "/p3.dbt", dir.filePath("p3.dbt")));
    QVERIFY(w.OpenInNewTab(other));
    QCOMPARE(w.SortField(), -1);
    w.Tabs()->setCurrentIndex(0);
    QCOMPARE(w.SortField(), 1);
    QVERIFY(w.SortDescending());
    QCOMPARE(ShownTexts(w, 1).first(), QString::fromStdString(SortedKeys(kRecords, true).front().first));
    w.Tabs()->setCurrentIndex(1);
    w.CloseTab();

    // Closing the table drops the temporary index with its folder; the table opens in its
    // own order again.
    w.CloseTab();
    QCOMPARE(SortFolders(), folders_before);
    QVERIFY(!QFile::exists(index_before));
    QVERIFY(w.OpenInNewTab(path));
    QCOMPARE(ShownTexts(w, 1).first(5), physical.first(5));
    QCOMPARE(w.SortField(), -1);
  }

  void ATablesOwnIndexIsLeftAsItWas() {
    QTemporaryDir dir;
    const QString path = dir.filePath("t.dbf");
    {
      TDbfTable t;
      t.SetTableName(path.toStdString());
      TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
      defs.AddNative("NAME", 'C', 10, 0);
      defs.AddNative("QTY", 'N', 4, 0);
      defs.AddNative("NOTE", 'M', 10, 0);
      defs.AddNative("DAY", 'D');
      t.CreateTableFile(&defs);
      t.Open();
      const char* names[] = {"delta", "alpha", "echo", "charlie", "bravo"};
      const int qty[] = {3, 5, 1, 4, 2};
      const char* days[] = {"20240301", "20231231", "20240115", "19991231", "20240302"};
      for (int i = 0; i < 5; ++i) {
        t.Append();
        t.FieldByName("NAME").SetAsString(names[i]);
        t.FieldByName("QTY").SetAsInteger(qty[i]);
        const std::string day = days[i];
        TDateTime d = 0;
        EncodeDate(std::stoi(day.substr(0, 4)), std::stoi(day.substr(4, 2)), std::stoi(day.substr(6, 2)), d);
        t.FieldByName("DAY").SetAsDateTime(d);
        t.Post();
      }
      t.Close();
      t.Exclusive = true;
      t.Open();
      t.MakeIndex("byname.ndx", "NAME");
    }
    QFile ndx(dir.filePath("byname.ndx"));
    QVERIFY(ndx.open(QIODevice::ReadOnly));
    const QByteArray ndx_bytes = ndx.readAll();
    ndx.close();

    TForm1 w;
    w.resize(900, 600);
    w.show();
    QVERIFY(w.OpenInNewTab(path));
    ui_->files = {dir.filePath("byname.ndx")};
    w.Action("actChangeIndex")->trigger();
    w.Dbf1().SetIndexName("byname.ndx");
    w.RefreshStatus();
    w.Grid()->Resync();
    QCOMPARE(ShownTexts(w, 0), (QStringList{"alpha", "bravo", "charlie", "delta", "echo"}));
    const TDbfIndexDefs defs_before = w.Dbf1().IndexDefs;

    // Sorting by a number and by a date; the index of the table stays open and untouched.
    const struct {
      int field;
      QStringList names;
    } cases[] = {
        {1, {"echo", "bravo", "delta", "charlie", "alpha"}},
        {3, {"charlie", "alpha", "echo", "delta", "bravo"}},
    };
    for (const auto& c : cases) {
      QVERIFY(w.SortByColumn(c.field));
      QCOMPARE(ShownTexts(w, 0), c.names);
      QVERIFY(w.StatusText().startsWith("Index: byname.ndx |"));
    }
    // An edit in sorted order moves the record to its place.
    w.Dbf1().First();
    w.Dbf1().Edit();
    TDateTime later = 0;
    EncodeDate(2030, 1, 1, later);
    w.Dbf1().FieldByName("DAY").SetAsDateTime(later);
    w.Dbf1().Post();
    w.Grid()->Resync();
    QCOMPARE(ShownTexts(w, 0), (QStringList{"alpha", "echo", "delta", "bravo", "charlie"}));
    // A memo or a logical cannot order the records: said so, and the order stays.
    QVERIFY(!w.SortByColumn(2));
    QCOMPARE(ui_->Last(), QString("error: Records cannot be sorted by the field \"NOTE\"."));
    QCOMPARE(w.SortField(), 3);
    // Choosing an index goes back to the table's own order first.
    ui_->files = {dir.filePath("byname.ndx")};
    w.Action("actChangeIndex")->trigger();
    QCOMPARE(w.SortField(), -1);
    QCOMPARE(ShownTexts(w, 0), (QStringList{"alpha", "bravo", "charlie", "delta", "echo"}));
    QCOMPARE(w.Dbf1().IndexName(), std::string("byname.ndx"));
    // Sorting again, then packing: the pack works on the table's own indexes.
    QVERIFY(w.SortByColumn(1));
    ui_->answers = {TUiSeam::Answer::Yes};
    w.Action("actPack")->trigger();
    QVERIFY(w.Dbf1().Active());
    QCOMPARE(w.SortField(), -1);
    QCOMPARE(w.Dbf1().IndexDefs.size(), defs_before.size());
    w.CloseTab();
    QCOMPARE(w.TabInfos().size(), std::size_t{0});
    QVERIFY(ndx.open(QIODevice::ReadOnly));
    // The pack rebuilt the table's index (its own command); the order it gives is the same.
    QCOMPARE(ndx.size(), ndx_bytes.size());
    QCOMPARE(FilesIn(dir.path()), (QStringList{"byname.ndx", "t.dbf", "t.dbt"}));
  }

  void MemoCellsShowTheirFirstLine() {
    QTemporaryDir dir;
    const QString path = dir.filePath("m.dbf");
    const QString long_line = QString("word ").repeated(30).trimmed();
    const struct {
      QString note;
      QString shown;
    } cases[] = {
        {"", "(Memo)"},
        {"one line", "one line"},
        {"first line\r\nsecond line", QString("first line") + QChar(0x2026)},
        {"\n\n  after empty lines  \nmore", QString("after empty lines") + QChar(0x2026)},
        {long_line, long_line.left(59).trimmed() + QChar(0x2026)},
        {QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e\tund mehr"), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e und mehr")},
    };
    {
      TDbfTable t;
      t.SetTableName(path.toStdString());
      TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
      defs.AddNative("NAME", 'C', 10, 0);
      defs.AddNative("NOTE", 'M', 10, 0);
      defs.AddNative("DATA", 'B', 10, 0);
      t.CreateTableFile(&defs);
      t.Open();
      for (const auto& c : cases) {
        t.Append();
        t.FieldByName("NAME").SetAsString("x");
        t.FieldByName("NOTE").SetAsString(c.note.toStdString());
        t.FieldByName("DATA").SetAsString("\x01\x02 binary");
        t.Post();
      }
    }
    TForm1 w;
    w.resize(900, 600);
    w.show();
    QVERIFY(w.OpenInNewTab(path));
    TDbfGridModel* m = w.Grid()->Model();
    QCOMPARE(m->rowCount(), static_cast<int>(std::size(cases)));
    for (int r = 0; r < m->rowCount(); ++r) {
      const auto& c = cases[r];
      QCOMPARE(m->data(m->index(r, 1), Qt::DisplayRole).toString(), c.shown);
      QCOMPARE(m->data(m->index(r, 1), Qt::ToolTipRole).toString(), c.note);
      // A binary memo keeps its marker and has no tip.
      QCOMPARE(m->data(m->index(r, 2), Qt::DisplayRole).toString(), QString("(BLOB)"));
      QVERIFY(m->data(m->index(r, 2), Qt::ToolTipRole).isNull());
    }
  }

  void CopyAndPasteARangeAsTabSeparatedText() {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.dbf");
    std::vector<testkit::TSampleRow> rows = testkit::NumberedRows(8);
    rows[0].note = "line one\tx\nline \"two\"";
    testkit::MakeSample(path, rows);
    const QJsonArray before = PeerRows(path);
    QCOMPARE(before.size(), 8);
    TForm1 w;
    w.resize(900, 600);
    w.show();
    QVERIFY(w.OpenInNewTab(path));

    // Three records of NAME..OK, pasted three records further down.
    Select(w, 0, 0, 2, 4);
    w.Action("actCopyCells")->trigger();
    QStringList lines = ui_->clipboard.split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[3], QString());
    QCOMPARE(lines[0].split('\t').mid(0, 3), (QStringList{"Name0001", "1", "1.25"}));
    QCOMPARE(lines[1].split('\t').size(), 5);
    Select(w, 4, 0, 4, 0);
    w.Action("actPasteCells")->trigger();
    QVERIFY2(ui_->messages.isEmpty(), qPrintable(ui_->messages.join('\n')));
    QJsonArray after = PeerRows(path);
    QCOMPARE(after.size(), 8);
    for (int r = 0; r < 8; ++r) {
      const QJsonArray want = before[r >= 4 && r < 7 ? r - 4 : r].toArray();
      const QJsonArray got = after[r].toArray();
      for (int f = 0; f < 5; ++f) QCOMPARE(got[f], want[f]);
      QCOMPARE(got[5], before[r].toArray()[5]);  // the memo was not in the range
    }

    // Cells that do not fit their fields are refused one by one; the others are stored.
    ui_->clipboard = "Bad\tabc\t1.5\t31/31/2001\tmaybe\nThis name is far too long for it\t7\n";
    Select(w, 0, 0, 0, 0);
    w.Action("actPasteCells")->trigger();
    QCOMPARE(ui_->messages.size(), 1);
    const QStringList refused = ui_->messages[0].split('\n');
    QCOMPARE(refused.size(), 5);
    QCOMPARE(refused[0], QString("error: Some cells were not pasted:"));
    const char* const prefixes[] = {"Line 1, QTY: ", "Line 1, BORN: ", "Line 1, OK: ",
                                    "Line 2, NAME: the text is longer than the field's 24 characters"};
    for (int k = 0; k < 4; ++k) QVERIFY2(refused[k + 1].startsWith(prefixes[k]), qPrintable(refused[k + 1]));
    after = PeerRows(path);
    const QJsonArray first = after[0].toArray(), second = after[1].toArray();
    QCOMPARE(first[0].toString(), QString("Bad"));
    QCOMPARE(first[1], before[0].toArray()[1]);
    QCOMPARE(first[2].toDouble(), 1.5);
    QCOMPARE(first[3], before[0].toArray()[3]);
    QCOMPARE(first[4], before[0].toArray()[4]);
    QCOMPARE(second[0], before[1].toArray()[0]);
    QCOMPARE(second[1].toInt(), 7);

    // A memo with a tab and a line break goes between quotes, and comes back whole.
    Select(w, 0, 5, 0, 5);
    w.Action("actCopyCells")->trigger();
    QCOMPARE(ui_->clipboard, QString("\"line one\tx\nline \"\"two\"\"\"\n"));

    // Whole columns: their titles, then every record.
    ui_->messages.clear();
    w.Grid()->View()->selectionModel()->clearSelection();
    w.Grid()->View()->selectColumn(0);
    w.Grid()->View()->selectionModel()->select(w.Grid()->Model()->index(0, 1),
                                               QItemSelectionModel::Select | QItemSelectionModel::Columns);
    w.Action("actCopyCells")->trigger();
    lines = ui_->clipboard.split('\n');
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines[0], QString("NAME\tQTY"));
    QCOMPARE(lines[1], QString("Bad\t1"));
    QCOMPARE(lines[2], QString("Name0002\t7"));
    QCOMPARE(lines[8], QString("Name0008\t8"));
    // Pasted back at the top, the title line is passed over.
    ui_->clipboard = "NAME\tQTY\nGood\t9\n";
    Select(w, 0, 0, 0, 0);
    w.Action("actPasteCells")->trigger();
    QVERIFY(ui_->messages.isEmpty());
    after = PeerRows(path);
    QCOMPARE(after[0].toArray()[0].toString(), QString("Good"));
    QCOMPARE(after[0].toArray()[1].toInt(), 9);
    QCOMPARE(after[1].toArray()[0].toString(), QString("Name0002"));
  }

  void ACodePageChosenForATableWithoutLanguageByte() {
    const RestoreOnExit<int> ansi(codepage::AnsiCodePage(), codepage::SetAnsiCodePage);
    codepage::SetAnsiCodePage(1252);
    QTemporaryDir dir;
    const QString path = dir.filePath("ru.dbf");
    {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(Cp866Table());
    }
    const QByteArray bytes = testkit::ReadBytes(path);
    const QString privet = QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
    const QString yolka = QString::fromUtf8("\xd0\x81\xd0\xbb\xd0\xba\xd0\xb0");
    TForm1 w;
    w.resize(900, 600);
    w.show();
    QVERIFY(w.OpenInNewTab(path));
    // The menu lists the pages tables are read through here.
    QCOMPARE(w.Action("actCodePage866")->text(), QString("866 (DOS Cyrillic)"));
    QVERIFY(w.Action("actCodePage1251") && w.Action("actCodePage437") && w.Action("actCodePage0"));
    const auto shown = [&] { return ShownTexts(w, 0); };
    QVERIFY(shown()[0] != privet);

    w.Action("actCodePage866")->trigger();
    QCOMPARE(w.ChosenCodePage(), 866);
    QCOMPARE(shown(), (QStringList{privet, yolka}));
    QCOMPARE(testkit::ReadBytes(path), bytes);
    // Filters and typed text go through the same page.
    w.FilterEdit()->setText("NAME = '" + yolka + "'");
    w.ApplyFilter();
    QCOMPARE(w.VisualCount(), 1);
    w.CancelFilter();
    TDbfGridModel* m = w.Grid()->Model();
    QVERIFY(m->setData(m->index(0, 0), QString::fromUtf8("\xd0\x9c\xd0\xb8\xd1\x80"), Qt::EditRole));
    w.Action("actSave")->trigger();
    QVERIFY(ui_->messages.isEmpty());
    QByteArray changed = bytes;
    changed.replace(66, 12, QByteArray::fromHex("8ca8e0") + QByteArray(9, ' '));
    const QByteArray now = testkit::ReadBytes(path);
    QCOMPARE(now.mid(32), changed.mid(32));
    QCOMPARE(int(now[29]), 0);

    // Remembered for the file while the program runs, and given up on request.
    w.CloseTab();
    QVERIFY(w.OpenInNewTab(dir.path() + "/./ru.dbf"));
    QCOMPARE(w.ChosenCodePage(), 866);
    QCOMPARE(shown()[1], yolka);
    w.Action("actCodePage0")->trigger();
    QCOMPARE(w.ChosenCodePage(), 0);
    QCOMPARE(shown()[1], QString::fromUtf8("\xc3\xb0\xc2\xab\xc2\xaa\xc2\xa0"));
  }

  void DroppedFilesOpenAndTheRecentListReopensThem() {
    QTemporaryDir dir;
    const QString a = dir.filePath("a&b.dbf"), b = dir.filePath("b.dbf");
    testkit::MakeSample(a, testkit::NumberedRows(2));
    testkit::MakeSample(b, testkit::NumberedRows(3));
    TForm1 w;
    w.show();
    QVERIFY(!w.findChild<QMenu*>("menuRecent")->isEnabled());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl("https://example.org/c.dbf"),
                  QUrl::fromLocalFile(dir.filePath("missing.dbf"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    QCOMPARE(w.Tabs()->count(), 2);
    QCOMPARE(w.windowTitle(), "Lumbra - " + b);
    QCOMPARE(w.RecentFiles(), (QStringList{b, a}));
    QVERIFY(ui_->messages.isEmpty());
    // Nothing that is not a local file is taken.
    QMimeData web;
    web.setUrls({QUrl("https://example.org/c.dbf")});
    QDragEnterEvent refuse(QPoint(10, 10), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    refuse.setAccepted(false);
    QApplication::sendEvent(&w, &refuse);
    QVERIFY(!refuse.isAccepted());

    // The menu shows the older one in its tab (it is open), which becomes the latest.
    QMenu* recent = w.findChild<QMenu*>("menuRecent");
    QVERIFY(recent->isEnabled());
    QCOMPARE(recent->actions().size(), 2);
    QCOMPARE(recent->actions()[1]->text(), "&2 " + QString(a).replace("&", "&&"));
    recent->actions()[1]->trigger();
    QCOMPARE(w.Tabs()->count(), 2);
    QCOMPARE(w.Tabs()->currentIndex(), 0);
    QCOMPARE(w.windowTitle(), "Lumbra - " + a);
    QCOMPARE(w.RecentFiles(), (QStringList{a, b}));
    // A table that can no longer be opened stays out of the list.
    QFile::remove(b);
    w.findChild<QMenu*>("menuRecent")->actions()[1]->trigger();
    QCOMPARE(w.Tabs()->count(), 2);
    QCOMPARE(w.RecentFiles(), (QStringList{a, b}));
  }

  void TheDesktopEntryOffersTheViewerForTables() {
    QFile f(VX_DESKTOP_FILE);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList types;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("MimeType=")) types = QString::fromUtf8(line.mid(9)).split(';', Qt::SkipEmptyParts);
    QVERIFY(types.contains("application/x-dbf"));
    QVERIFY(types.contains("application/dbase"));
    int status = 0;
    const QString out = testkit::Run("desktop-file-validate", {VX_DESKTOP_FILE}, &status);
    QCOMPARE(status, 0);
    QCOMPARE(out.trimmed(), QString());
  }
};

QTEST_MAIN(GridExtrasTest)
#include "grid_extras_test.moc"
