// Writes generated records as a dBase table through the export engine and, in the same run,
// has GDAL's ogr2ogr write a dBase table ("-f "ESRI Shapefile"" given a .dbf name) from a CSV
// file of the same records: what a user would otherwise do. The CSV comes with a .csvt that
// gives ogr2ogr the types and widths our table has, so that both write typed fields of the
// same sizes. Both are whole processes (ours is this program started on the job), timed
// from start to exit, with their peak memory, run in turns and reported by their medians.
// Both tables are then read back by python3-dbfread and must hold the values of the source
// CSV before any ratio is printed: a wrong table ends the run with status 1, a missed target
// with status 3. Our peak memory is shown for a tenth of the records and for all of them: it
// must not grow with the record count.
//
//   dbf_export_bench [records]     (default 1000000)
//   dbf_export_bench --dbf RECORDS TABLE   (the job our side runs)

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
#include "ExportDBF.h"
#include "ExportText.h"
#include "GeneratedRecords.h"

namespace {

using benchdata::GeneratedDataSet;

// Our side: the records as a dBase table, with the writer's default column choices.
int DbfJob(std::int64_t records, const std::string& path) {
  try {
    codepage::SetAnsiCodePage(1252);
    GeneratedDataSet ds(records);
    ds.Open();
    TMoxExport2DBF w;
    w.Dataset = &ds;
    w.ExportToFile(path);
    return w.RowsExported() == records ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}

// Our job as a process of its own; an earlier table is removed first, outside the time.
ProcessRun OurTable(const std::string& self, std::int64_t records, const std::string& path) {
  std::remove(path.c_str());
  return RunProcess({self, "--dbf", std::to_string(records), path});
}

// ogr2ogr does not overwrite a table: the earlier one and its companions go first.
ProcessRun PeerTable(const std::string& dir, const std::string& csv) {
  for (const char* ext : {".dbf", ".shp", ".shx", ".prj", ".cpg"}) std::filesystem::remove(dir + "/peer" + ext);
  return RunProcess({"ogr2ogr", "-f", "ESRI Shapefile", dir + "/peer.dbf", csv});
}

// Reads the source CSV and every table in step and compares each value by the kind it has
// in the table: numbers as numbers, dates and time stamps by their day and time of day
// (the source has ISO dates, which ogr2ogr reads; our table keeps the stamp's text as the
// data set shows it), logicals by their truth (ogr2ogr writes them as numbers 1 and 0),
// texts without trailing blanks.
const char* const kCheck = R"PY(
import csv, datetime, re, sys, dbfread
NUMBERS = {0, 3, 4, 5, 9}
DATES = {6, 7}
LOGICAL = 8
def canon(col, v):
    if col == LOGICAL:
        return 'True' if v in (True, 1, 'True') else 'False' if v in (False, 0, 'False') else repr(v)
    if isinstance(v, datetime.date):
        return (v.year, v.month, v.day, '')
    if col in DATES and v is not None:
        m = re.fullmatch(r'(\d+)[/-](\d+)[/-](\d+)(.*)', str(v).strip())
        if m is None:
            return repr(v)
        a, b, c = int(m.group(1)), int(m.group(2)), int(m.group(3))
        return (a, b, c, m.group(4).strip()) if len(m.group(1)) == 4 else (c, a, b, m.group(4).strip())
    if col in NUMBERS:
        return float(v)
    return str(v).rstrip()
want = int(sys.argv[2])
src = csv.reader(open(sys.argv[1], newline='', encoding='cp1252'))
next(src)
tables = [iter(dbfread.DBF(p, encoding='cp1252')) for p in sys.argv[3:]]
rows = 0
for row in src:
    rows += 1
    expect = [canon(c, v) for c, v in enumerate(row)]
    for path, t in zip(sys.argv[3:], tables):
        rec = next(t, None)
        got = None if rec is None else [canon(c, v) for c, v in enumerate(rec.values())]
        if got != expect:
            sys.exit('%s, row %d: %r, the source has %r' % (path, rows, got, expect))
for path, t in zip(sys.argv[3:], tables):
    if next(t, None) is not None:
        sys.exit('%s has more rows than the source' % path)
if rows != want:
    sys.exit('the source has %d rows, not %d' % (rows, want))
)PY";

bool TablesHoldSource(const std::string& csv, std::int64_t records, const std::string& ours, const std::string& peer) {
  // Debian's interpreter, where python3-dbfread is installed, whatever else is first in PATH.
  const std::string err = std::filesystem::path(csv).parent_path() / "check.err";
  const pid_t child = fork();
  if (child == 0) {
    std::FILE* e = std::freopen(err.c_str(), "w", stderr);
    if (e == nullptr) _exit(126);
    execl("/usr/bin/python3", "python3", "-c", kCheck, csv.c_str(), std::to_string(records).c_str(), ours.c_str(),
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

// The types and widths of our table's fields, for ogr2ogr's reading of the CSV.
const char* const kCsvTypes =
    "\"Integer(11)\",\"String(20)\",\"String(20)\",\"Integer(6)\",\"Real(19.9)\",\"Real(19.4)\",\"Date\","
    "\"String(30)\",\"Integer(Boolean)\",\"Integer64(19)\"\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--dbf") return DbfJob(std::atoll(argv[2]), argv[3]);
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::string self = SelfPath();
  char tmpl[] = "/tmp/dbf_export_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string csv = dir + "/source.csv", ours_dbf = dir + "/ours.dbf", peer_dbf = dir + "/peer.dbf";
  std::printf("Writing %lld records of 10 fields as CSV for ogr2ogr ...\n", static_cast<long long>(records));
  {
    codepage::SetAnsiCodePage(1252);
    GeneratedDataSet ds(records);
    ds.Open();
    TMoxExport2CSV w;
    w.Dataset = &ds;
    // ISO dates, the form ogr2ogr reads as dates.
    TFormatSettings iso = TFormatSettings::Default();
    iso.ShortDateFormat = "yyyy/mm/dd";
    iso.DateSeparator = '-';
    w.FormatSettings = iso;
    w.ExportToFile(csv);
    std::ofstream(dir + "/source.csvt") << kCsvTypes;
  }

  int status = 0;
  const ProcessRun small = OurTable(self, records / 10, dir + "/small.dbf");
  if (!Ran(small.ok, "our table of a tenth of the records")) status = 1;
  // Each side once per round, after a run of each that warms the page cache.
  SideRuns ours, peer;
  OurTable(self, records, ours_dbf);
  PeerTable(dir, csv);
  for (int round = 0; round < kPairedRounds; ++round) {
    ours.Add(OurTable(self, records, ours_dbf));
    peer.Add(PeerTable(dir, csv));
  }
  const int failed = !Ran(ours.ok(), "our table") + !Ran(peer.ok(), "ogr2ogr (gdal-bin, installed by scripts/setup.sh)");
  if (failed > 0) status = 1;
  if (status == 0 && !TablesHoldSource(csv, records, ours_dbf, peer_dbf)) status = 1;
  if (status == 0) {
    std::printf("records as a dBase table, %lld records x 10 fields; both tables hold the source values\n",
                static_cast<long long>(records));
    const ProcessRun o = ours.Median(), p = peer.Median();
    std::printf("medians of %d rounds; ours: start, generate the records in memory, write the table; ogr2ogr: start,\n"
                "read the CSV and its .csvt, write the table\n", kPairedRounds);
    Report("ours", o, ours_dbf);
    Report("ogr2ogr from CSV", p, peer_dbf);
    CheckRatio("ogr2ogr", o.cpu, p.cpu, 0.1);
    std::printf("  our peak memory            %ld KB for %lld records, %ld KB for %lld\n", small.peak_kb,
                static_cast<long long>(records / 10), o.peak_kb, static_cast<long long>(records));
  }
  std::filesystem::remove_all(dir);
  return GoalStatus(status);
}
