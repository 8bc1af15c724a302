// Writes generated records as an SQLite INSERT script through the export engine and, in the
// same run, has sqlite3 ".dump" a table that holds the same records: both are whole processes
// (ours is this program started on the job), timed from start to exit, with their peak
// memory, run in turns and reported by their medians. Our script is then loaded into a fresh
// database by "sqlite3 -bail" and must give the same rows as the table that was dumped before
// any ratio is printed: a wrong script ends the run with status 1, a missed target with
// status 3.
//
//   sql_script_bench [records]     (default 1000000)
//   sql_script_bench --script RECORDS SCRIPT   (the job our side runs)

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
#include "ExportSQL.h"
#include "GeneratedRecords.h"

namespace {

using benchdata::GeneratedDataSet;

// Our side: the records as an SQLite script that creates the table and inserts every record.
int ScriptJob(std::int64_t records, const std::string& path) {
  try {
    codepage::SetAnsiCodePage(1252);
    GeneratedDataSet ds(records);
    ds.Open();
    TMoxExport2SQL w;
    w.Dataset = &ds;
    w.TargetDBType = TDBDrv::ddSQLite;
    w.TableName = "T";
    w.IncludeDDL = true;
    w.ExportToFile(path);
    return w.RowsExported() == records ? 0 : 3;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}

// The same records as the generator's, computed by SQLite itself: a table of its own making
// that owes nothing to the export engine. Dates count days from 1899-12-30, as the engine's do.
std::string SourceTableSql(std::int64_t records) {
  const std::string day = "date('1899-12-30', '+' || (45000 + i % 3000) || ' days')";
  return "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
         "CREATE TABLE T (ID INTEGER, NAME TEXT, CITY TEXT, QTY INTEGER, PRICE REAL, TOTAL NUMERIC, ORDERED TEXT,"
         " STAMP TEXT, PAID TEXT, BIGNUM INTEGER);"
         "INSERT INTO T WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < " +
         std::to_string(records) +
         ") SELECT i + 1, 'Customer ' || (i % 1000), CASE WHEN i % 7 = 0 THEN 'Paris, \"Left\" bank' ELSE 'Berlin' END,"
         " i % 500, (i % 10000) / 4.0, i * 125 / 10000.0, " + day + ","
         " datetime('1899-12-30', '+' || (45000 + i % 3000) || ' days', '+' || ((i * 37) % 86400) || ' seconds'),"
         " CASE WHEN i % 3 = 0 THEN 'T' ELSE 'F' END, i * 1000003 FROM c;";
}

// Our script as a process of its own; an earlier output is removed first, outside the time.
ProcessRun OurScript(const std::string& self, std::int64_t records, const std::string& path) {
  std::remove(path.c_str());
  return RunProcess({self, "--script", std::to_string(records), path});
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
  const std::string query = "SELECT *, typeof(TOTAL), typeof(PRICE) FROM T ORDER BY 1";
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
  if (argc == 4 && std::string(argv[1]) == "--script") return ScriptJob(std::atoll(argv[2]), argv[3]);
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::string self = SelfPath();
  char tmpl[] = "/tmp/sql_script_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string source = dir + "/source.db", our_sql = dir + "/ours.sql", dump = dir + "/dump.sql";
  std::printf("Filling an SQLite table with %lld records of 10 fields ...\n", static_cast<long long>(records));

  int status = 0;
  if (!Ran(RunProcess({"sqlite3", "-bail", source, SourceTableSql(records)}).ok,
           "filling the source table with sqlite3 (installed by scripts/setup.sh)"))
    status = 1;
  // Our peak memory at a tenth of the records, to show it does not grow with the count.
  const ProcessRun small = OurScript(self, records / 10, dir + "/small.sql");
  if (!Ran(small.ok, "our script of a tenth of the records")) status = 1;

  // Each side once per round, after a run of each that warms the page cache.
  SideRuns ours, peer;
  if (status == 0) {
    OurScript(self, records, our_sql);
    RunProcess({"sqlite3", source, ".dump"}, dump);
    for (int round = 0; round < kPairedRounds; ++round) {
      ours.Add(OurScript(self, records, our_sql));
      peer.Add(RunProcess({"sqlite3", source, ".dump"}, dump));
    }
    const int failed = !Ran(ours.ok(), "our script") + !Ran(peer.ok(), "sqlite3 .dump");
    if (failed > 0) status = 1;
  }
  if (status == 0 && !ScriptGivesSource(dir, our_sql, source, records)) status = 1;
  if (status == 0) {
    std::printf("records as an SQLite INSERT script, %lld records x 10 fields; our script gives the source rows\n",
                static_cast<long long>(records));
    const ProcessRun o = ours.Median(), p = peer.Median();
    std::printf("medians of %d rounds; ours: start, generate the records in memory (no file read), write the\n"
                "script with its CREATE TABLE; sqlite3 .dump: start, open the database, read the table, write the\n"
                "script with its CREATE TABLE, BEGIN and COMMIT\n", kPairedRounds);
    Report("ours", o, our_sql);
    Report("sqlite3 .dump", p, dump);
    CheckRatio("sqlite3 .dump", o.cpu, p.cpu, 0.5);
    std::printf("  our peak memory        %ld KB for %lld records, %ld KB for %lld\n", small.peak_kb,
                static_cast<long long>(records / 10), o.peak_kb, static_cast<long long>(records));
  }
  std::filesystem::remove_all(dir);
  return GoalStatus(status);
}
