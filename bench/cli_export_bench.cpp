// The export tool's batch run as a user starts it: "vandrex -silent" exports a dBase table of
// ten fields to CSV and to an SQL script, and in the same run the peers do the same jobs on the
// same data: pgdbf and GDAL's "ogr2ogr -f CSV" read the table, and "sqlite3 .dump" writes the
// script of a database holding the same rows. Every side is a whole process, timed from start
// to exit with its peak memory. The outputs are compared value by value first (our CSV against
// both peers', our script loaded into SQLite against our CSV); a wrong output or a missed target
// ends the run with status 1. Our peak memory is shown for a tenth of the records and for all of
// them: it must stay flat.
//
//   cli_export_bench [records]     (default 1000000)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "GeneratedTable.h"
#include "TableCsvJob.h"

namespace {

// Ours by processor time against a peer's; true when the goal (how many times faster) is met.
bool Report(const char* who, const ProcessRun& run, double ours, double target) {
  std::printf("  %-24s %8.3f s CPU %8.3f s wall %8ld KB peak", who, run.cpu, run.seconds, run.peak_kb);
  PrintSpeedup(run.cpu, ours, target);
  std::printf("\n");
  return ours <= 0 || run.cpu / ours >= target;
}

ProcessRun Vandrex(const std::string& table, const std::string& target, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{VX_VANDREX, "-silent", "-export", table, target, "-exportmode=replace+insert",
                                "-colnames"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return RunProcess(argv);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  char tmpl[] = "/tmp/cli_export_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string small = dir + "/small.dbf", table = dir + "/bench.dbf";
  std::printf("Writing %lld and %lld records of 10 fields ...\n", static_cast<long long>(records / 10),
              static_cast<long long>(records));
  WriteTenFieldTable(small, records / 10);
  WriteTenFieldTable(table, records);

  int status = 0;
  const ProcessRun small_run = Vandrex(small, dir + "/small.csv");
  if (!small_run.ok) status = 1;

  BestRun ours, pgdbf;
  const std::string our_csv = dir + "/ours.csv", pg_out = dir + "/pgdbf.sql", ogr_csv = dir + "/ogr.csv";
  Vandrex(table, our_csv);  // the page cache warmed alike for every side
  for (int round = 0; round < 3; ++round) {
    ours.Add(Vandrex(table, our_csv));
    pgdbf.Add(RunProcess({"pgdbf", "-P", "-s", "cp1252", table}, pg_out));
  }
  std::filesystem::remove(ogr_csv);
  const ProcessRun ogr = RunProcess({"ogr2ogr", "-f", "CSV", ogr_csv, table});

  // The SQL script: ours from the table; the peer dumps a database that holds the same rows (our
  // script loaded into it, outside the time measured).
  const std::string our_sql = dir + "/ours.sql", db = dir + "/rows.db", dump = dir + "/dump.sql";
  BestRun ours_sql, sqlite_dump;
  for (int round = 0; round < 2; ++round)
    ours_sql.Add(Vandrex(table, our_sql, {"-addddl", "-targetdbtype=SQLite"}));
  const bool loaded = ours_sql.ok() && RunProcess({"sqlite3", "-bail", db, ".read " + our_sql}).ok;
  for (int round = 0; loaded && round < 2; ++round) sqlite_dump.Add(RunProcess({"sqlite3", db, ".dump"}, dump));
  const std::string sql_rows = dir + "/sqlrows.csv";
  const bool sql_read = loaded && RunProcess({"sqlite3", "-csv", db, "select * from bench"}, sql_rows).ok;

  const int failed = !Ran(ours.ok(), "vandrex -silent to CSV") + !Ran(pgdbf.ok(), "pgdbf") +
                     !Ran(ogr.ok, "ogr2ogr -f CSV") + !Ran(loaded, "vandrex -silent to SQL, loaded by sqlite3") +
                     !Ran(sqlite_dump.ok(), "sqlite3 .dump") + !Ran(sql_read, "sqlite3 reading the loaded rows");
  if (failed > 0) status = 1;
  if (status == 0 && (!SameRows(our_csv, pg_out, RowReader::Format::PgCopy, "pgdbf", records) ||
                      !SameRows(our_csv, ogr_csv, RowReader::Format::Csv, "ogr2ogr", records))) {
    status = 1;
  }
  if (status == 0) {
    // The script's rows, as SQLite holds them, against our CSV (no title row on either).
    RowReader a(our_csv, RowReader::Format::Csv), b(sql_rows, RowReader::Format::Csv);
    std::int64_t rows = 0;
    const std::string diff = CompareOutputs(a, 1, b, 0, kKinds, rows);
    if (!diff.empty() || rows != records) {
      std::fprintf(stderr, "our SQL script loads other rows than our CSV holds: %s (%lld rows)\n", diff.c_str(),
                   static_cast<long long>(rows));
      status = 1;
    }
  }
  if (status == 0) {
    std::printf("vandrex -silent, table of %lld records x 10 fields (%.1f MB); outputs agree\n",
                static_cast<long long>(records), static_cast<double>(std::filesystem::file_size(table)) / 1e6);
    std::printf(" to CSV:\n");
    Report("ours", ours.run, 0, 0);
    // At most 0.67 and 0.1 of the peers' times: 1.5 and 10 times faster.
    if (!Report("pgdbf", pgdbf.run, ours.run.cpu, 1.5)) status = 1;
    if (!Report("ogr2ogr -f CSV", ogr, ours.run.cpu, 10)) status = 1;
    std::printf(" to an SQL script:\n");
    Report("ours", ours_sql.run, 0, 0);
    if (!Report("sqlite3 .dump", sqlite_dump.run, ours_sql.run.cpu, 2)) status = 1;
    const double growth = static_cast<double>(ours.run.peak_kb) / static_cast<double>(small_run.peak_kb);
    std::printf("  our peak memory          %ld KB for %lld records, %ld KB for %lld (x%.2f)\n", small_run.peak_kb,
                static_cast<long long>(records / 10), ours.run.peak_kb, static_cast<long long>(records), growth);
    if (growth > 1.5) {
      std::printf("  peak memory grows with the records\n");
      status = 1;
    }
  }
  std::filesystem::remove_all(dir);
  return status;
}
