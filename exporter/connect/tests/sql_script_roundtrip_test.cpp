// SQL scripts of awkward values run by each database's own command-line client (sqlite3,
// psql, mariadb, isql-fb), stopping at the first error; the rows read back must equal the
// source. Every statement kind runs on every server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ExportSQL.h"
#include "MemDataSet.h"
#include "TestDatabases.h"
#include "ValueText.h"

using enum TFieldType;
using TStt = TSQLStatementType;

namespace {

struct Row {
  std::int64_t id;
  std::optional<std::string> name, note;
  double price;
  TDateTime d, dt;
  bool ok;
};

TDateTime Date(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
  TDateTime v = 0;
  EncodeDate(y, m, d, v);
  return v + EncodeTime(h, n, s, 0);  // rows before 1899-12-30 carry no time
}

std::vector<Row> AwkwardRows() {
  return {
      {123456789012345678, "O'Brien", "it's\nline two", 1.5, Date(1850, 6, 15), Date(2024, 3, 15), true},
      {2, "back\\slash \\' \\\\", "*/ DELETE FROM RT; /*", -0.25, Date(1899, 12, 30), Date(1899, 12, 31, 12, 34, 56), false},
      {3, "-- not a comment", "/* open", 0, Date(2000, 2, 29), Date(1900, 1, 1, 0, 0, 1), true},
      {4, "Grüße ☃ Ærø", std::nullopt, 1e6, Date(1753, 1, 1), Date(2024, 12, 31, 23, 59, 59), false},
      {5, std::nullopt, "", 2.75, Date(1970, 1, 1), Date(1970, 1, 1), true},
  };
}

void Fill(TMemDataSet& ds, const std::vector<Row>& rows) {
  ds.FieldDefs.Add({"ID", ftLargeint, 0});
  ds.FieldDefs.Add({"NAME", ftString, 40});
  ds.FieldDefs.Add({"NOTE", ftMemo, 0});
  ds.FieldDefs.Add({"PRICE", ftFloat, 0});
  ds.FieldDefs.Add({"D", ftDate, 0});
  ds.FieldDefs.Add({"DT", ftDateTime, 0});
  ds.FieldDefs.Add({"OK", ftBoolean, 0});
  auto text = [](const std::optional<std::string>& s) { return s ? TVariant::String(*s) : TVariant(); };
  for (const Row& r : rows)
    ds.AppendRow({TVariant::Integer(r.id), text(r.name), text(r.note), TVariant::Float(r.price),
                  TVariant::DateTime(r.d), TVariant::DateTime(r.dt), TVariant::Boolean(r.ok)});
  // Under a decimal comma the script must still read 1.5.
  TFormatSettings comma = TFormatSettings::Default();
  comma.DecimalSeparator = ',';
  ds.FormatSettings = comma;
  ds.Open();
}

std::string Stamp(TDateTime v) {
  int y, m, d, h, n, s, ms;
  DecodeDate(v, y, m, d);
  DecodeTime(v, h, n, s, ms);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
  return buf;
}

// One row as the comparison sees it.
std::string Expected(const Row& r) {
  std::ostringstream o;
  char price[32];
  std::snprintf(price, sizeof price, "%.4f", r.price);
  o << r.id << "|" << (r.name ? *r.name : "<null>") << "|" << (r.note ? *r.note : "<null>") << "|" << price
    << "|" << Stamp(r.d).substr(0, 10) << "|" << Stamp(r.dt) << "|" << (r.ok ? "T" : "F");
  return o.str();
}

std::string Expected(std::vector<Row> rows) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  std::string out;
  for (const Row& r : rows) out += Expected(r) + "\n";
  return out;
}

// The table read back through Qt's driver, in ID order, in the form of Expected.
std::string ReadBack(TTestDatabase& db) {
  const bool fb = db.Server() == TTestServer::Firebird;
  if (fb) db.Db().transaction();
  std::string out;
  {
    QSqlQuery q(db.Db());
    if (!q.exec("select ID, NAME, NOTE, PRICE, D, DT, OK from RT order by ID"))
      return "query failed: " + q.lastError().text().toStdString();
    auto text = [&](int i) -> std::string {
      const QVariant v = q.value(i);
      if (v.isNull()) return "<null>";
      return v.toString().toStdString();
    };
    auto stamp = [&](int i) {
      std::string s = text(i);
      for (char& c : s)
        if (c == 'T') c = ' ';
      if (s.size() == 10) s += " 00:00:00";
      return s.substr(0, 19);
    };
    while (q.next()) {
      char price[32];
      std::snprintf(price, sizeof price, "%.4f", q.value(3).toDouble());
      const std::string ok = text(6);
      const bool t = ok == "true" || ok == "1" || ok == "T" || ok == "t";
      out += text(0) + "|" + text(1) + "|" + text(2) + "|" + price + "|" + stamp(4).substr(0, 10) + "|" +
             stamp(5) + "|" + (t ? "T" : "F") + "\n";
    }
  }
  if (fb) db.Db().commit();
  return out;
}

std::string Word(const char* variable, const std::string& key) {
  const char* v = std::getenv(variable);
  if (!v) throw std::runtime_error(std::string(variable) + " is not set");
  std::istringstream in(v);
  for (std::string w; in >> w;)
    if (w.rfind(key + "=", 0) == 0) return w.substr(key.size() + 1);
  return {};
}

std::string Shell(const std::string& path) { return "'" + path + "'"; }

// Runs the script with the server's client, stopping at the first error. Returns the client's
// output when it failed, empty when it ran through.
std::string RunScript(TTestDatabase& db, const std::string& script, bool no_backslash_escapes = false) {
  const std::string dir = std::filesystem::temp_directory_path() / ("vx_sql_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/script.sql", log = dir + "/out.txt";
  std::ofstream(file, std::ios::binary) << script;
  const std::string name = db.Db().databaseName().toStdString();
  std::string cmd;
  switch (db.Server()) {
    case TTestServer::SQLite:
      cmd = "sqlite3 -bail " + Shell(name) + " < " + Shell(file);
      break;
    case TTestServer::PostgreSQL:
      cmd = "psql -X -q -v ON_ERROR_STOP=1 " +
            Shell("host=" + Word("VX_TEST_PG", "host") + " port=" + Word("VX_TEST_PG", "port") +
                  " user=" + Word("VX_TEST_PG", "user") + " dbname=" + name) +
            " -f " + Shell(file);
      break;
    case TTestServer::MariaDB: {
      // The test database is the connection's current one.
      QSqlQuery q(db.Db());
      q.exec("select database()");
      q.next();
      const std::string current = q.value(0).toString().toStdString();
      cmd = "mariadb --no-defaults -S " + Shell(Word("VX_TEST_MARIADB", "socket")) +
            " -u root --default-character-set=utf8mb4 " +
            (no_backslash_escapes ? "--init-command=\"SET sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')\" " : "") +
            current + " < " + Shell(file);
      break;
    }
    case TTestServer::Firebird:
      cmd = "isql-fb -q -bail -user SYSDBA -ch UTF8 -i " + Shell(file) + " " + Shell(name);
      break;
  }
  // Embedded Firebird lets one process at a time open a database file.
  const bool fb = db.Server() == TTestServer::Firebird;
  if (fb) db.Db().close();
  const int rc = std::system((cmd + " > " + Shell(log) + " 2>&1").c_str());
  if (fb && !db.Db().open()) return "cannot reopen: " + db.Db().lastError().text().toStdString();
  std::ifstream in(log);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  if (rc != 0) return "exit " + std::to_string(rc) + ": " + out;
  // isql-fb reports some errors without a failing exit code.
  if (out.find("Statement failed") != std::string::npos || out.find("SQLSTATE") != std::string::npos) return out;
  return {};
}

TDBDrv KindOf(TTestServer s) {
  switch (s) {
    case TTestServer::PostgreSQL: return TDBDrv::ddPGSQL;
    case TTestServer::MariaDB: return TDBDrv::ddMYSQL;
    case TTestServer::Firebird: return TDBDrv::ddFB;
    case TTestServer::SQLite: return TDBDrv::ddSQLite;
  }
  return TDBDrv::ddNoMatter;
}

std::string Script(const std::vector<Row>& rows, TTestServer server, TStt type, bool ddl) {
  TMemDataSet ds;
  Fill(ds, rows);
  TMoxExport2SQL w;
  w.Dataset = &ds;
  w.TableName = "RT";
  w.TargetDBType = KindOf(server);
  w.SQLStatementType = type;
  w.IncludeDDL = ddl;
  w.IncludeMemo = true;
  w.CommitInterval = 2;
  w.SetKeyFields({"ID"});
  w.SetEncoding("UTF-8");
  w.IncludeBOM = false;
  w.SetLineTerminator("\n");
  TMemoryStream out;
  w.ExportToStream(out);
  return out.Data();
}

class SqlScriptRoundTrip : public ::testing::TestWithParam<std::pair<TTestServer, bool>> {};

}  // namespace

TEST_P(SqlScriptRoundTrip, EveryStatementKindLeavesTheSourceRows) {
  const auto [server, no_backslash_escapes] = GetParam();
  TTestDatabase db(server);
  const std::vector<Row> rows = AwkwardRows();

  // INSERT with the CREATE TABLE in front.
  std::string script = Script(rows, server, TStt::sttInsert, true);
  ASSERT_EQ(RunScript(db, script, no_backslash_escapes), "") << script;
  EXPECT_EQ(ReadBack(db), Expected(rows)) << script;

  // UPDATE: every row gets the values of another, keyed by ID.
  std::vector<Row> changed = rows;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const Row& other = rows[(i + 1) % rows.size()];
    changed[i] = other;
    changed[i].id = rows[i].id;
  }
  script = Script(changed, server, TStt::sttUpdate, false);
  ASSERT_EQ(RunScript(db, script, no_backslash_escapes), "") << script;
  EXPECT_EQ(ReadBack(db), Expected(changed)) << script;

  // MERGE: one row changed back, one new. Where the kind has no MERGE the script updates, and
  // inserts only where it can say INSERT IGNORE (the rest shows the insert as a comment).
  // INSERT IGNORE leaves out the rows that the table's key already has.
  if (server == TTestServer::MariaDB) {
    ASSERT_EQ(db.Exec("alter table RT add primary key (ID)"), "");
  }
  std::vector<Row> merge = {rows[0], rows[1]};
  merge[1].id = 99;
  script = Script(merge, server, TStt::sttMerge, false);
  ASSERT_EQ(RunScript(db, script, no_backslash_escapes), "") << script;
  std::vector<Row> after = changed;
  after[0] = rows[0];
  if (server == TTestServer::MariaDB) after.push_back(merge[1]);
  EXPECT_EQ(ReadBack(db), Expected(after)) << script;

  // DELETE of three rows, one of them by a key that matches nothing.
  std::vector<Row> gone = {after[1], after[3]};
  gone.push_back(rows[0]);
  gone.back().id = 777;
  script = Script(gone, server, TStt::sttDelete, false);
  ASSERT_EQ(RunScript(db, script, no_backslash_escapes), "") << script;
  std::vector<Row> left;
  for (const Row& r : after)
    if (r.id != after[1].id && r.id != after[3].id) left.push_back(r);
  EXPECT_EQ(ReadBack(db), Expected(left)) << script;
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlScriptRoundTrip,
                         ::testing::Values(std::pair{TTestServer::SQLite, false},
                                           std::pair{TTestServer::PostgreSQL, false},
                                           std::pair{TTestServer::MariaDB, false},
                                           std::pair{TTestServer::MariaDB, true},
                                           std::pair{TTestServer::Firebird, false}),
                         [](const auto& info) {
                           return std::string(ServerName(info.param.first)) +
                                  (info.param.second ? "NoBackslashEscapes" : "");
                         });

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
