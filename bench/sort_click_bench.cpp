// A click on a column title of a table of a million records, until the grid shows the first
// screen in the new order, against GNU sort ordering the same keys (one per line, byte order)
// in the same run. Our side runs in a process of its own (this program started on a job) with
// the viewer's main window on the offscreen platform; it times the click alone and prints the
// keys of the rows shown. GNU sort is timed as a whole process, reading and writing its files.
// Both outputs are checked before any ratio is printed: the rows shown must be the first lines
// of GNU sort's output, and GNU sort's output must hold every shown record's key in order.
// Three rounds, the sides in turns; each side's median time and its highest peak memory
// (ru_maxrss). A first screen out of order ends the run with status 1, a click slower than
// GNU sort (the goal: at most its time) with status 3.
//
//   sort_click_bench [records]     (default 1000000)

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "BenchProcess.h"
#include "DbfGrid.h"
#include "GeneratedTable.h"
#include "MainWindow.h"

namespace {

// The table (ID, NAME, AMOUNT) and the same keys as a text file for GNU sort.
void MakeInputs(const std::string& table, const std::string& keys, std::int64_t records) {
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("ID", 'N', 8, 0);
  defs.AddNative("NAME", 'C', 10, 0);
  defs.AddNative("AMOUNT", 'N', 10, 2);
  WriteGeneratedTable(table, TXBaseVersion::xBaseIV, defs, records, [](TDbfFile& file, std::int64_t i, char* rec) {
    file.SetFieldData(0, rec, TVariant::Integer(i + 1));
    file.SetFieldData(1, rec, TVariant::String(GeneratedSortKey(i)));
    file.SetFieldData(2, rec, TVariant::Float(static_cast<double>((i * 7919) % 100000) / 100.0));
  });
  std::ofstream out(keys, std::ios::binary);
  std::string buf;
  for (std::int64_t i = 0; i < records; ++i) buf += GeneratedSortKey(i) + "\n";
  out << buf;
}

// The job: opens the table, clicks the NAME title, writes the seconds the click took and the
// keys shown to standard output.
int SortJob(int argc, char** argv, const std::string& table) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TForm1 window;
  window.resize(1000, 700);
  window.show();
  QApplication::processEvents();
  if (!window.OpenInNewTab(QString::fromStdString(table))) return 1;
  QHeaderView* header = window.Grid()->View()->horizontalHeader();
  const QPoint at(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2);
  const auto t0 = std::chrono::steady_clock::now();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  QApplication::processEvents();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (window.SortField() != 1) return 1;
  std::printf("%.6f\n", seconds);
  TDbfGridModel* m = window.Grid()->Model();
  for (int r = 0; r < m->rowCount(); ++r) std::printf("%s\n", qPrintable(m->data(m->index(r, 1), Qt::DisplayRole).toString()));
  return 0;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--sort-job") return SortJob(argc, argv, argv[2]);
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  char tmpl[] = "/tmp/sort_click_bench_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string table = dir + "/large.dbf", keys = dir + "/keys.txt";
  MakeInputs(table, keys, records);

  SideRuns ours, peer;
  std::vector<double> clicks;
  std::vector<std::string> shown;
  bool same_screens = true;
  for (int round = 0; round < kPairedRounds; ++round) {
    const ProcessRun run = RunProcess({SelfPath(), "--sort-job", table}, dir + "/ours.txt");
    ours.Add(run);
    const std::vector<std::string> lines = ReadLines(dir + "/ours.txt");
    if (run.ok && !lines.empty()) {
      clicks.push_back(std::atof(lines[0].c_str()));
      const std::vector<std::string> screen(lines.begin() + 1, lines.end());
      same_screens = same_screens && (shown.empty() || shown == screen);
      shown = screen;
    }
    setenv("LC_ALL", "C", 1);  // byte order, as the index orders text
    peer.Add(RunProcess({"sort", keys, "-o", dir + "/sorted.txt"}));
  }
  bool right = Ran(ours.ok(), "the viewer's sort") & Ran(peer.ok(), "GNU sort");
  if (right) {
    const std::vector<std::string> sorted = ReadLines(dir + "/sorted.txt");
    std::vector<std::string> want;
    for (std::int64_t i = 0; i < records; ++i) want.push_back(GeneratedSortKey(i));
    std::sort(want.begin(), want.end());
    if (sorted != want) {
      std::fprintf(stderr, "GNU sort's output is not the keys in order\n");
      right = false;
    }
    if (!same_screens || shown.size() < 5 || !std::equal(shown.begin(), shown.end(), sorted.begin())) {
      std::fprintf(stderr, "the viewer's first screen is not the first keys in order\n");
      right = false;
    }
  }
  if (right) {
    const double our_click = SideRuns::MedianOf(clicks);
    const ProcessRun o = ours.Median(), p = peer.Median();
    std::printf("title click to first sorted screen, %lld records (%zu rows shown), wall time, medians of %d rounds\n",
                static_cast<long long>(records), shown.size(), kPairedRounds);
    std::printf("  viewer   %8.1f ms   peak %7.1f MB: the click alone, from the press on the title until the grid\n"
                "                                         shows the first screen in the new order (the table is open)\n",
                our_click * 1e3, static_cast<double>(o.peak_kb) / 1024.0);
    std::printf("  GNU sort %8.1f ms   peak %7.1f MB: the whole process, start, read the keys file, sort, write\n"
                "                                         every key sorted to a file\n",
                p.seconds * 1e3, static_cast<double>(p.peak_kb) / 1024.0);
    CheckAtMost("click / GNU sort", our_click / p.seconds, 1.0);
  }
  std::filesystem::remove_all(dir);
  return GoalStatus(right ? 0 : 1);
}
