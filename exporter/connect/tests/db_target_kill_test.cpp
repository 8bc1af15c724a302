// An export of 200,000 rows into a database table, killed with SIGKILL at random moments: the
// table then holds a whole number of commit intervals, and every row in it is whole. The export
// runs in a fresh process (this program started again), so no server library is forked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "ExportDBAccess.h"
#include "KillChild.h"
#include "MemDataSet.h"
#include "TestDatabases.h"

using enum TFieldType;

namespace {

constexpr int kRows = 200000;
constexpr int kInterval = 1000;
constexpr int kKills = 10;
const char* const kChildVariable = "VX_DB_KILL_CHILD";

std::map<std::string, std::string> Words(const char* variable) {
  const char* v = std::getenv(variable);
  if (!v) throw std::runtime_error(std::string(variable) + " is not set");
  std::map<std::string, std::string> out;
  std::istringstream in(v);
  for (std::string w; in >> w;)
    if (auto eq = w.find('='); eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
  return out;
}

// The text of row `id`: long enough that a torn row would show, and made from the id.
std::string NameOf(std::int64_t id) {
  std::string one = "row " + std::to_string(id) + " '\"\\ ";
  std::string out;
  while (out.size() < 120) out += one;
  return out;
}

// The child: exports the rows into table KILLT of the database named by `target`
// ("server|database").
int ChildExport(const std::string& target) {
  const std::size_t bar = target.find('|');
  const std::string server = target.substr(0, bar), name = target.substr(bar + 1);
  auto ds = std::make_unique<TMemDataSet>();
  ds->FieldDefs.Add({"ID", ftInteger, 0});
  ds->FieldDefs.Add({"NAME", ftString, 200});
  ds->FieldDefs.Add({"VAL", ftFloat, 0});
  for (int i = 1; i <= kRows; ++i)
    ds->AppendRow({TVariant::Integer(i), TVariant::String(NameOf(i)), TVariant::Float(i * 1.5)});
  ds->Open();
  std::unique_ptr<TMoxExportQtSql> w;
  if (server == "Firebird") {
    w = NewDatabaseWriter(TDBInfoBaseType::dbtIB);
    w->DBName = name;
    w->UserName = "SYSDBA";
  } else {
    auto ado = std::make_unique<TMoxExportADO>();
    if (server == "PostgreSQL") {
      const auto pg = Words("VX_TEST_PG");
      ado->ConnectionString = "host=" + pg.at("host") + " port=" + pg.at("port") + " dbname=" + name + " user=" + pg.at("user");
    } else if (server == "MariaDB") {
      ado->ConnectionString = "mariadb://root@localhost/" + name + "?socket=" + Words("VX_TEST_MARIADB").at("socket");
    } else {
      ado->ConnectionString = "sqlite:" + name;
    }
    w = std::move(ado);
  }
  w->ExportMode = TExportMode::emAppend;
  w->TargetTableName = "KILLT";
  w->SetMappings({"ID=ID", "NAME=NAME", "VAL=VAL"});
  w->CommitInterval = kInterval;
  w->Dataset = ds.get();
  if (!w->Connect()) return 2;
  bool skip = false, cancel = false;
  if (!w->CreateTarget(skip, cancel)) return 3;
  w->OpenTarget();
  w->ExportToDB();
  return w->RowsAffected() == kRows ? 0 : 4;
}

std::string DbName(TTestDatabase& db) {
  if (db.Server() != TTestServer::MariaDB) return db.Db().databaseName().toStdString();
  QSqlQuery q(db.Db());
  q.exec("select database()");
  q.next();
  return q.value(0).toString().toStdString();
}

pid_t StartChild(const std::string& target) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv(kChildVariable, target.c_str(), 1);
    const char* argv[] = {"/proc/self/exe", nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  return child;
}

// Checks the rows the table holds: ids 1..n in one run with n a multiple of the interval, each
// row's text and number those of its id. Gives n.
long long CheckTable(TTestDatabase& db, std::string& problem) {
  const bool fb = db.Server() == TTestServer::Firebird;
  if (fb) db.Db().transaction();
  QSqlQuery q(db.Db());
  q.setForwardOnly(true);
  long long n = 0;
  if (!q.exec("select ID, NAME, VAL from KILLT order by ID")) {
    problem = q.lastError().text().toStdString();
    return -1;
  }
  while (q.next()) {
    ++n;
    const long long id = q.value(0).toLongLong();
    if (id != n) {
      problem = "row " + std::to_string(n) + " has id " + std::to_string(id);
      break;
    }
    if (q.value(1).toString().toStdString() != NameOf(id) || q.value(2).toDouble() != id * 1.5) {
      problem = "row " + std::to_string(id) + " is not whole";
      break;
    }
  }
  q.finish();
  if (fb) db.Db().commit();
  if (problem.empty() && n % kInterval != 0) problem = std::to_string(n) + " rows: no whole number of intervals";
  return n;
}

class DBTargetKill : public ::testing::TestWithParam<TTestServer> {};

}  // namespace

TEST_P(DBTargetKill, KilledRunLeavesWholeIntervals) {
  const TTestServer server = GetParam();
  TTestDatabase db(server);
  ASSERT_EQ(db.Exec("create table KILLT (ID integer, NAME varchar(200), VAL double precision)"), "");
  const std::string target = std::string(ServerName(server)) + "|" + DbName(db);
  const bool fb = server == TTestServer::Firebird;
  auto run = [&](std::chrono::microseconds delay, bool kill) {
    // Embedded Firebird: one process at a time has the file open.
    if (fb) db.Db().close();
    const int status = KillAfter(StartChild(target), delay, kill);
    if (fb) db.Db().open();
    return status;
  };
  // A whole run first: it tells how long one takes.
  const auto start = std::chrono::steady_clock::now();
  const int status = run(std::chrono::microseconds(0), false);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::string problem;
  ASSERT_EQ(CheckTable(db, problem), kRows) << problem;

  std::mt19937 rng(12345 + static_cast<int>(server));
  std::uniform_int_distribution<long long> at(whole.count() / 20, whole.count() * 9 / 10);
  int partial = 0;
  for (int k = 0; k < kKills; ++k) {
    ASSERT_EQ(db.Exec("delete from KILLT"), "");
    run(std::chrono::microseconds(at(rng)), true);
    problem.clear();
    const long long n = CheckTable(db, problem);
    EXPECT_EQ(problem, "") << "kill " << k;
    if (n > 0 && n < kRows) ++partial;
  }
  // The kills fell inside the row loop, not only before or after it.
  EXPECT_GT(partial, 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, DBTargetKill,
                         ::testing::Values(TTestServer::SQLite, TTestServer::PostgreSQL, TTestServer::MariaDB,
                                           TTestServer::Firebird),
                         [](const auto& info) { return std::string(ServerName(info.param)); });

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (const char* target = std::getenv(kChildVariable)) {
    try {
      return ChildExport(target);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child export: %s\n", e.what());
      return 1;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
