// Exports the ten-field table of the benchmarks (read through the table engine) as an SQLite
// INSERT script and, in the same run, has sqlite3 ".dump" a table that holds the same rows:
// the table file read by GDAL's ogr2ogr (not by our engine) into SQLite and given the column
// forms our script writes (logicals as 'T'/'F', dates as ISO text). Both are whole processes
// (ours is this program started on the job), timed from start to exit, with their peak memory,
// run in turns and reported by their medians. Our script is then loaded into a fresh database
// by "sqlite3 -bail" and must give the same rows as the table that was dumped before any ratio
// is printed: a wrong script ends the run with status 1, a missed target with status 3.
//
//   sql_script_bench [records]     (default 1000000)
//   sql_script_bench --script TABLE SCRIPT   (the job our side runs)
//   sql_script_bench --table TABLE RECORDS   (writes the table only, for a profiler)

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "BenchProcess.h"
#include "CodePage.h"
#include "DbfTable.h"
#include "ExportSQL.h"
#include "GeneratedTable.h"

namespace {

// Our side: the table as an SQLite script that creates the table and inserts every record,
// in UTF-8 as sqlite3 writes its dump.
int ScriptJob(const std::string& table, const std::string& path) {
  try {
    codepage::SetAnsiCodePage(1252);
    TDbfTable t;
    t.SetTableName(table);
    t.Open();
    TMoxExport2SQL w;
    w.Dataset = &t;
    w.TargetDBType = TDBDrv::ddSQLite;
    w.TableName = "T";
    w.IncludeDDL = true;
    w.SetEncoding("utf8");
    w.ExportToFile(path);
    return w.RowsExported() == t.RecordCount() ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}

// The peer's table: the table file read by ogr2ogr into SQLite, then copied into T with the
// forms our script gives the values (ISO dates are what both have; logicals are 'T' and 'F').
bool FillSourceTable(const std::string& dir, const std::string& table, const std::string& source) {
  const std::string gdal = dir + "/gdal.db";
  if (!RunProcess({"ogr2ogr", "-f", "SQLite", "-gt", "100000", "-nln", "src", gdal, table}).ok) return false;
  const std::string copy =
      "ATTACH '" + source + "' AS s; PRAGMA s.journal_mode=OFF;"
      "CREATE TABLE s.T (ID INTEGER, NAME TEXT, CITY TEXT, QTY INTEGER, PRICE REAL, ORDERED TEXT, PAID TEXT,"
      " RATIO REAL, TOTAL REAL, CODE TEXT);"
      "INSERT INTO s.T SELECT id, name, city, qty, price, ordered,"
      " CASE WHEN paid IN (1, 'T', 't', 'Y', 'y') THEN 'T' ELSE 'F' END, ratio, total, code FROM src ORDER BY ogc_fid;";
  const bool ok = RunProcess({"sqlite3", "-bail", gdal, copy}).ok;
  std::filesystem::remove(gdal);
  return ok;
}

// Our script as a process of its own; an earlier output is removed first, outside the time.
ProcessRun OurScript(const std::string& self, const std::string& table, const std::string& path) {
  std::remove(path.c_str());
  return RunProcess({self, "--script", table, path});
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 16), q(1 << 16);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
  }
  return !x && !y;
}

std::int64_t CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::int64_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// Our script loaded into a fresh database with "sqlite3 -bail" (one transaction, as a user
// loads a large script: the script itself commits nothing for SQLite) must hold the rows of
// the source table, value for value and of the same storage class.
bool ScriptGivesSource(const std::string& dir, const std::string& script, const std::string& source,
                       std::int64_t records) {
  const std::string loaded = dir + "/loaded.db";
  std::filesystem::remove(loaded);
  const std::string query = "SELECT *, typeof(TOTAL), typeof(PRICE), typeof(RATIO) FROM T ORDER BY 1";
  if (!RunProcess({"sqlite3", "-bail", loaded, "PRAGMA journal_mode=OFF", "PRAGMA synchronous=OFF", "BEGIN",
                   ".read " + script, "COMMIT"})
           .ok) {
    std::fprintf(stderr, "sqlite3 -bail did not load our script\n");
    return false;
  }
  if (!RunProcess({"sqlite3", loaded, query}, dir + "/ours.rows").ok ||
      !RunProcess({"sqlite3", source, query}, dir + "/source.rows").ok) {
    std::fprintf(stderr, "sqlite3 could not read the rows back\n");
    return false;
  }
  const std::int64_t lines = CountLines(dir + "/ours.rows");
  if (lines != records || !SameFiles(dir + "/ours.rows", dir + "/source.rows")) {
    std::fprintf(stderr, "our script gives other rows than the source table (%lld rows of %lld)\n",
                 static_cast<long long>(lines), static_cast<long long>(records));
    return false;
  }
  return true;
}

void Report(const char* who, const ProcessRun& run, const std::string& output) {
  char size[64];
  std::snprintf(size, sizeof size, " %8.1f MB written", static_cast<double>(std::filesystem::file_size(output)) / 1e6);
  PrintSide(who, run, size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--script") return ScriptJob(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--table") {  // the benchmark's table alone, for a profiler
    WriteTenFieldTable(argv[2], std::atoll(argv[3]));
    return 0;
  }
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::string self = SelfPath();
  char tmpl[] = "/tmp/sql_script_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string table = dir + "/bench.dbf", small_table = dir + "/small.dbf";
  const std::string source = dir + "/source.db", our_sql = dir + "/ours.sql", dump = dir + "/dump.sql";
  std::printf("Writing %lld and %lld records of 10 fields, and the same rows into SQLite by ogr2ogr ...\n",
              static_cast<long long>(records / 10), static_cast<long long>(records));
  WriteTenFieldTable(small_table, records / 10);
  WriteTenFieldTable(table, records);

  int status = 0;
  if (!Ran(FillSourceTable(dir, table, source),
           "filling the source table with ogr2ogr and sqlite3 (installed by scripts/setup.sh)"))
    status = 1;
  // Our peak memory at a tenth of the records, to show it does not grow with the count.
  const ProcessRun small = OurScript(self, small_table, dir + "/small.sql");
  if (!Ran(small.ok, "our script of a tenth of the records")) status = 1;

  // Each side once per round, after a run of each that warms the page cache.
  SideRuns ours, peer;
  if (status == 0) {
    OurScript(self, table, our_sql);
    RunProcess({"sqlite3", source, ".dump"}, dump);
    for (int round = 0; round < kPairedRounds; ++round) {
      ours.Add(OurScript(self, table, our_sql));
      peer.Add(RunProcess({"sqlite3", source, ".dump"}, dump));
    }
    const int failed = !Ran(ours.ok(), "our script") + !Ran(peer.ok(), "sqlite3 .dump");
    if (failed > 0) status = 1;
  }
  if (status == 0 && !ScriptGivesSource(dir, our_sql, source, records)) status = 1;
  if (status == 0) {
    std::printf("table as an SQLite INSERT script, %lld records x 10 fields; our script gives the source rows\n",
                static_cast<long long>(records));
    const ProcessRun o = ours.Median(), p = peer.Median();
    std::printf("medians of %d rounds; ours: start, open the table, read every record, write the script with its\n"
                "CREATE TABLE; sqlite3 .dump: start, open the database, read the table, write the script with its\n"
                "CREATE TABLE, BEGIN and COMMIT\n", kPairedRounds);
    Report("ours", o, our_sql);
    Report("sqlite3 .dump", p, dump);
    CheckRatio("sqlite3 .dump", o.cpu, p.cpu, 0.5);
    std::printf("  our peak memory        %ld KB for %lld records, %ld KB for %lld\n", small.peak_kb,
                static_cast<long long>(records / 10), o.peak_kb, static_cast<long long>(records));
  }
  std::filesystem::remove_all(dir);
  return GoalStatus(status);
}
