#include <QAction>
#include <QLineEdit>
#include <QTableView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProgressDialog>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <linux/capability.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "DbfGrid.h"
#include "ExportWizard.h"
#include "FakeUi.h"
#include "MainWindow.h"
#include "ValueText.h"

namespace {

// A dBase IV table NAME C(10), QTY N(4,0), NOTE M with the given rows.
QString MakeTable(const QTemporaryDir& dir, const QString& name,
                  const std::vector<std::pair<QString, int>>& rows) {
  const QString path = dir.filePath(name);
  TDbfTable t;
  t.SetTableName(path.toStdString());
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("NAME", 'C', 10, 0);
  defs.AddNative("QTY", 'N', 4, 0);
  defs.AddNative("NOTE", 'M', 10, 0);
  t.CreateTableFile(&defs);
  t.Open();
  for (const auto& [n, q] : rows) {
    t.Append();
    t.FieldByName("NAME").SetAsString(n.toStdString());
    t.FieldByName("QTY").SetAsInteger(q);
    t.Post();
  }
  t.Close();
  return path;
}

std::vector<std::pair<QString, int>> TenRows() {
  std::vector<std::pair<QString, int>> rows;
  for (int i = 1; i <= 10; ++i) rows.push_back({QString("n%1").arg(i), i});
  return rows;
}

// Takes away, for its lifetime, the power of root to write files whose mode forbids it, so
// that a read-only file is read-only for the test as it is for a user.
class NoFileOverride {
 public:
  NoFileOverride() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
    less[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    active_ = syscall(SYS_capset, &header_, less) == 0;
  }
  ~NoFileOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

// An index file `ndx` on NAME for the table `path`.
void MakeNameIndex(const QString& path, const QString& ndx) {
  TDbfTable t;
  t.SetTableName(path.toStdString());
  t.Exclusive = true;
  t.Open();
  t.MakeIndex(ndx.toStdString(), "NAME");
}

// The table's memo NOTE of record `rec` gets `text`.
void SetNote(const QString& path, int rec, const QString& text) {
  TDbfTable t;
  t.SetTableName(path.toStdString());
  t.Open();
  t.GotoBookmark(rec);
  t.Edit();
  t.FieldByName("NOTE").SetAsString(text.toStdString());
  t.Post();
}

// Every file of a folder with its bytes and modification time, as one comparable text.
QMap<QString, QPair<QByteArray, qint64>> Snapshot(const QString& dir) {
  QMap<QString, QPair<QByteArray, qint64>> out;
  for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files)) {
    QFile f(fi.filePath());
    f.open(QIODevice::ReadOnly);
    struct stat st {};
    ::stat(QFile::encodeName(fi.filePath()).constData(), &st);
    out[fi.fileName()] = {f.readAll(), qint64{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// An old time stamp on every file of a folder: any write moves it to now.
void AgeFiles(const QString& dir) {
  const struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
  for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files))
    ::utimensat(AT_FDCWD, QFile::encodeName(fi.filePath()).constData(), old, 0);
}

QString ReadAll(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return QString::fromLatin1(f.readAll());
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

  FakeUi* ui_ = nullptr;

 private slots:
  void init() {
    ui_ = new FakeUi;
    SetUi(ui_);
  }
  void cleanup() {
    SetUi(nullptr);
    delete ui_;
  }

  void StartsWithTheCommandLine() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "a.dbf", TenRows());
    TForm1 w;
    w.ApplyCommandLine({path, "/full"});
    QCOMPARE(w.windowTitle(), "Lumbra - " + path);
    QCOMPARE(w.Tabs()->count(), 1);
    QCOMPARE(w.Tabs()->tabText(0), QString("a.dbf"));
    QVERIFY(w.Dbf1().Active());
    QVERIFY(!w.Action("actShowToolbar")->isChecked());
    QVERIFY(!w.Action("actShowStatusbar")->isChecked());
    QVERIFY(w.windowState() & Qt::WindowMaximized);

    TForm1 none;
    none.ApplyCommandLine({dir.filePath("missing.dbf")});
    QCOMPARE(none.windowTitle(), QString("Lumbra"));
    QCOMPARE(none.Tabs()->count(), 0);
    QVERIFY(!none.Dbf1().Active());
    QVERIFY(ui_->messages.isEmpty());
  }

  void OpensTablesInTabsAndKeepsEachTabsFilter() {
    QTemporaryDir dir;
    const QString a = MakeTable(dir, "a.dbf", TenRows());
    const QString b = MakeTable(dir, "b.dbf", {{"x", 1}, {"y", 2}});
    TForm1 w;
    ui_->files = {a, b, a};
    w.Action("actOpen")->trigger();
    w.FilterEdit()->setText("QTY > 7");
    w.ApplyFilter();
    QCOMPARE(w.VisualCount(), 3);
    QVERIFY(w.StatusText().contains("Count: 10"));
    w.Action("actOpen")->trigger();
    QCOMPARE(w.FilterEdit()->text(), QString());  // a new tab starts without a filter
    w.Action("actOpen")->trigger();               // the same file again: a third tab
    QCOMPARE(w.Tabs()->count(), 3);
    w.Tabs()->setCurrentIndex(1);
    QCOMPARE(w.Dbf1().RecordCount(), 2);
    w.Tabs()->setCurrentIndex(0);
    QCOMPARE(w.FilterEdit()->text(), QString("QTY > 7"));
    QCOMPARE(w.VisualCount(), 3);  // reapplied on open
    ui_->files = {dir.filePath("broken.dbf")};
    QFile broken(dir.filePath("broken.dbf"));
    broken.open(QIODevice::WriteOnly);
    broken.write("not a table at all, just text");
    broken.close();
    w.Action("actOpen")->trigger();
    QVERIFY(ui_->Last().startsWith("error: Error openning DBF File with: "));
    QCOMPARE(w.Tabs()->count(), 3);  // the failed tab is gone again
  }

  // Tables written by independent programs (python3-dbf, LibreOffice, Perl XBase), opened in
  // tabs, browsed to the end, filtered, sorted by a column title, shown in index order and
  // closed, in the viewer's shared mode and read-only, keep every byte and time stamp of
  // their table, memo and index files.
  void ViewingLeavesEveryFileAsItWas() {
    for (const bool read_only : {false, true}) {
      QTemporaryDir dir;
      const QList<QPair<QString, QString>> tables = {
          {"p3.dbf", "AGE > 0"}, {"lo.dbf", "AMT > 0"}, {"xb4.dbf", "AMT < 0"}, {"xb4nm.dbf", "AMT < 0"}, {"vfp.dbf", "N > 0"}};
      for (const char* f : {"p3.dbf", "p3.dbt", "lo.dbf", "lo.dbt", "xb4.dbf", "xb4.dbt", "xb4nm.dbf", "vfp.dbf", "vfp.fpt"}) {
        QVERIFY(QFile::copy(QString(VX_TESTDATA "/") + f, dir.filePath(f)));
        QFile::setPermissions(dir.filePath(f), QFile::ReadOwner | QFile::WriteOwner);
      }
      MakeNameIndex(dir.filePath("lo.dbf"), "NAME");  // its production index
      AgeFiles(dir.path());
      if (read_only)
        for (const QFileInfo& fi : QDir(dir.path()).entryInfoList(QDir::Files))
          QVERIFY(QFile::setPermissions(fi.filePath(), QFile::ReadOwner));
      const auto before = Snapshot(dir.path());
      {
        NoFileOverride as_a_user;
        TForm1 w;
        w.resize(900, 600);
        for (const auto& [name, filter] : tables) {
          const QString t = dir.filePath(name);
          QVERIFY2(w.OpenInNewTab(t), qPrintable(t));
          QCOMPARE(w.Dbf1().CanModify(), !read_only);
          w.Action("actLast")->trigger();
          w.Action("actFirst")->trigger();
          w.FilterEdit()->setText(filter);
          w.ApplyFilter();
          QVERIFY2(w.VisualCount() < static_cast<int>(w.Dbf1().DbfFile()->PhysicalRecordCount()), qPrintable(t));
          w.CancelFilter();
          QVERIFY(w.SortByColumn(0));
          w.Action("actLast")->trigger();
        }
        w.Tabs()->setCurrentIndex(1);  // lo.dbf again, in the order of its index
        w.Dbf1().SetIndexName("NAME");
        w.Action("actLast")->trigger();
        w.Action("actFirst")->trigger();
        while (w.Tabs()->count() > 0) w.CloseTab();
      }
      const auto after = Snapshot(dir.path());
      QCOMPARE(after.keys(), before.keys());
      for (const QString& name : before.keys()) {
        QVERIFY2(after[name].first == before[name].first, qPrintable(name + " changed its bytes"));
        QVERIFY2(after[name].second == before[name].second, qPrintable(name + " has a new time stamp"));
      }
    }
  }

  void FilterErrorsAndCancel() {
    QTemporaryDir dir;
    TForm1 w;
    w.OpenInNewTab(MakeTable(dir, "a.dbf", TenRows()));
    w.FilterEdit()->setText("QTY >");
    w.ApplyFilter();
    QVERIFY(ui_->Last().startsWith("error: Filter error: "));
    QCOMPARE(w.FilterEdit()->text(), QString());  // no filter was in force, nor is one now
    QCOMPARE(w.VisualCount(), 10);
    w.CancelFilter();
    QCOMPARE(w.FilterEdit()->text(), QString());
    QCOMPARE(w.VisualCount(), 10);
  }

  // A filter that fails leaves the last good one in force in the box, the grid and the tab,
  // also after switching tabs and back; its message says where the error is.
  void AFailedFilterLeavesTheLastGoodOne() {
    QTemporaryDir dir;
    TForm1 w;
    w.OpenInNewTab(MakeTable(dir, "a.dbf", TenRows()));
    w.OpenInNewTab(MakeTable(dir, "b.dbf", {{"x", 1}}));
    w.Tabs()->setCurrentIndex(0);
    w.FilterEdit()->setText("QTY > 7");
    w.ApplyFilter();
    QCOMPARE(w.Grid()->Model()->rowCount(), 3);
    const struct {
      const char* text;
      const char* message;
    } cases[] = {
        {"QTY > .", "error: Filter error: \".\" at character 7 of \"QTY > .\" is neither a field of the table nor an "
                    "operator, function or value."},
        {"QTY = 1 NAME = 'n1'", "error: Filter error: an operator is missing before \"NAME\" at character 9 of "
                                "\"QTY = 1 NAME = 'n1'\"."},
        {"QTY >", "error: Filter error: Function or operand has too few arguments (in \"QTY >\")"},
    };
    for (const auto& c : cases) {
      w.FilterEdit()->setText(c.text);
      w.ApplyFilter();
      QCOMPARE(ui_->Last(), QString(c.message));
      QCOMPARE(w.FilterEdit()->text(), QString("QTY > 7"));
      QCOMPARE(w.Grid()->Model()->rowCount(), 3);
      QVERIFY(w.StatusText().contains("Count: 10"));
      QCOMPARE(w.TabInfos()[0].filter, QString("QTY > 7"));
    }
    w.Tabs()->setCurrentIndex(1);
    QCOMPARE(w.FilterEdit()->text(), QString());
    w.Tabs()->setCurrentIndex(0);
    QCOMPARE(w.FilterEdit()->text(), QString("QTY > 7"));
    QCOMPARE(w.Grid()->Model()->rowCount(), 3);
    QCOMPARE(w.VisualCount(), 3);
    // A cancelled filter stays cancelled when the tab comes back.
    w.CancelFilter();
    w.Tabs()->setCurrentIndex(1);
    w.Tabs()->setCurrentIndex(0);
    QCOMPARE(w.FilterEdit()->text(), QString());
    QCOMPARE(w.VisualCount(), 10);
  }

  void ClosingTabsNeverReadsPastTheList() {
    QTemporaryDir dir;
    TForm1 w;
    w.CloseTab();
    QCOMPARE(ui_->Last(), QString("error: tab not selected"));
    const QString a = MakeTable(dir, "a.dbf", TenRows());
    w.OpenInNewTab(a);
    w.FilterEdit()->setText("QTY > 5");
    w.ApplyFilter();
    w.CloseTab();  // the last tab
    QCOMPARE(w.Tabs()->count(), 0);
    QVERIFY(!w.Dbf1().Active());
    QCOMPARE(w.FilterEdit()->text(), QString());
    // A quick-opened table gets a tab like any other, which keeps its filter.
    w.QuickOpen(a);
    QCOMPARE(w.windowTitle(), "Lumbra - " + a);
    w.FilterEdit()->setText("QTY > 8");
    w.ApplyFilter();
    QCOMPARE(w.VisualCount(), 2);
    QCOMPARE(static_cast<int>(w.TabInfos().size()), 1);
    QCOMPARE(w.TabInfos()[0].filter, QString("QTY > 8"));
  }

  void EditPostCancelDeleteAndRecall() {
    QTemporaryDir dir;
    TForm1 w;
    w.OpenInNewTab(MakeTable(dir, "a.dbf", {{"ann", 1}, {"bob", 2}, {"cy", 3}}));
    TDbfGridModel* m = w.Grid()->Model();
    QVERIFY(m->setData(m->index(0, 0), "anna", Qt::EditRole));
    w.Action("actCancel")->trigger();
    QCOMPARE(w.Dbf1().FieldByName("NAME").AsString(), std::string("ann"));
    QVERIFY(m->setData(m->index(1, 1), "20", Qt::EditRole));
    QCOMPARE(w.Dbf1().RecNo(), 2);
    w.Action("actSave")->trigger();
    QCOMPARE(w.Dbf1().FieldByName("QTY").AsInteger(), 20);
    QVERIFY(!m->setData(m->index(1, 1), "x1", Qt::EditRole));  // not a number
    QVERIFY(ui_->Last().startsWith("error: "));
    w.Action("actCancel")->trigger();

    w.Action("actDelete")->trigger();  // bob
    QCOMPARE(w.VisualCount(), 2);
    w.Action("actShowDeleted")->setChecked(true);
    QCOMPARE(w.VisualCount(), 3);
    w.Dbf1().Next();
    QVERIFY(w.Dbf1().RecordIsDeleted());
    QCOMPARE(m->data(m->index(1, 0), Qt::ForegroundRole).value<QColor>(), QColor(0x80, 0, 0));
    QVERIFY(m->data(m->index(1, 0), Qt::FontRole).value<QFont>().strikeOut());
    w.Action("actIsDeleted")->trigger();
    QCOMPARE(ui_->Last(), QString("info: Deleted"));
    w.Action("actUndelete")->trigger();
    QVERIFY(!w.Dbf1().RecordIsDeleted());
    w.Action("actShowDeleted")->setChecked(false);
    QCOMPARE(w.VisualCount(), 3);
    w.Action("actRecordCount")->trigger();
    QCOMPARE(ui_->Last(), QString("info: Count: 3"));
  }

  void AnUnpostedEditIsPostedOnTabChangeAndClose() {
    QTemporaryDir dir;
    TForm1 w;
    const QString a = MakeTable(dir, "a.dbf", {{"ann", 1}});
    w.OpenInNewTab(a);
    w.OpenInNewTab(MakeTable(dir, "b.dbf", {{"bob", 2}}));
    w.Tabs()->setCurrentIndex(0);
    w.Dbf1().Edit();
    w.Dbf1().FieldByName("NAME").SetAsString("anne");
    w.Tabs()->setCurrentIndex(1);
    w.Tabs()->setCurrentIndex(0);
    QCOMPARE(w.Dbf1().FieldByName("NAME").AsString(), std::string("anne"));
    w.Dbf1().Edit();
    w.Dbf1().FieldByName("NAME").SetAsString("annie");
    w.show();
    QVERIFY(w.close());
    TDbfTable check;
    check.SetTableName(a.toStdString());
    check.Open();
    QCOMPARE(check.FieldByName("NAME").AsString(), std::string("annie"));
  }

  void PackAndZapAsk() {
    QTemporaryDir dir;
    TForm1 w;
    const QString a = MakeTable(dir, "a.dbf", TenRows());
    w.OpenInNewTab(a);
    w.Dbf1().Delete();
    ui_->answers = {TUiSeam::Answer::Yes};
    w.Action("actPack")->trigger();
    QCOMPARE(ui_->messages.first(), QString("ask: Pack Table?"));
    QCOMPARE(w.Dbf1().RecordCount(), 9);
    QVERIFY(w.Dbf1().Active());
    ui_->answers = {TUiSeam::Answer::No};
    w.Action("actZap")->trigger();
    QCOMPARE(ui_->Last(), QString("ask: Zap Table (Delete all)?"));
    QCOMPARE(w.Dbf1().RecordCount(), 9);
    ui_->answers = {TUiSeam::Answer::Yes};
    w.Action("actZap")->trigger();
    QCOMPARE(w.Dbf1().RecordCount(), 0);
    QVERIFY(w.Dbf1().Active());
    // With another program holding a table of records, zap says why it cannot and the
    // records stay.
    const QString b = MakeTable(dir, "b.dbf", TenRows());
    w.OpenInNewTab(b);
    TDbfTable other;
    other.SetTableName(b.toStdString());
    other.Open();
    const qsizetype errors = ui_->messages.filter("error: ").size();
    ui_->answers = {TUiSeam::Answer::Yes};
    w.Action("actZap")->trigger();
    QCOMPARE(ui_->messages.filter("error: ").size(), errors + 1);
    QVERIFY(w.Dbf1().Active());
    QCOMPARE(w.Dbf1().RecordCount(), 10);
    other.Close();
    TDbfTable check;
    check.SetTableName(b.toStdString());
    check.Open();
    QCOMPARE(check.RecordCount(), 10);
  }

  void PackAndReindexCanBeCancelled() {
    QTemporaryDir dir;
    TForm1 w;
    const QString a = MakeTable(dir, "a.dbf", TenRows());
    w.OpenInNewTab(a);
    w.Dbf1().Delete();
    // The first progress report lets events run; the Cancel button is pressed then.
    int cancels = 0;
    auto press_cancel = [&w, &cancels] {
      QTimer::singleShot(0, &w, [&w, &cancels] {
        if (auto* d = w.findChild<QProgressDialog*>()) {
          d->cancel();
          ++cancels;
        }
      });
    };
    press_cancel();
    ui_->answers = {TUiSeam::Answer::Yes};
    w.Action("actPack")->trigger();
    QCOMPARE(cancels, 1);
    QVERIFY(w.Dbf1().Active());
    QCOMPARE(w.Dbf1().RecordCount(), 10);  // nothing removed
    QVERIFY(ui_->messages.filter("error: ").isEmpty());
    w.Dbf1().MakeIndex("NAME", "NAME");
    // Names in the index's order: every record shown, sorted by name.
    auto walk = [&w] {
      QStringList names;
      w.Dbf1().SetIndexName("NAME");
      for (w.Dbf1().First(); !w.Dbf1().Eof(); w.Dbf1().Next())
        names << QString::fromStdString(w.Dbf1().FieldByName("NAME").AsString());
      return names;
    };
    const QStringList before = walk();
    QStringList sorted = before;
    sorted.sort();
    QCOMPARE(before, sorted);
    QVERIFY(before.size() >= 9);
    press_cancel();
    ui_->answers = {TUiSeam::Answer::Yes};
    w.Action("actReindex")->trigger();
    QCOMPARE(cancels, 2);
    QVERIFY(ui_->messages.filter("error: ").isEmpty());
    // The cancelled rebuild left the index as it was, and it still serves walks and searches.
    std::vector<std::string> names;
    w.Dbf1().ListIndexNames(names);
    QCOMPARE(names, std::vector<std::string>{"NAME"});
    QCOMPARE(walk(), before);
    QVERIFY(w.Dbf1().SearchKey(TVariant::String("n5")));
    QCOMPARE(w.Dbf1().FieldByName("QTY").AsInteger(), 5);
    w.Dbf1().SetIndexName("");
    QCoreApplication::processEvents();
    ui_->answers = {TUiSeam::Answer::Yes};
    w.Action("actPack")->trigger();  // not cancelled this time
    QCOMPARE(w.Dbf1().RecordCount(), 9);
  }

  void ExportToCsvWritesTheVisibleColumns() {
    QTemporaryDir dir;
    TForm1 w;
    const QString path = MakeTable(dir, "a.dbf", {{"a", 5}, {"", 7}});
    w.OpenInNewTab(path);
    w.Grid()->SetColumnVisible(1, false);
    const QString out = dir.filePath("out.txt");
    ui_->files = {out};
    w.Action("actExportCsv")->trigger();
    QCOMPARE(ui_->Last(), QString("info: Export Complete"));
    QCOMPARE(ReadAll(out), QString("a,\r\n,\r\n"));
    w.Grid()->SetColumnVisible(1, true);
    w.ExportToCsv(out);
    QCOMPARE(ReadAll(out), QString("a,5,\r\n,7,\r\n"));
    QVERIFY(!QFile::exists(out + ".part"));
  }

  void ExportGoesThroughTheChosenFormat() {
    QTemporaryDir dir;
    TForm1 w;
    w.OpenInNewTab(MakeTable(dir, "a.dbf", {{"ann", 5}}));
    const QString out = dir.filePath("out.csv");
    ui_->files = {out, dir.filePath("none.txt")};
    ui_->filters = {static_cast<int>(TExportFormat::Csv), -1};  // the CSV pair of the filter; then none chosen
    w.Action("actExport")->trigger();
    QVERIFY(ReadAll(out).startsWith("\"NAME\",\"QTY\",\"NOTE\"\r\n\"ann\",5,"));
    QCOMPARE(ui_->Last(), QString("info: Export Complete"));
    w.Action("actExport")->trigger();
    QCOMPARE(ui_->Last(), QString("error: File type not selected"));
    QVERIFY(!QFile::exists(dir.filePath("none.txt")));
  }

  void ClipboardCommands() {
    QTemporaryDir dir;
    TForm1 w;
    w.OpenInNewTab(MakeTable(dir, "a.dbf", {{"ann", 1}, {"bob", 2}}));
    w.Grid()->SelectField(0);
    w.Action("actCopyColumn")->trigger();
    QCOMPARE(ui_->clipboard, QString("ann\nbob"));
    w.Action("actCopyRow")->trigger();
    QCOMPARE(ui_->clipboard, QString("ann\n1\n(Memo)"));
    w.Action("actCopyValue")->trigger();
    QCOMPARE(ui_->clipboard, QString("ann"));
    w.Action("actRecordSize")->trigger();
    QCOMPARE(ui_->Last(), QString("info: Size: 25"));
  }

  void ChangeIndexAndReindex() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "a.dbf", {{"cy", 3}, {"ann", 1}, {"bob", 2}});
    MakeNameIndex(path, dir.filePath("byname.ndx"));
    TForm1 w;
    w.OpenInNewTab(path);
    ui_->files = {dir.filePath("byname.ndx")};
    w.Action("actChangeIndex")->trigger();
    std::vector<std::string> names;
    w.Dbf1().ListIndexNames(names);
    QCOMPARE(static_cast<int>(names.size()), 1);
    QCOMPARE(w.Dbf1().RecNo(), 1);  // the order is not changed
    ui_->answers = {TUiSeam::Answer::No, TUiSeam::Answer::Yes};
    w.Action("actReindex")->trigger();
    w.Action("actReindex")->trigger();
    QCOMPARE(ui_->messages.filter("ask: Reindex?").size(), 2);
    QVERIFY(ui_->messages.filter("error: ").isEmpty());
    w.Dbf1().SetIndexName(names[0]);
    w.Dbf1().First();
    QCOMPARE(w.Dbf1().FieldByName("NAME").AsString(), std::string("ann"));
  }

  void EachTabKeepsItsOwnIndex() {
    QTemporaryDir dir;
    const QString a = MakeTable(dir, "a.dbf", {{"cy", 3}, {"ann", 1}, {"bob", 2}});
    const QString b = MakeTable(dir, "b.dbf", {{"v", 1}, {"w", 2}, {"x", 3}, {"y", 4}, {"z", 5}});
    MakeNameIndex(a, dir.filePath("byname.ndx"));
    TForm1 w;
    w.OpenInNewTab(a);
    w.OpenInNewTab(b);
    w.Tabs()->setCurrentIndex(0);
    ui_->files = {dir.filePath("byname.ndx")};
    w.Action("actChangeIndex")->trigger();
    std::vector<std::string> names;
    w.Dbf1().ListIndexNames(names);
    QCOMPARE(static_cast<int>(names.size()), 1);
    w.Dbf1().SetIndexName(names[0]);
    w.RefreshStatus();
    w.Tabs()->setCurrentIndex(1);
    // b shows its own five records once each, in its own order, and names no index.
    names.clear();
    w.Dbf1().ListIndexNames(names);
    QVERIFY(names.empty());
    QVERIFY(w.StatusText().startsWith("Index:  | "));
    QStringList shown;
    w.Dbf1().ForEachShownRecord([&](std::int64_t n) {
      TVariant v;
      w.Dbf1().GetFieldValueOf(n, 0, v);
      shown << QString::fromStdString(v.str());
      return true;
    });
    QCOMPARE(shown, QStringList({"v", "w", "x", "y", "z"}));
    // Back on a, its index and order are there again.
    w.Tabs()->setCurrentIndex(0);
    names.clear();
    w.Dbf1().ListIndexNames(names);
    QCOMPARE(static_cast<int>(names.size()), 1);
    w.Dbf1().First();
    QCOMPARE(w.Dbf1().FieldByName("NAME").AsString(), std::string("ann"));
    QVERIFY(w.StatusText().contains("byname"));
    // A quick-opened table takes nothing from the tab before it; one open in a tab already
    // is shown in its tab.
    const QString c = MakeTable(dir, "c.dbf", {{"q", 1}});
    w.QuickOpen(c);
    names.clear();
    w.Dbf1().ListIndexNames(names);
    QVERIFY(names.empty());
    QCOMPARE(w.Tabs()->count(), 3);
    w.QuickOpen(a);
    QCOMPARE(w.Tabs()->count(), 3);
    QCOMPARE(w.Tabs()->currentIndex(), 0);
    QVERIFY(w.StatusText().contains("byname"));
    QVERIFY(ui_->messages.filter("error: ").isEmpty());
  }

  void AFailedOpenLeavesTheTableShownBefore() {
    QTemporaryDir dir;
    const QString a = MakeTable(dir, "a.dbf", TenRows());
    const QString b = MakeTable(dir, "b.dbf", {{"x", 1}, {"y", 2}});
    QFile broken(dir.filePath("broken.dbf"));
    broken.open(QIODevice::WriteOnly);
    broken.write("not a table at all, just text");
    broken.close();
    TForm1 w;
    w.OpenInNewTab(a);
    w.FilterEdit()->setText("QTY > 7");
    w.ApplyFilter();
    QVERIFY(!w.OpenInNewTab(broken.fileName()));
    QVERIFY(ui_->Last().startsWith("error: Error openning DBF File with: "));
    auto shows_a = [&] {
      QVERIFY(w.Dbf1().Active());
      QCOMPARE(QString::fromStdString(w.Dbf1().FullFileName()), a);
      QCOMPARE(w.windowTitle(), "Lumbra - " + a);
      QCOMPARE(w.Tabs()->count(), w.Tabs()->currentIndex() + 1);
      QCOMPARE(w.Tabs()->tabText(w.Tabs()->currentIndex()), QString("a.dbf"));
      QCOMPARE(w.FilterEdit()->text(), QString("QTY > 7"));
      QCOMPARE(w.VisualCount(), 3);
      QCOMPARE(w.Grid()->Model()->rowCount(), 3);
    };
    shows_a();
    w.QuickOpen(broken.fileName());
    shows_a();
    // A tab whose table went away goes when it is chosen; the table shown before stays.
    w.OpenInNewTab(b);
    w.Tabs()->setCurrentIndex(0);
    QVERIFY(QFile::remove(b));
    w.Tabs()->setCurrentIndex(1);
    QVERIFY(ui_->Last().startsWith("error: Error openning DBF File with: "));
    QCOMPARE(w.Tabs()->count(), 1);
    shows_a();
    // With nothing to go back to, the window is empty.
    TForm1 empty;
    QVERIFY(!empty.OpenInNewTab(broken.fileName()));
    QCOMPARE(empty.Tabs()->count(), 0);
    QCOMPARE(empty.windowTitle(), QString("Lumbra"));
    QCOMPARE(empty.Grid()->Model()->columnCount(), 0);
  }

  void ATableThatCannotBeWrittenOpensReadOnly() {
    QTemporaryDir dir;
    const QString a = MakeTable(dir, "a.dbf", TenRows());
    QVERIFY(QFile::setPermissions(a, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    NoFileOverride as_a_user;
    TForm1 w;
    QVERIFY(w.OpenInNewTab(a));
    QVERIFY(ui_->messages.isEmpty());
    QVERIFY(w.Dbf1().Active());
    QVERIFY(!w.Dbf1().CanModify());
    QVERIFY2(w.StatusText().contains("Open read-only: a.dbf cannot be written (Permission denied)"),
             qPrintable(w.StatusText()));
    for (const char* name : {"actInsert", "actDelete", "actSave", "actPack", "actZap", "actAddField", "actReindex"})
      QVERIFY2(!w.Action(name)->isEnabled(), name);
    TDbfGridModel* m = w.Grid()->Model();
    QVERIFY(!(m->flags(m->index(0, 0)) & Qt::ItemIsEditable));
    // A table that can be written has its commands back.
    w.OpenInNewTab(MakeTable(dir, "b.dbf", TenRows()));
    QVERIFY(w.Action("actInsert")->isEnabled());
    QVERIFY(!w.StatusText().contains("Read-only"));
  }

  // A damaged index (here the key length of the production tag's header, as a killed writer
  // of another program may leave it): the table opens read-only, the viewer names the file
  // and offers Reindex, which rebuilds it; the table is then writable and in name order.
  void ADamagedIndexIsNamedAndReindexRebuildsIt() {
    QTemporaryDir dir;
    std::vector<std::pair<QString, int>> rows;
    for (int i = 0; i < 40; ++i) rows.push_back({QString("k%1").arg((i * 17) % 40), i});
    const QString a = MakeTable(dir, "a.dbf", rows);
    {
      TDbfTable t;
      t.SetTableName(a.toStdString());
      t.Exclusive = true;
      t.Open();
      t.MakeIndex("BYNAME", "NAME");
    }
    QFile mdx(dir.filePath("a.mdx"));
    QVERIFY(mdx.open(QIODevice::ReadWrite));
    QByteArray bytes = mdx.readAll();
    const auto* entry = reinterpret_cast<const unsigned char*>(bytes.constData()) + 544;
    const qsizetype header = 512 * qsizetype(entry[0] | entry[1] << 8 | entry[2] << 16);
    bytes[header + 12] = 0;
    bytes[header + 13] = 0;
    QVERIFY(mdx.seek(0) && mdx.write(bytes) == bytes.size());
    mdx.close();

    TForm1 w;
    ui_->answers = {TUiSeam::Answer::No};
    QVERIFY(w.OpenInNewTab(a));
    QCOMPARE(ui_->messages.size(), 1);
    QVERIFY2(ui_->messages[0].startsWith("ask: The table opened without these damaged index files:\na.mdx: ") &&
                 ui_->messages[0].endsWith("\nRebuild them now (Reindex)?"),
             qPrintable(ui_->messages[0]));
    QVERIFY2(w.StatusText().contains("read-only") && w.StatusText().contains("Damaged index: a.mdx"),
             qPrintable(w.StatusText()));
    QVERIFY(!w.Action("actInsert")->isEnabled());
    QVERIFY(w.Action("actReindex")->isEnabled());
    // Switching tabs does not ask again.
    w.OpenInNewTab(MakeTable(dir, "b.dbf", TenRows()));
    w.Tabs()->setCurrentIndex(0);
    QCOMPARE(ui_->messages.size(), 1);

    ui_->answers = {TUiSeam::Answer::Yes};
    w.Action("actReindex")->trigger();
    QCOMPARE(ui_->messages.size(), 2);
    QCOMPARE(ui_->messages[1], QString("ask: Reindex?"));
    QVERIFY(w.Dbf1().DamagedIndexes().empty());
    QVERIFY(w.Dbf1().CanModify());
    QVERIFY2(!w.StatusText().contains("Damaged") && !w.StatusText().contains("Read-only"), qPrintable(w.StatusText()));
    QVERIFY(w.Action("actInsert")->isEnabled());
    // The rebuilt tag walks in the order of an independent sort of the names.
    QStringList names;
    for (const auto& r : rows) names << r.first;
    std::sort(names.begin(), names.end(), [](const QString& x, const QString& y) { return x.toLatin1() < y.toLatin1(); });
    w.Dbf1().SetIndexName("BYNAME");
    QStringList walked;
    for (w.Dbf1().First(); !w.Dbf1().Eof(); w.Dbf1().Next()) walked << QString::fromStdString(w.Dbf1().FieldByName("NAME").AsString());
    QCOMPARE(walked, names);
    QVERIFY(ui_->messages.filter("error: ").isEmpty());
  }

  // Answered Yes when the table opens, the offer rebuilds at once; an index file the tab
  // attached is rebuilt from the key the tab lists for it when the file no longer tells it.
  void TheOfferToRebuildADamagedIndexRebuildsIt() {
    QTemporaryDir dir;
    const QString a = MakeTable(dir, "a.dbf", {{"cy", 3}, {"ann", 1}, {"bob", 2}, {"al", 4}});
    MakeNameIndex(a, dir.filePath("byname.ndx"));
    TForm1 w;
    QVERIFY(w.OpenInNewTab(a));
    ui_->files = {dir.filePath("byname.ndx")};
    w.Action("actChangeIndex")->trigger();
    w.OpenInNewTab(MakeTable(dir, "b.dbf", TenRows()));
    QFile ndx(dir.filePath("byname.ndx"));
    QVERIFY(ndx.resize(0));
    ui_->answers = {TUiSeam::Answer::Yes};
    w.Tabs()->setCurrentIndex(0);
    QCOMPARE(ui_->messages.filter("ask: The table opened without these damaged index files:\nbyname.ndx: ").size(), 1);
    QVERIFY2(ui_->messages.filter("error: ").isEmpty(), qPrintable(ui_->messages.join("|")));
    QVERIFY(w.Dbf1().DamagedIndexes().empty());
    QVERIFY(w.Dbf1().CanModify());
    std::vector<std::string> names;
    w.Dbf1().ListIndexNames(names);
    QCOMPARE(static_cast<int>(names.size()), 1);
    w.Dbf1().SetIndexName(names[0]);
    QStringList walked;
    for (w.Dbf1().First(); !w.Dbf1().Eof(); w.Dbf1().Next()) walked << QString::fromStdString(w.Dbf1().FieldByName("NAME").AsString());
    QCOMPARE(walked, QStringList({"al", "ann", "bob", "cy"}));
  }

  void AMissingMemoFileIsReported() {
    QTemporaryDir dir;
    const QString a = MakeTable(dir, "a.dbf", {{"ann", 1}, {"bob", 2}});
    SetNote(a, 1, "a memo that is gone");
    QVERIFY(QFile::remove(dir.filePath("a.dbt")));
    TForm1 w;
    QVERIFY(w.OpenInNewTab(a));
    QVERIFY2(w.StatusText().contains("Memo file missing: a.dbt"), qPrintable(w.StatusText()));
    TDbfGridModel* m = w.Grid()->Model();
    QCOMPARE(m->data(m->index(0, 2), Qt::DisplayRole).toString(), QString("(memo file missing)"));
    QVERIFY(m->data(m->index(1, 2), Qt::DisplayRole).toString() != "(memo file missing)");  // never had one
    // No memo can be stored: the field is read-only from the start, not refused on save.
    QVERIFY(w.Dbf1().FieldByName("NOTE").ReadOnly());
    QVERIFY(!w.Dbf1().FieldByName("NAME").ReadOnly());
  }

  // "Record:" counts the rows the user sees: in index order, a hidden deleted record before
  // the first row does not count.
  void TheRecordNumberCountsWhatIsShown() {
    QTemporaryDir dir;
    const QString a = MakeTable(dir, "a.dbf", {{"cy", 3}, {"ann", 1}, {"bob", 2}});
    {
      TDbfTable t;
      t.SetTableName(a.toStdString());
      t.Open();
      t.GotoBookmark(2);  // ann, the first by name
      t.Delete();
    }
    MakeNameIndex(a, dir.filePath("byname.ndx"));
    TForm1 w;
    QVERIFY(w.OpenInNewTab(a));
    ui_->files = {dir.filePath("byname.ndx")};
    w.Action("actChangeIndex")->trigger();
    std::vector<std::string> names;
    w.Dbf1().ListIndexNames(names);
    QCOMPARE(static_cast<int>(names.size()), 1);
    w.Dbf1().SetIndexName(names[0]);
    w.Action("actFirst")->trigger();
    QCOMPARE(w.Dbf1().FieldByName("NAME").AsString(), std::string("bob"));
    QVERIFY2(w.StatusText().split(" | ").contains("Record: 1"), qPrintable(w.StatusText()));
    w.Action("actNext")->trigger();
    QVERIFY2(w.StatusText().split(" | ").contains("Record: 2"), qPrintable(w.StatusText()));
    w.Action("actLast")->trigger();  // found by a jump, counted from the start
    QVERIFY2(w.StatusText().split(" | ").contains("Record: 2"), qPrintable(w.StatusText()));
    w.Action("actPrior")->trigger();
    QVERIFY2(w.StatusText().split(" | ").contains("Record: 1"), qPrintable(w.StatusText()));
  }

  // The grid's editor takes no more characters than the field holds.
  void TheCellEditorIsLimitedToTheFieldsLength() {
    QTemporaryDir dir;
    TForm1 w;
    w.resize(800, 400);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.OpenInNewTab(MakeTable(dir, "a.dbf", {{"ann", 1}})));
    QTableView* view = w.Grid()->View();
    const QModelIndex cell = w.Grid()->Model()->index(0, 0);
    view->setCurrentIndex(cell);
    view->edit(cell);
    auto* editor = view->findChild<QLineEdit*>();
    QVERIFY(editor);
    QCOMPARE(editor->maxLength(), 10);
    editor->selectAll();
    QTest::keyClicks(editor, "abcdefghijklmn");
    QCOMPARE(editor->text(), QString("abcdefghij"));
  }

  void TextTheCodePageCannotHoldIsNotLostSilently() {
    QTemporaryDir dir;
    const QString a = MakeTable(dir, "a.dbf", {{"ann", 1}});
    TForm1 w;
    w.OpenInNewTab(a);
    const int page = w.Dbf1().DbfFile()->UseCodePage();
    QVERIFY(page == 1252 || page == 850 || page == 437);  // pages with é and without Cyrillic
    TDbfGridModel* m = w.Grid()->Model();
    ui_->answers = {TUiSeam::Answer::No};
    QVERIFY(!m->setData(m->index(0, 0), QString::fromUtf8("Жук café"), Qt::EditRole));
    QCOMPARE(ui_->Last(), QString::fromUtf8("ask: The table's code page (%1) cannot hold these characters; they "
                                            "would be saved as \"?\": Ж у к\nSave the text anyway?").arg(page));
    QCOMPARE(w.Dbf1().FieldByName("NAME").AsString(), std::string("ann"));
    QVERIFY(m->setData(m->index(0, 0), QString::fromUtf8("café"), Qt::EditRole));  // all of it fits
    QCOMPARE(ui_->messages.size(), 1);
    ui_->answers = {TUiSeam::Answer::Yes};
    QVERIFY(m->setData(m->index(0, 0), QString::fromUtf8("Жcafé"), Qt::EditRole));
    w.Action("actSave")->trigger();
    QCOMPARE(w.Dbf1().FieldByName("NAME").AsString(), std::string("?caf\xC3\xA9"));
  }

  void QuickOpenWorksFromTheKeyboard() {
    QTemporaryDir dir;
    const QString a = MakeTable(dir, "a.dbf", TenRows());
    TForm1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    ui_->texts = {a};
    QTest::keyClick(&w, Qt::Key_F4);
    QCOMPARE(ui_->Last(), QString("path: Quick Open"));
    QVERIFY(w.Dbf1().Active());
    QCOMPARE(w.windowTitle(), "Lumbra - " + a);
    QCOMPARE(w.Tabs()->count(), 1);
    QCOMPARE(w.Tabs()->tabToolTip(0), QDir::toNativeSeparators(QFileInfo(a).absolutePath()));
    // Recent Files names the open table: choosing it shows its tab instead of a second one.
    w.Action("actRecent1")->trigger();
    QCOMPARE(w.Tabs()->count(), 1);
  }

  void ColumnsAreWideEnoughForTheirValuesAndDoNotWrap() {
    QTemporaryDir dir;
    // A table of narrow columns first, then one of as many columns with wide values.
    const QString narrow = dir.filePath("narrow.dbf");
    const QString wide = dir.filePath("wide.dbf");
    for (const QString& path : {narrow, wide}) {
      const bool w = path == wide;
      TDbfTable t;
      t.SetTableName(path.toStdString());
      TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
      defs.AddNative("D", w ? 'D' : 'L', w ? 8 : 1, 0);
      defs.AddNative("A", w ? 'N' : 'L', w ? 14 : 1, w ? 2 : 0);
      defs.AddNative("C", w ? 'C' : 'L', w ? 8 : 1, 0);
      defs.AddNative("T", w ? 'C' : 'L', w ? 60 : 1, 0);
      t.CreateTableFile(&defs);
      t.Open();
      t.Append();
      if (w) {
        TDateTime day = 0;
        EncodeDate(2024, 12, 28, day);
        t.FieldByName("D").SetAsDateTime(day);
        t.FieldByName("A").SetAsFloat(12345678901.25);
        t.FieldByName("C").SetAsString("WMWMWMWM");
        t.FieldByName("T").SetAsString("a few words here");
      }
      t.Post();
    }
    TForm1 w;
    w.resize(1200, 500);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.OpenInNewTab(narrow);
    w.OpenInNewTab(wide);
    QTableView* view = w.Grid()->View();
    QVERIFY(!view->wordWrap());
    const QFontMetrics fm(view->font());
    TDbfGridModel* m = w.Grid()->Model();
    for (int c = 0; c < m->columnCount(); ++c) {
      const QString text = m->data(m->index(0, c), Qt::DisplayRole).toString();
      QVERIFY(!text.trimmed().isEmpty());
      QVERIFY2(fm.horizontalAdvance(text) + 6 <= view->columnWidth(c),
               qPrintable(QString("%1 in %2 px").arg(text).arg(view->columnWidth(c))));
    }
  }

  void TheGridWalksAWindowOfRecords() {
    QTemporaryDir dir;
    std::vector<std::pair<QString, int>> rows;
    for (int i = 1; i <= 500; ++i) rows.push_back({QString("n%1").arg(i), i});
    TForm1 w;
    w.resize(800, 500);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.OpenInNewTab(MakeTable(dir, "big.dbf", rows));
    TDbfGridModel* m = w.Grid()->Model();
    QVERIFY(m->rowCount() > 3 && m->rowCount() < 60);
    QCOMPARE(m->Window().front(), 1);
    w.Action("actLast")->trigger();
    QCOMPARE(m->Window().back(), 500);
    QCOMPARE(w.Grid()->View()->currentIndex().row(), m->rowCount() - 1);
    QVERIFY(w.StatusText().contains("Record: 500"));
    QTest::keyClick(w.Grid()->View(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(w.Dbf1().RecNo(), 1);
    QTest::keyClick(w.Grid()->View(), Qt::Key_Down);
    QCOMPARE(w.Dbf1().RecNo(), 2);
    QTest::keyClick(w.Grid()->View(), Qt::Key_PageDown);
    QCOMPARE(w.Dbf1().RecNo(), 1 + m->rowCount());
    // Records with an even number get the light background.
    for (int row : {0, 1}) {
      const QVariant bg = m->data(m->index(row, 0), Qt::BackgroundRole);
      if (m->Window()[static_cast<std::size_t>(row)] % 2 == 0) QCOMPARE(bg.value<QColor>(), QColor(0xEE, 0xF3, 0xF7));
      else QVERIFY(!bg.isValid());
    }
  }

  // In index order the rows are shaded by their place in that order (RecNo), so that shaded
  // and plain rows alternate as the user sees them, after steps and after jumps; a change
  // of order walks the rows around the current record again.
  void RowShadingFollowsThePlaceInTheOrderShown() {
    QTemporaryDir dir;
    std::vector<std::pair<QString, int>> rows;
    // Each pair of records swapped in name order: no row's place has its record's parity.
    for (int i = 0; i < 300; ++i) rows.push_back({QString("k%1").arg(i ^ 1, 3, 10, QChar('0')), i});
    const QString a = MakeTable(dir, "a.dbf", rows);
    MakeNameIndex(a, dir.filePath("byname.ndx"));
    TForm1 w;
    w.resize(800, 500);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(w.OpenInNewTab(a));
    ui_->files = {dir.filePath("byname.ndx")};
    w.Action("actChangeIndex")->trigger();
    std::vector<std::string> names;
    w.Dbf1().ListIndexNames(names);
    w.Dbf1().SetIndexName(names.at(0));
    TDbfGridModel* m = w.Grid()->Model();
    const auto check = [&](const char* where) {
      w.Grid()->Resync();
      const int cur = m->RowOf(w.Dbf1().PhysicalRecNo());
      QVERIFY2(cur >= 0 && m->rowCount() > 3, where);
      for (int row = 0; row < m->rowCount(); ++row) {
        const bool shaded = m->data(m->index(row, 0), Qt::BackgroundRole).isValid();
        const std::int64_t place = w.Dbf1().RecNo() + row - cur;
        QVERIFY2(shaded == (place % 2 == 0), qPrintable(QString("%1: row %2, place %3").arg(where).arg(row).arg(place)));
        if (row > 0)  // the rows are those of the order shown
          QVERIFY2(m->Window()[std::size_t(row)] == w.Dbf1().NextShownRecord(m->Window()[std::size_t(row) - 1], 1), where);
      }
    };
    w.Dbf1().First();
    check("first");
    for (int i = 0; i < 45; ++i) w.Dbf1().Next();
    check("after steps");
    w.Dbf1().GotoBookmark(7);  // a jump: its place is counted once
    QCOMPARE(w.Dbf1().RecNo(), 8);
    check("after a jump");
    w.Dbf1().Last();
    check("last");
  }
};

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
