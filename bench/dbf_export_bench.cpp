// Copies the ten-field table of the benchmarks into a new dBase table through the export
// engine (the table read through the table engine, written by the dBase writer) and, in the
// same run, has GDAL's ogr2ogr do the same job on the same file ("-f "ESRI Shapefile"" given a
// .dbf name): what a user would otherwise do. ogr2ogr keeps the source's field types and
// widths, so both write typed fields. Both are whole processes (ours is this program started
// on the job), timed from start to exit, with their peak memory, run in turns and reported by
// their medians. Both tables are then read back by python3-dbfread and must hold the values
// of the source table before any ratio is printed: a wrong table ends the run with status 1,
// a missed target with status 3. Our peak memory is shown for a tenth of the records and for
// all of them: it must not grow with the record count.
//
//   dbf_export_bench [records]     (default 1000000)
//   dbf_export_bench --dbf SOURCE TABLE   (the job our side runs)
//   dbf_export_bench --table TABLE RECORDS   (writes the source only, for a profiler)

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchGoal.h"
#include "BenchProcess.h"
#include "CodePage.h"
#include "DbfTable.h"
#include "ExportDBF.h"
#include "GeneratedTable.h"

namespace {

// Our side: the source table as a new dBase table, with the writer's default column choices.
int DbfJob(const std::string& source, const std::string& path) {
  try {
    codepage::SetAnsiCodePage(1252);
    TDbfTable t;
    t.SetTableName(source);
    t.Open();
    TMoxExport2DBF w;
    w.Dataset = &t;
    w.ExportToFile(path);
    return w.RowsExported() == t.RecordCount() ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}

// Our job as a process of its own; an earlier table is removed first, outside the time.
ProcessRun OurTable(const std::string& self, const std::string& source, const std::string& path) {
  std::remove(path.c_str());
  return RunProcess({self, "--dbf", source, path});
}

// ogr2ogr does not overwrite a table: the earlier one and its companions go first.
ProcessRun PeerTable(const std::string& dir, const std::string& source) {
  for (const char* ext : {".dbf", ".shp", ".shx", ".prj", ".cpg"}) std::filesystem::remove(dir + "/peer" + ext);
  return RunProcess({"ogr2ogr", "-f", "ESRI Shapefile", dir + "/peer.dbf", source});
}

// Reads the source table and every copy in step, each in the code page its language byte
// names, and compares each value by its kind: numbers as numbers, dates by their day,
// logicals by their truth (however a copy stores them), texts without trailing blanks.
const char* const kCheck = R"PY(
import datetime, sys, dbfread
def canon(v):
    if isinstance(v, bool) or v in ('T', 'F', 't', 'f', 'Y', 'N', 'y', 'n'):
        return ('logical', v in (True, 'T', 't', 'Y', 'y'))
    if isinstance(v, (int, float)):
        return float(v)
    if isinstance(v, datetime.date):
        return (v.year, v.month, v.day)
    return v if v is None else str(v).rstrip()
want = int(sys.argv[2])
src = iter(dbfread.DBF(sys.argv[1]))
tables = [iter(dbfread.DBF(p)) for p in sys.argv[3:]]
rows = 0
for row in src:
    rows += 1
    expect = [canon(v) for v in row.values()]
    for path, t in zip(sys.argv[3:], tables):
        rec = next(t, None)
        got = None if rec is None else [canon(v) for v in rec.values()]
        if got != expect:
            sys.exit('%s, row %d: %r, the source has %r' % (path, rows, got, expect))
for path, t in zip(sys.argv[3:], tables):
    if next(t, None) is not None:
        sys.exit('%s has more rows than the source' % path)
if rows != want:
    sys.exit('the source has %d rows, not %d' % (rows, want))
)PY";

bool TablesHoldSource(const std::string& source, std::int64_t records, const std::string& ours, const std::string& peer) {
  // Debian's interpreter, where python3-dbfread is installed, whatever else is first in PATH.
  const std::string err = std::filesystem::path(source).parent_path() / "check.err";
  const pid_t child = fork();
  if (child == 0) {
    std::FILE* e = std::freopen(err.c_str(), "w", stderr);
    if (e == nullptr) _exit(126);
    execl("/usr/bin/python3", "python3", "-c", kCheck, source.c_str(), std::to_string(records).c_str(), ours.c_str(),
          peer.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::fprintf(stderr, "the tables do not hold the source values (python3-dbfread, installed by scripts/setup.sh):\n");
  if (std::FILE* in = std::fopen(err.c_str(), "r")) {
    char buf[4096];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, in)) std::fwrite(buf, 1, n, stderr);
    std::fclose(in);
  }
  return false;
}

void Report(const char* who, const ProcessRun& run, const std::string& output) {
  char size[64];
  std::snprintf(size, sizeof size, " %8.1f MB table", static_cast<double>(std::filesystem::file_size(output)) / 1e6);
  PrintSide(who, run, size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--dbf") return DbfJob(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--table") {  // the benchmark's source alone, for a profiler
    WriteTenFieldTable(argv[2], std::atoll(argv[3]));
    return 0;
  }
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::string self = SelfPath();
  char tmpl[] = "/tmp/dbf_export_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string source = dir + "/source.dbf", small_source = dir + "/small_source.dbf";
  const std::string ours_dbf = dir + "/ours.dbf", peer_dbf = dir + "/peer.dbf";
  std::printf("Writing %lld and %lld records of 10 fields ...\n", static_cast<long long>(records / 10),
              static_cast<long long>(records));
  WriteTenFieldTable(small_source, records / 10);
  WriteTenFieldTable(source, records);

  int status = 0;
  const ProcessRun small = OurTable(self, small_source, dir + "/small.dbf");
  if (!Ran(small.ok, "our table of a tenth of the records")) status = 1;
  // Each side once per round, after a run of each that warms the page cache.
  SideRuns ours, peer;
  OurTable(self, source, ours_dbf);
  PeerTable(dir, source);
  for (int round = 0; round < kPairedRounds; ++round) {
    ours.Add(OurTable(self, source, ours_dbf));
    peer.Add(PeerTable(dir, source));
  }
  const int failed = !Ran(ours.ok(), "our table") + !Ran(peer.ok(), "ogr2ogr (gdal-bin, installed by scripts/setup.sh)");
  if (failed > 0) status = 1;
  if (status == 0 && !TablesHoldSource(source, records, ours_dbf, peer_dbf)) status = 1;
  if (status == 0) {
    std::printf("a table copied into a new dBase table, %lld records x 10 fields; both copies hold the source values\n",
                static_cast<long long>(records));
    const ProcessRun o = ours.Median(), p = peer.Median();
    std::printf("medians of %d rounds, each a whole process: start, open the table, read every record, write the\n"
                "new table\n", kPairedRounds);
    Report("ours", o, ours_dbf);
    Report("ogr2ogr", p, peer_dbf);
    CheckRatio("ogr2ogr", o.cpu, p.cpu, 0.1);
    std::printf("  our peak memory            %ld KB for %lld records, %ld KB for %lld\n", small.peak_kb,
                static_cast<long long>(records / 10), o.peak_kb, static_cast<long long>(records));
  }
  std::filesystem::remove_all(dir);
  return GoalStatus(status);
}
