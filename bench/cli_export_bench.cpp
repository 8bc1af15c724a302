// The export tool's batch run as a user starts it: "vandrex -silent" exports a dBase table of
// ten fields to CSV and to an SQL script, and a PostgreSQL table of as many rows to CSV; in the
// same run the peers do the same jobs on the same data: pgdbf and GDAL's "ogr2ogr -f CSV" read
// the table, "sqlite3 .dump" writes the script of a database holding the same rows, and
// psql's "\copy ... csv" writes the server's table (timed with the server's processor time on
// both sides, as both make the server work). Every side is a whole process, timed from start
// to exit with its peak memory; the sides run in turns and are reported by their medians. The
// outputs are compared value by value first (our CSV against both peers', our script loaded into
// SQLite against our CSV): a wrong output ends the run with status 1, a missed target with
// status 3. Our peak memory is measured for a tenth of the records and for all of them: it must
// stay flat.
//
// Needs the test servers: eval "$(bash scripts/test-servers.sh start)".
//
//   cli_export_bench [records]     (default 1000000)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "BenchProcess.h"
#include "GeneratedTable.h"
#include "ServerBench.h"
#include "TableCsvJob.h"

namespace {

ProcessRun Vandrex(const std::string& table, const std::string& target, const std::vector<std::string>& extra = {}) {
  // UTF-8, as the peers write their text.
  std::vector<std::string> argv{VX_VANDREX, "-silent", "-export", table, target, "-exportmode=replace+insert",
                                "-colnames", "-encoding=UTF-8"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return RunProcess(argv);
}

// A side's run with the server's processor time during it added to its own.
ProcessRun WithServer(const std::string& pid_file, const std::function<ProcessRun()>& run) {
  const double before = ServerCpu(pid_file);
  ProcessRun r = run();
  // The server's session ends after the client: let the server reap it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  r.cpu += ServerCpu(pid_file) - before;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const auto pg = ServerWords("VX_TEST_PG");
  const char* servers = std::getenv("VX_TEST_SERVERS_DIR");
  if (pg.empty() || !servers) {
    std::fprintf(stderr, "start the test servers first: eval \"$(bash scripts/test-servers.sh start)\"\n");
    return 1;
  }
  char tmpl[] = "/tmp/cli_export_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  // Each run counts itself in the settings: the benchmark's runs count in its own folder.
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  const std::string small = dir + "/small.dbf", table = dir + "/bench.dbf";
  std::printf("Writing %lld and %lld records of 10 fields ...\n", static_cast<long long>(records / 10),
              static_cast<long long>(records));
  WriteTenFieldTable(small, records / 10);
  WriteTenFieldTable(table, records);

  int status = 0;
  const ProcessRun small_run = Vandrex(small, dir + "/small.csv");
  if (!small_run.ok) status = 1;

  // Every side once per round, after one run of ours that warms the page cache for all.
  SideRuns ours, pgdbf, ogr;
  const std::string our_csv = dir + "/ours.csv", pg_out = dir + "/pgdbf.sql", ogr_csv = dir + "/ogr.csv";
  Vandrex(table, our_csv);
  for (int round = 0; round < kPairedRounds; ++round) {
    ours.Add(Vandrex(table, our_csv));
    pgdbf.Add(RunProcess({"pgdbf", "-P", "-s", "cp1252", table}, pg_out));
    std::filesystem::remove(ogr_csv);
    ogr.Add(RunProcess({"ogr2ogr", "-f", "CSV", ogr_csv, table}));
  }

  // The SQL script: ours from the table; the peer dumps a database that holds the same rows (our
  // script loaded into it in one transaction, as a user loads a large script, outside the time
  // measured).
  const std::string our_sql = dir + "/ours.sql", db = dir + "/rows.db", dump = dir + "/dump.sql";
  SideRuns ours_sql, sqlite_dump;
  const bool loaded = Vandrex(table, our_sql, {"-addddl", "-targetdbtype=SQLite"}).ok &&
                      RunProcess({"sqlite3", "-bail", db, "PRAGMA journal_mode=OFF", "PRAGMA synchronous=OFF", "BEGIN",
                                  ".read " + our_sql, "COMMIT"})
                          .ok;
  for (int round = 0; loaded && round < kPairedRounds; ++round) {
    ours_sql.Add(Vandrex(table, our_sql, {"-addddl", "-targetdbtype=SQLite"}));
    sqlite_dump.Add(RunProcess({"sqlite3", db, ".dump"}, dump));
  }
  // A PostgreSQL table of as many rows to CSV, against psql's \copy.
  const std::string pg_db = "vx_cli_bench_" + std::to_string(::getpid());
  const std::string pg_base = "host=" + pg.at("host") + " port=" + pg.at("port") + " user=" + pg.at("user");
  const std::string pg_conn = pg_base + " dbname=" + pg_db, pg_pid = std::string(servers) + "/pgdata/postmaster.pid";
  const std::string our_pg = dir + "/ours_pg.csv", psql_csv = dir + "/psql.csv";
  const bool pg_made =
      RunClientInput({"psql", pg_base + " dbname=" + pg.at("dbname"), "-q", "-v", "ON_ERROR_STOP=1"},
                     "create database " + pg_db + ";\n") == 0 &&
      RunClientInput({"psql", pg_conn, "-q", "-v", "ON_ERROR_STOP=1"}, PgBenchTableSql("big", records)) == 0;
  SideRuns ours_pg, psql;
  const auto our_pg_run = [&] {
    return Vandrex("-srcdb=<constr>" + pg_conn, "-trgdb=" + our_pg, {"-srctablename=big", "-sort=id", "-memo"});
  };
  if (pg_made) our_pg_run();
  for (int round = 0; pg_made && round < kPairedRounds; ++round) {
    ours_pg.Add(WithServer(pg_pid, our_pg_run));
    std::filesystem::remove(psql_csv);
    psql.Add(WithServer(pg_pid, [&] {
      return RunProcess({"psql", pg_conn, "-q", "-c", "\\copy (select * from big order by id) to '" + psql_csv + "' csv header"});
    }));
  }
  RunClientInput({"psql", pg_base + " dbname=" + pg.at("dbname"), "-q"}, "drop database if exists " + pg_db + ";\n");

  const std::string sql_rows = dir + "/sqlrows.csv";
  const bool sql_read = loaded && RunProcess({"sqlite3", "-csv", db, "select * from bench"}, sql_rows).ok;

  const int failed = !Ran(ours.ok(), "vandrex -silent to CSV") + !Ran(pgdbf.ok(), "pgdbf") +
                     !Ran(ogr.ok(), "ogr2ogr -f CSV") + !Ran(loaded, "vandrex -silent to SQL, loaded by sqlite3") +
                     !Ran(sqlite_dump.ok(), "sqlite3 .dump") + !Ran(sql_read, "sqlite3 reading the loaded rows") +
                     !Ran(pg_made, "making the PostgreSQL table") + !Ran(ours_pg.ok(), "vandrex -silent from PostgreSQL") +
                     !Ran(psql.ok(), "psql \\copy");
  if (failed > 0) status = 1;
  if (status == 0 && (!SameRows(our_csv, pg_out, RowReader::Format::PgCopy, "pgdbf", records) ||
                      !SameRows(our_csv, ogr_csv, RowReader::Format::Csv, "ogr2ogr", records) ||
                      !SameRows(our_pg, psql_csv, RowReader::Format::Csv, "psql \\copy", records))) {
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
    std::printf("medians of %d rounds, each a whole process from start to exit\n", kPairedRounds);
    const ProcessRun o = ours.Median(), p = pgdbf.Median(), g = ogr.Median();
    const ProcessRun os = ours_sql.Median(), d = sqlite_dump.Median();
    PrintSide("ours, to CSV", o);
    PrintSide("pgdbf", p);
    PrintSide("ogr2ogr -f CSV", g);
    PrintSide("ours, to an SQL script", os);
    PrintSide("sqlite3 .dump", d);
    const ProcessRun op = ours_pg.Median(), ps = psql.Median();
    std::printf("PostgreSQL table of %lld rows to CSV (processor time with the server's)\n",
                static_cast<long long>(records));
    PrintSide("ours, from PostgreSQL", op);
    PrintSide("psql \\copy", ps);
    CheckRatio("pgdbf", o.cpu, p.cpu, 0.67);
    CheckRatio("ogr2ogr", o.cpu, g.cpu, 0.1);
    CheckRatio("sqlite3 .dump", os.cpu, d.cpu, 0.5);
    CheckRatio("psql \\copy", op.cpu, ps.cpu, 1.2);
    std::printf("  our peak memory: %ld KB for %lld records, %ld KB for %lld\n", small_run.peak_kb,
                static_cast<long long>(records / 10), o.peak_kb, static_cast<long long>(records));
    CheckAtMost("peak memory, all records / a tenth", static_cast<double>(o.peak_kb) / small_run.peak_kb, 1.5);
  }
  std::filesystem::remove_all(dir);
  return GoalStatus(status);
}
