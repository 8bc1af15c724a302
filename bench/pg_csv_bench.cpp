// A server table to a CSV file through our streaming record source and the CSV writer, against
// the servers' own clients in the same run: `psql -c "\copy (select ...) to FILE csv"` for
// PostgreSQL (target: at most 1.2x psql's time) and `mariadb --batch` for MariaDB (target: no
// slower). Each side is a whole process; time is client plus server processor time (the
// server's share read from its processes before and after), and peak memory is the client's.
// The outputs are compared value by value before any ratio is printed. On both servers our
// peak memory for a tenth of the rows must be within a few MB of that for all of them (the
// rows stream).
//
// Needs the test servers: eval "$(bash scripts/test-servers.sh start)".
//
//   pg_csv_bench [rows]                          (default 1000000; a table of 10 columns)
//   pg_csv_bench --export CONNECTION SQL CSV     (the job our side runs)

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "CsvCheck.h"
#include "ExportText.h"
#include "ExportUtil.h"
#include "ServerBench.h"

namespace {

// Our side: connect by name, open the query as the record source, write the CSV file.
int ExportJob(int argc, char** argv) {
  // The Qt application object is built before any connection is made and lives until the job
  // returns.
  QCoreApplication app(argc, argv);
  TmoxExportUtil u;
  u.Silent = true;
  TDBInfoNameType kind = TDBInfoNameType::dntUnknown;
  TDBDrv drv = TDBDrv::ddNoMatter;
  std::string cs, err;
  int index = -1;
  TDBConnection* obj = nullptr;
  // argv[2] is the connection text that main passes. On failure the job prints the error and exits
  // with 2.
  if (!u.ADOConnect(nullptr, argv[2], "", "", "", true, kind, drv, cs, index, obj, err)) {
    std::fprintf(stderr, "connect: %s\n", err.c_str());
    return 2;
  }
  std::string sql = argv[3], ext, text;
  // argv[3] is the query; once it is open, u.DS is the record source the writer reads.
  if (!u.OpenTable(sql, 1, "", nullptr, nullptr, nullptr, ext, text, err)) {
    std::fprintf(stderr, "open: %s\n", err.c_str());
    return 2;
  }
  try {
    TMoxExport2CSV w;
    w.Dataset = u.DS;
    w.SetEncoding("utf8");
    w.IncludeMemo = true;  // long text columns are data here, as psql writes them
    w.ExportToFile(argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "export: %s\n", e.what());
    return 3;
  }
  return 0;
}

// One client process plus the server processor time spent while it ran; total() is what the ratios
// compare.
struct Side {
  ProcessRun run;
  double server = 0;
  double total() const { return run.cpu + server; }
};

Side RunSide(const std::vector<std::string>& argv, const std::string& out, const std::string& server_pid,
             bool to_stdout) {
  // The output is removed first, outside the timing, so a file from an earlier round can never
  // pass for this one.
  std::filesystem::remove(out);
  const double before = ServerCpu(server_pid);
  Side s;
  // With to_stdout set, the client's standard output is saved into out. Otherwise an empty path is
  // passed and the client writes out itself.
  s.run = RunProcess(argv, to_stdout ? out : std::string());
  // The server's session ends after the client: let the server reap it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The server share is the difference of two readings for the process named by the pid file,
  // taken around the client run and the pause.
  s.server = ServerCpu(server_pid) - before;
  return s;
}

Side Best(int rounds, const std::vector<std::string>& argv, const std::string& out, const std::string& pid,
          bool to_stdout, bool& ok) {
  // Keeps the successful run with the lowest total. A failed round clears the shared ok flag,
  // which nothing sets back, while the remaining rounds still run.
  Side best;
  for (int i = 0; i < rounds; ++i) {
    const Side s = RunSide(argv, out, pid, to_stdout);
    if (!s.run.ok) ok = false;
    else if (!best.run.ok || s.total() < best.total()) best = s;
  }
  return best;
}

void Report(const char* who, const Side& s) {
  std::printf("  %-26s %7.3f s CPU (client %6.3f + server %6.3f) %7.3f s wall %8ld KB peak\n", who, s.total(),
              s.run.cpu, s.server, s.run.seconds, s.run.peak_kb);
}

// One kind per column for CompareOutputs, in the order of the generated table: id, name, city,
// qty, price, day, flag, ratio, big, note.
const std::vector<CellKind> kKinds = {CellKind::Number, CellKind::Text,    CellKind::Text,   CellKind::Number,
                                      CellKind::Number, CellKind::Date,    CellKind::Logical, CellKind::Number,
                                      CellKind::Number, CellKind::Text};

bool Same(const std::string& ours, const std::string& peer, RowReader::Format format, const char* who,
          std::int64_t rows_expected) {
  // Our file is always read as CSV; the peer's format is CSV for psql and TSV for mariadb --batch.
  RowReader a(ours, RowReader::Format::Csv), b(peer, format);
  std::int64_t rows = 0;
  const std::string diff = CompareOutputs(a, 1, b, 1, kKinds, rows);
  // Matching cells with a wrong count still fail, for example 999999 rows of 1000000, which is
  // reported as "row count".
  if (!diff.empty() || rows != rows_expected) {
    std::fprintf(stderr, "our CSV and %s differ: %s (%lld rows of %lld)\n", who, diff.empty() ? "row count" : diff.c_str(),
                 static_cast<long long>(rows), static_cast<long long>(rows_expected));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The job form needs exactly four arguments after the program name; anything else is a benchmark
  // run.
  if (argc == 5 && std::string(argv[1]) == "--export") return ExportJob(argc, argv);
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const auto pg = ServerWords("VX_TEST_PG");
  const auto my = ServerWords("VX_TEST_MARIADB");
  const char* servers = std::getenv("VX_TEST_SERVERS_DIR");
  // at() below throws on a missing key, so both settings maps must hold host, port, user, dbname
  // and socket where they are used.
  if (pg.empty() || my.empty() || !servers) {
    std::fprintf(stderr, "start the test servers first: eval \"$(bash scripts/test-servers.sh start)\"\n");
    return 1;
  }
  const std::string self = SelfPath();
  char tmpl[] = "/tmp/pg_csv_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  // The process id in the database name keeps concurrent runs from sharing tables.
  const std::string db = "vx_bench_" + std::to_string(::getpid());
  // pg_base names no database. It reaches the server's own database to create and drop ours, and
  // with dbname appended it reaches ours.
  const std::string pg_base = "host=" + pg.at("host") + " port=" + pg.at("port") + " user=" + pg.at("user");
  const std::string pg_conn = pg_base + " dbname=" + db;
  const std::string my_sock = my.at("socket");
  const std::string my_conn = "mysql://root@localhost/" + db + "?socket=" + my_sock;
  int status = 0;

  std::printf("Making tables of %lld and %lld rows x 10 columns on PostgreSQL and MariaDB ...\n",
              static_cast<long long>(rows / 10), static_cast<long long>(rows));
  // Builds n rows from MariaDB's seq_1_to_N sequence. City cycles through a non-ASCII name, one
  // with a comma, and one with a single quote; for seq = 7, elt(1 + 3) gives O'Hare. Every tenth
  // note is null and the others hold double quotes, so quoting and nulls are exercised.
  const auto my_table = [&](const std::string& name, std::int64_t n) {
    return "create table " + name +
           " as select seq as id, concat('name ', seq) as name, "
           "elt(1 + seq % 4, 'Berlin', 'Köln', 'Zürich, CH', 'O''Hare') as city, seq % 1000 as qty, "
           "cast((seq % 100000) / 100.0 as decimal(12,2)) as price, "
           "date_add('2000-01-01', interval seq % 9000 day) as day, (seq % 3 = 0) as flag, seq * 0.37e0 as ratio, "
           "seq * 1000003 as big, if(seq % 10 = 0, null, concat('note \"', seq, '\"')) as note "
           "from seq_1_to_" + std::to_string(n) + ";\n";
  };
  // The chain stops at the first client returning nonzero. The database is created from the
  // server's existing one, because ours cannot be connected to before it exists.
  if (RunClientInput({"psql", pg_base + " dbname=" + pg.at("dbname"), "-q", "-v", "ON_ERROR_STOP=1"}, "create database " + db + ";\n") ||
      RunClientInput({"psql", pg_conn, "-q", "-v", "ON_ERROR_STOP=1"}, PgBenchTableSql("small", rows / 10) + PgBenchTableSql("big", rows)) ||
      RunClientInput({"mariadb", "--no-defaults", "-S", my_sock, "-u", "root"},
         "set names utf8mb4; create database " + db + " character set utf8mb4; use " + db + ";\n" +
             my_table("small", rows / 10) + my_table("big", rows))) {
    std::fprintf(stderr, "making the tables failed\n");
    // Status 1 makes ok false below, so no side runs, yet the databases are still dropped at the
    // end.
    status = 1;
  }
  const std::string pg_pid = std::string(servers) + "/pgdata/postmaster.pid";
  const std::string my_pid = std::string(servers) + "/my/mysqld.pid";

  bool ok = status == 0;
  const auto ours = [&](const std::string& conn, const std::string& table, const std::string& csv, const std::string& pid) {
    // Our side, run once: this program started with --export on an ordered select, writing the CSV
    // file itself.
    return Best(1, {self, "--export", conn, "select * from " + table + " order by id", csv}, csv, pid, false, ok);
  };
  if (ok) {
    // PostgreSQL.
    const Side small = ours(pg_conn, "small", dir + "/small.csv", pg_pid);
    ours(pg_conn, "big", dir + "/ours.csv", pg_pid);  // caches warmed alike
    const Side mine = Best(3, {self, "--export", pg_conn, "select * from big order by id", dir + "/ours.csv"},
                           dir + "/ours.csv", pg_pid, false, ok);
    // psql writes the file itself through \copy, with a header line.
    const Side psql = Best(3, {"psql", pg_conn, "-q", "-c",
                               "\\copy (select * from big order by id) to '" + dir + "/psql.csv' csv header"},
                           dir + "/psql.csv", pg_pid, false, ok);
    if (!ok || !Same(dir + "/ours.csv", dir + "/psql.csv", RowReader::Format::Csv, "psql \\copy", rows)) {
      status = 1;
    } else {
      // For example, ours at 6.0 s total against psql's 5.5 s gives 1.09, which meets the 1.2
      // target.
      const double ratio = mine.total() / psql.total();
      std::printf("PostgreSQL table to CSV, %lld rows x 10 columns; outputs agree\n", static_cast<long long>(rows));
      Report("ours", mine);
      Report("psql \\copy", psql);
      std::printf("  ours takes %.2fx psql's time (target at most 1.2x: %s)\n", ratio, ratio <= 1.2 ? "met" : "NOT met");
      // Flat means the large peak is at most 8192 KB above the small one; a 30000 KB small peak
      // allows up to 38192 KB.
      std::printf("  our peak memory: %ld KB for %lld rows, %ld KB for %lld (%s)\n", small.run.peak_kb,
                  static_cast<long long>(rows / 10), mine.run.peak_kb, static_cast<long long>(rows),
                  mine.run.peak_kb <= small.run.peak_kb + 8192 ? "flat" : "NOT flat");
      // A missed ratio or a growing peak fails the run after the report has been printed.
      if (ratio > 1.2 || mine.run.peak_kb > small.run.peak_kb + 8192) status = 1;
    }
  }
  if (ok) {
    // MariaDB.
    const Side small = ours(my_conn, "small", dir + "/msmall.csv", my_pid);
    // Warm-up on the big table; its result is discarded.
    ours(my_conn, "big", dir + "/mours.csv", my_pid);
    const Side mine = Best(3, {self, "--export", my_conn, "select * from big order by id", dir + "/mours.csv"},
                           dir + "/mours.csv", my_pid, false, ok);
    // This client prints to standard output, so to_stdout is set and its tab-separated text is
    // saved as batch.tsv.
    const Side cli = Best(3, {"mariadb", "--no-defaults", "-S", my_sock, "-u", "root", "--batch", "-e",
                              "select * from big order by id", db},
                          dir + "/batch.tsv", my_pid, true, ok);
    if (!ok || !Same(dir + "/mours.csv", dir + "/batch.tsv", RowReader::Format::Tsv, "mariadb --batch", rows)) {
      status = 1;
    } else {
      const double ratio = mine.total() / cli.total();
      std::printf("MariaDB table to CSV, %lld rows x 10 columns; outputs agree\n", static_cast<long long>(rows));
      Report("ours", mine);
      Report("mariadb --batch", cli);
      // MariaDB's target is stricter: a ratio of 1.0 or below.
      std::printf("  ours takes %.2fx the client's time (target no slower: %s)\n", ratio, ratio <= 1.0 ? "met" : "NOT met");
      std::printf("  our peak memory: %ld KB for %lld rows, %ld KB for %lld (%s)\n", small.run.peak_kb,
                  static_cast<long long>(rows / 10), mine.run.peak_kb, static_cast<long long>(rows),
                  mine.run.peak_kb <= small.run.peak_kb + 8192 ? "flat" : "NOT flat");
      if (ratio > 1.0 || mine.run.peak_kb > small.run.peak_kb + 8192) status = 1;
    }
  }
  if (!ok) std::fprintf(stderr, "a side failed to run\n");
  // Both databases are dropped whatever happened before, and the results of the drops are ignored.
  RunClientInput({"psql", pg_base + " dbname=" + pg.at("dbname"), "-q"}, "drop database if exists " + db + ";\n");
  RunClientInput({"mariadb", "--no-defaults", "-S", my_sock, "-u", "root"}, "drop database if exists " + db + ";\n");
  std::filesystem::remove_all(dir);
  // A side that failed to run gives 1 even where no target was checked.
  return ok ? status : 1;
}
