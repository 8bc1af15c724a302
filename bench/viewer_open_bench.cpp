// Opens a table of a thousand records and one of a million in the viewer's main window and
// moves to the last record, in the same run, and prints the ratio of the times (the goal is
// at most 2: the grid never reads more than a window of records). The same with a filter.
// Runs on the offscreen platform; the tables are written into a scratch folder. Each run must
// end on the record that is last in what the viewer shows (checked by its ID against a model
// of the generated rows), or the program ends with status 1; a ratio above its goal ends it
// with status 3. Every time is the median of three rounds.
//
//   viewer_open_bench [large-records]     (default 1000000)

#include <QAction>
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "DbfTable.h"
#include "GeneratedTable.h"
#include "MainWindow.h"

namespace {

void MakeTable(const std::string& path, std::int64_t records) {
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("ID", 'N', 10, 0);
  defs.AddNative("NAME", 'C', 20, 0);
  defs.AddNative("QTY", 'N', 4, 0);
  WriteGeneratedTable(path, TXBaseVersion::xBaseIV, defs, records, [](TDbfFile& file, std::int64_t i, char* rec) {
    file.SetFieldData(0, rec, TVariant::Integer(i + 1));
    file.SetFieldData(1, rec, TVariant::String("Customer " + std::to_string(i % 99991)));
    file.SetFieldData(2, rec, TVariant::Integer(i % 1000));
    if (i % 10 == 0) rec[0] = '*';  // deleted records are hidden, as by default
  });
}

// Whether a run ended anywhere but on the record it should have.
bool wrong_record = false;

// The ID of the record shown last: the last of the records `shown` keeps, in physical order
// or (by_name) in the order of NAME, equal names in record order.
std::int64_t LastShownId(std::int64_t records, const std::function<bool(std::int64_t)>& shown, bool by_name) {
  std::int64_t last = -1;
  std::string last_name;
  for (std::int64_t i = 0; i < records; ++i) {
    if (i % 10 == 0 || !shown(i)) continue;
    const std::string name = "Customer " + std::to_string(i % 99991);
    if (!by_name || last < 0 || name >= last_name) {
      last = i;
      last_name = name;
    }
  }
  return last + 1;
}

// Opening in a new tab and going to the last record, as a person would; the median of three.
// `index` names a tag of the production index to browse in; `want_id` is the ID the run
// must end on.
double OpenAndGoLast(const QString& path, const QString& filter, std::int64_t want_id, const std::string& index = {}) {
  std::vector<double> times;
  for (int round = 0; round < 3; ++round) {
    TForm1 window;
    window.resize(1000, 700);
    window.show();
    QApplication::processEvents();
    const auto t0 = std::chrono::steady_clock::now();
    window.OpenInNewTab(path);
    if (!filter.isEmpty()) {
      window.FilterEdit()->setText(filter);
      window.ApplyFilter();
    }
    if (!index.empty()) window.Dbf1().SetIndexName(index);
    window.Action("actLast")->trigger();
    QApplication::processEvents();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    const std::int64_t id = window.Dbf1().FieldByName("ID").AsInteger();
    if (id != want_id) {
      std::fprintf(stderr, "%s%s%s: the last record shown has ID %lld, expected %lld\n", qPrintable(path),
                   filter.isEmpty() ? "" : " filtered by ", qPrintable(filter), static_cast<long long>(id),
                   static_cast<long long>(want_id));
      wrong_record = true;
    }
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::int64_t large = argc > 1 ? std::atoll(argv[1]) : 1000000;
  char tmpl[] = "/tmp/viewer_open_bench_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  MakeTable(dir + "/small.dbf", 1000);
  MakeTable(dir + "/large.dbf", large);
  const QString small_path = QString::fromStdString(dir + "/small.dbf");
  const QString large_path = QString::fromStdString(dir + "/large.dbf");
  std::printf("open and go to the last record     1000 records   %lld records   ratio (goal <= 2)\n",
              static_cast<long long>(large));
  const std::function<bool(std::int64_t)> every = [](std::int64_t) { return true; };
  const std::function<bool(std::int64_t)> qty_over_500 = [](std::int64_t i) { return i % 1000 > 500; };
  for (const QString& filter : {QString(), QString("QTY > 500")}) {
    const auto& shown = filter.isEmpty() ? every : qty_over_500;
    const double s = OpenAndGoLast(small_path, filter, LastShownId(1000, shown, false));
    const double l = OpenAndGoLast(large_path, filter, LastShownId(large, shown, false));
    if (wrong_record) continue;
    std::printf("%-35s %8.2f ms   %8.2f ms       %.2f\n",
                filter.isEmpty() ? "physical order, deleted hidden" : "with filter QTY > 500", s * 1e3, l * 1e3, l / s);
    CheckAtMost("large / small", l / s, 2.0);
  }
  for (const std::string& path : {dir + "/small.dbf", dir + "/large.dbf"}) {
    TDbfTable t;
    t.SetTableName(path);
    t.Exclusive = true;
    t.Open();
    t.MakeIndex("NAME", "NAME");
  }
  const double s = OpenAndGoLast(small_path, {}, LastShownId(1000, every, true), "NAME");
  const double l = OpenAndGoLast(large_path, {}, LastShownId(large, every, true), "NAME");
  if (!wrong_record) {
    std::printf("%-35s %8.2f ms   %8.2f ms       %.2f\n", "in index order (NAME)", s * 1e3, l * 1e3, l / s);
    CheckAtMost("large / small", l / s, 2.0);
  }
  std::filesystem::remove_all(dir);
  return GoalStatus(wrong_record ? 1 : 0);
}
