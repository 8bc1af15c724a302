// A dBase table exported into a new database table by "vandrex -silent", against the peers
// doing the same job in the same run:
//   PostgreSQL: GDAL's "ogr2ogr -f PostgreSQL" of the same table (target: at most 0.5x its
//               time) and "pgdbf | psql", which loads by COPY (target: within 2x);
//   MariaDB:    LOAD DATA of the same rows as a text file through the mariadb client (target:
//               within 2x).
// Each side is a whole process (client and server work together, so sides are compared by wall
// time) and runs in turns with the others; sides are reported by their medians with the
// client's peak memory. The tables are compared before any ratio is printed: a wrong table
// ends the run with status 1, a missed target with status 3.
//
// Needs the test servers: eval "$(bash scripts/test-servers.sh start)".
//
//   db_target_bench [records]     (default 1000000)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BenchGoal.h"
#include "BenchProcess.h"
#include "GeneratedTable.h"

namespace {

std::map<std::string, std::string> Words(const char* variable) {
  std::map<std::string, std::string> out;
  const char* text = std::getenv(variable);
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;)
    if (const auto eq = w.find('='); eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
  return out;
}

std::string Shell(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The output of a shell command (trailing line breaks dropped).
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

ProcessRun Vandrex(const std::string& table, const std::string& target_db, const std::string& target_table) {
  return RunProcess({VX_VANDREX, "-silent", "-export", table, "-trgdb=<constr>" + target_db,
                     "-trgtablename=" + target_table, "-exporttype=DATABASE", "-exportmode=replace+insert",
                     "-commitinterval=100000"});
}

void Report(const char* name, const SideRuns& side) {
  const ProcessRun m = side.Median();
  std::printf("  %-22s %s wall %7.2f s  cpu %7.2f s  peak %7.1f MB\n", name, side.ok() ? "  " : "!!", m.seconds,
              m.cpu, static_cast<double>(m.peak_kb) / 1024.0);
}

bool CheckWall(const char* peer, const SideRuns& ours, const SideRuns& theirs, double limit) {
  char what[160];
  std::snprintf(what, sizeof what, "wall ours / %s", peer);
  const double t = theirs.Median().seconds;
  return CheckAtMost(what, t > 0 && ours.ok() && theirs.ok() ? ours.Median().seconds / t : 0, limit);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t records = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const auto pg = Words("VX_TEST_PG");
  const auto my = Words("VX_TEST_MARIADB");
  if (pg.empty() || my.empty()) {
    std::fprintf(stderr, "db_target_bench: start the test servers first (scripts/test-servers.sh)\n");
    return 1;
  }
  char tmpl[] = "/tmp/db_target_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  const std::string table = dir + "/bench.dbf";
  std::printf("Writing %lld records of 10 fields ...\n", static_cast<long long>(records));
  WriteTenFieldTable(table, records);
  int status = 0;

  // ---- PostgreSQL ----
  const std::string db = "vx_bench_" + std::to_string(::getpid());
  const std::string admin = "host=" + pg.at("host") + " port=" + pg.at("port") + " user=" + pg.at("user");
  const std::string conn = admin + " dbname=" + db;
  const std::string psql = "psql -qX " + Shell(conn);
  std::system(("psql -qX " + Shell(admin + " dbname=postgres") + " -c 'create database " + db + "'").c_str());
  SideRuns ours, ogr, pgdbf;
  for (int round = 0; round < kPairedRounds; ++round) {
    ours.Add(Vandrex(table, conn, "ours"));
    ogr.Add(RunProcess({"ogr2ogr", "-f", "PostgreSQL", "PG:" + conn, table, "-nln", "ogr", "-overwrite"}));
    pgdbf.Add(RunProcess({"sh", "-c", "pgdbf -s cp1252 " + Shell(table) + " | " + psql + " -v ON_ERROR_STOP=1"}));
  }
  // The same rows in all three tables, compared as values.
  // pgdbf reads dBase IV's F fields as zero: RATIO is compared with ogr2ogr only.
  auto row = [](const std::string& t, bool ratio) {
    return "concat_ws('|', " + t + ".id::bigint, trim(" + t + ".name), trim(" + t + ".city), " + t +
           ".qty::int, round(" + t + ".price::numeric, 2), " + t + ".ordered::date, (" + t +
           ".paid::text in ('t', 'true', 'T', '1'))::int, " +
           (ratio ? "round(" + t + ".ratio::numeric, 6), " : std::string()) + "round(" + t +
           ".total::numeric, 4), trim(" + t + ".code))";
  };
  auto digest = [&](const std::string& t, bool ratio) {
    const std::string sql =
        "select count(*) || ' ' || md5(string_agg(" + row(t, ratio) + ", ',' order by id::bigint)) from " + t;
    return Output(psql + " -At -c " + Shell(sql));
  };
  // The first row where a peer's table differs from ours, for the report.
  auto first_difference = [&](const std::string& t, bool ratio) {
    const std::string sql = "select " + row("ours", ratio) + " || ' <> ' || " + row(t, ratio) + " from ours join " +
                            t + " on " + t + ".id::bigint = ours.id::bigint where " + row("ours", ratio) + " <> " +
                            row(t, ratio) + " order by ours.id::bigint limit 1";
    return Output(psql + " -At -c " + Shell(sql));
  };
  const std::string d_ours = digest("ours", true), d_ogr = digest("ogr", true);
  const std::string d_ours_nr = digest("ours", false), d_pgdbf = digest("bench", false);
  std::printf("PostgreSQL, %lld records into a new table:\n", static_cast<long long>(records));
  std::printf("  rows and digest: ours %s, ogr2ogr %s; without RATIO: ours %s, pgdbf %s\n", d_ours.c_str(),
              d_ogr.c_str(), d_ours_nr.c_str(), d_pgdbf.c_str());
  if (d_ours.empty() || d_ours != d_ogr || d_ours_nr != d_pgdbf ||
      d_ours.rfind(std::to_string(records) + " ", 0) != 0) {
    std::printf("  the tables differ: ogr2ogr [%s], pgdbf [%s]\n", first_difference("ogr", true).c_str(),
                first_difference("bench", false).c_str());
    status = 1;
  }
  Report("vandrex", ours);
  Report("ogr2ogr -f PostgreSQL", ogr);
  Report("pgdbf | psql", pgdbf);
  CheckWall("ogr2ogr", ours, ogr, 0.5);
  CheckWall("pgdbf | psql", ours, pgdbf, 2.0);
  std::system(("psql -qX " + Shell(admin + " dbname=postgres") + " -c 'drop database " + db + "'").c_str());

  // ---- MariaDB ----
  const std::string mdb = "vx_bench_" + std::to_string(::getpid());
  const std::string client = "mariadb --no-defaults -S " + Shell(my.at("socket")) + " -u root --local-infile=1";
  std::system((client + " -e 'create database " + mdb + "'").c_str());
  const std::string url = "mariadb://root@localhost/" + mdb + "?socket=" + my.at("socket");
  const std::string rows = dir + "/rows.tsv";
  SideRuns ours_my, load;
  for (int round = 0; round < kPairedRounds; ++round) {
    ours_my.Add(Vandrex(table, url, "ours"));
    if (round == 0) {
      // The same rows as the text file LOAD DATA reads (its own escapes), in a table of the
      // same columns.
      std::system((client + " --batch --skip-column-names -e 'select * from ours' " + mdb + " > " + Shell(rows)).c_str());
    }
    const std::string sql = "drop table if exists peer; create table peer like ours; load data local infile " +
                            std::string("'") + rows + "' into table peer";
    load.Add(RunProcess({"sh", "-c", client + " " + mdb + " -e " + Shell(sql)}));
  }
  auto facts = [&](const std::string& t) {
    // The row count and the server's checksum of the rows ("db.t <sum>": the sum).
    return Output(client + " --batch --skip-column-names " + mdb + " -e 'select count(*) from " + t + "'") + " " +
           Output(client + " --batch --skip-column-names " + mdb + " -e 'checksum table " + t + "' | cut -f2");
  };
  const std::string c_ours = facts("ours"), c_peer = facts("peer");
  std::printf("MariaDB, %lld records into a new table:\n", static_cast<long long>(records));
  std::printf("  rows and checksum: ours %s, LOAD DATA %s\n", c_ours.c_str(), c_peer.c_str());
  if (c_ours != c_peer || c_ours.rfind(std::to_string(records) + " ", 0) != 0) {
    std::printf("  the tables differ\n");
    status = 1;
  }
  Report("vandrex", ours_my);
  Report("LOAD DATA", load);
  CheckWall("LOAD DATA", ours_my, load, 2.0);
  std::system((client + " -e 'drop database " + mdb + "'").c_str());
  std::filesystem::remove_all(dir);
  return GoalStatus(status);
}
