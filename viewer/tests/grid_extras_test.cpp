// The grid's additions over the window's basic commands: sorting by a click on a column title,
// memo previews, copying and pasting ranges as tab-separated text, and choosing the code page
// a table is read through.
#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "DbfFile.h"
#include "DbfGrid.h"
#include "FakeUi.h"
#include "IndexFile.h"
#include "MainWindow.h"
#include "ValueText.h"

namespace {

// The key of generated record i (from 0): ten letters, one of 300000 values, so that many
// keys come more than once.
std::string KeyOf(std::int64_t i) {
  std::uint64_t x = static_cast<std::uint64_t>(i % 300000) + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string s;
  for (int k = 0; k < 10; ++k, x /= 26) s.push_back(static_cast<char>('A' + x % 26));
  return s;
}

// A table ID N(8), NAME C(10), AMOUNT N(10,2) of `records` generated records, written in
// batches; every 9th record is deleted (hidden, as by default).
QString MakeLargeTable(const QTemporaryDir& dir, std::int64_t records) {
  const QString path = dir.filePath("large.dbf");
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("ID", 'N', 8, 0);
  defs.AddNative("NAME", 'C', 10, 0);
  defs.AddNative("AMOUNT", 'N', 10, 2);
  TDbfFile file(path.toStdString());
  file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseIV, defs, 0x57);
  const int rs = file.RecordLength();
  constexpr std::int64_t kBatch = 8192;
  std::vector<char> batch(static_cast<std::size_t>(rs * kBatch));
  for (std::int64_t first = 0; first < records; first += kBatch) {
    const std::int64_t n = std::min(kBatch, records - first);
    for (std::int64_t k = 0; k < n; ++k) {
      char* rec = batch.data() + k * rs;
      const std::int64_t i = first + k;
      file.InitRecord(rec);
      file.SetFieldData(0, rec, TVariant::Integer(i + 1));
      file.SetFieldData(1, rec, TVariant::String(KeyOf(i)));
      file.SetFieldData(2, rec, TVariant::Float(static_cast<double>((i * 7919) % 100000) / 100.0));
      if (i % 9 == 4) rec[0] = '*';
    }
    file.WriteAt(file.RecordOffset(first + 1), batch.data(), static_cast<std::size_t>(n * rs));
  }
  file.WriteFileHeader();
  return path;
}

// The records the generator wrote, as (key, record number) of the shown ones, in the order
// of a plain sort of the keys; equal keys in record order.
std::vector<std::pair<std::string, std::int64_t>> SortedKeys(std::int64_t records, bool descending) {
  std::vector<std::pair<std::string, std::int64_t>> keys;
  for (std::int64_t i = 0; i < records; ++i)
    if (i % 9 != 4) keys.emplace_back(KeyOf(i), i + 1);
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
    int reports = 0;
    const auto cancel = connect(&w, &TForm1::SortProgress, &w, [&](qint64 done, qint64) {
      ++reports;
      if (done > 0) w.CancelSort();
    });
    QVERIFY(!w.SortByColumn(0));
    disconnect(cancel);
    QVERIFY(reports > 0);
    QCOMPARE(w.SortField(), 1);
    QVERIFY(w.SortDescending());
    QCOMPARE(w.SortIndexPath(), index_before);
    QCOMPARE(w.Grid()->Model()->Window(), before);
    QCOMPARE(SortFolders().size(), folders_before.size() + 1);
    QVERIFY(ui_->messages.isEmpty());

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
};

QTEST_MAIN(GridExtrasTest)
#include "grid_extras_test.moc"
