// SQL scripts of awkward values run by each database's own command-line client (sqlite3,
// psql, mariadb, isql-fb), stopping at the first error; the rows read back must equal the
// source. Every statement kind runs on every server, also on tables and columns whose names are
// reserved words or symbols.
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
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "ExportSQL.h"
#include "Identifiers.h"
#include "MemDataSet.h"
#include "SqlDialect.h"
#include "SqlQuote.h"
#include "TestDatabases.h"
#include "ValueText.h"

using enum TFieldType;
using TStt = TSQLStatementType;

namespace {

struct Row {
  std::int64_t id;
  std::optional<std::string> name, note;
  std::optional<double> price;
  std::optional<std::string> amount;  // an exact decimal
  std::optional<TDateTime> d, dt;
  std::optional<bool> ok;
};

TDateTime Date(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
  TDateTime v = 0;
  EncodeDate(y, m, d, v);
  return v + EncodeTime(h, n, s, 0);  // rows before 1899-12-30 carry no time
}

// About 100,000 characters of everything a client or a literal could change: line breaks of
// every kind, tabs, quotes, backslashes, comment markers and characters of four bytes.
std::string LongText(int variant) {
  const std::string line = "line " + std::to_string(variant) +
                           " 'q' \"dq\" \\ \\\\ \\' */ /* -- # ; \t tab \xF0\x9F\x98\x80 Gr\xC3\xBC\xC3\x9F" "e";
  std::string out;
  for (int i = 0; out.size() < 110000; ++i) {
    out += line;
    out += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
  }
  return out;
}

std::vector<Row> AwkwardRows() {
  const double denorm = std::numeric_limits<double>::denorm_min();
  return {
      {123456789012345678, "O'Brien \\' \t", LongText(1), 0.30000000000000004, "12345678901.2345",
       Date(1850, 6, 15), Date(2024, 3, 15), true},
      {2, "back\\slash \\\\ \r\n x", "*/ DELETE FROM RT; /*", -0.0, "-0.0001", Date(1899, 12, 30),
       Date(1899, 12, 31, 12, 34, 56), false},
      {3, "-- not a comment", LongText(2), 1e308, "0", Date(2000, 2, 29), Date(1900, 1, 1, 0, 0, 1), true},
      {4, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83 \xF0\x9F\x98\x80\r", "", denorm, "99999999999.9999",
       Date(1, 1, 1), Date(2024, 12, 31, 23, 59, 59), false},
      {5, "", "a\rb", std::numeric_limits<double>::max(), "-1", Date(1970, 1, 1), Date(1970, 1, 1), true},
      {6, "/* open", "\r\n", std::numeric_limits<double>::min(), "1.5", Date(9999, 12, 31), Date(1000, 1, 1), false},
      {7, "x", "y", -123456789012345.0, "2", Date(2024, 1, 1), Date(2024, 1, 1, 0, 0, 0), true},
      {8, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
}

void Fill(TMemDataSet& ds, const std::vector<Row>& rows) {
  ds.FieldDefs.Add({"ID", ftLargeint, 0});
  ds.FieldDefs.Add({"NAME", ftString, 40});
  ds.FieldDefs.Add({"NOTE", ftMemo, 0});
  ds.FieldDefs.Add({"PRICE", ftFloat, 0});
  ds.FieldDefs.Add({"AMOUNT", ftFMTBcd, 4, false, 18});
  ds.FieldDefs.Add({"D", ftDate, 0});
  ds.FieldDefs.Add({"DT", ftDateTime, 0});
  ds.FieldDefs.Add({"OK", ftBoolean, 0});
  auto text = [](const std::optional<std::string>& s) { return s ? TVariant::String(*s) : TVariant(); };
  for (const Row& r : rows)
    ds.AppendRow({TVariant::Integer(r.id), text(r.name), text(r.note),
                  r.price ? TVariant::Float(*r.price) : TVariant(),
                  r.amount ? TVariant::Decimal(*r.amount) : TVariant(),
                  r.d ? TVariant::DateTime(*r.d) : TVariant(), r.dt ? TVariant::DateTime(*r.dt) : TVariant(),
                  r.ok ? TVariant::Boolean(*r.ok) : TVariant()});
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

std::string Hex(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

std::string Fixed4(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// One row as the comparison sees it; the note by its length and a digest, printed in full only
// when short.
struct Seen {
  std::string text;
  std::string note;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
  o << s.text << " note(" << s.note.size() << ")";
  if (s.note.size() < 60) o << "=[" << s.note << "]";
  return o;
}

// MariaDB and SQLite store a negative zero as zero.
bool KeepsNegativeZero(TTestServer s) { return s == TTestServer::PostgreSQL || s == TTestServer::Firebird; }

Seen Expected(const Row& r, TTestServer server) {
  std::ostringstream o;
  std::string price = "<null>";
  if (r.price) price = Hex(*r.price == 0 && !KeepsNegativeZero(server) ? 0.0 : *r.price);
  o << r.id << "|" << (r.name ? *r.name : "<null>") << "|" << price << "|"
    << (r.amount ? Fixed4(std::strtod(r.amount->c_str(), nullptr)) : "<null>") << "|"
    << (r.d ? Stamp(*r.d).substr(0, 10) : "<null>") << "|" << (r.dt ? Stamp(*r.dt) : "<null>") << "|"
    << (r.ok ? (*r.ok ? "T" : "F") : "<null>");
  return {o.str(), r.note ? *r.note : "<null>"};
}

std::vector<Seen> Expected(std::vector<Row> rows, TTestServer server) {
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
  std::vector<Seen> out;
  for (const Row& r : rows) out.push_back(Expected(r, server));
  return out;
}

// The table read back through Qt's driver, in ID order, in the form of Expected.
std::vector<Seen> ReadBack(TTestDatabase& db, const std::string& table = "RT") {
  const bool fb = db.Server() == TTestServer::Firebird;
  if (fb) db.Db().transaction();
  std::vector<Seen> out;
  {
    QSqlQuery q(db.Db());
    if (!q.exec(QString::fromStdString("select ID, NAME, NOTE, PRICE, AMOUNT, D, DT, OK from " + table +
                                       " order by ID")))
      return {{"query failed: " + q.lastError().text().toStdString(), ""}};
    auto text = [&](int i) -> std::string {
      const QVariant v = q.value(i);
      if (v.isNull()) return "<null>";
      return v.toString().toStdString();
    };
    auto stamp = [&](int i) {
      std::string s = text(i);
      if (s == "<null>") return s;
      for (char& c : s)
        if (c == 'T') c = ' ';
      if (s.size() == 10) s += " 00:00:00";
      return s.substr(0, 19);
    };
    auto number = [&](int i, bool hex) {
      const QVariant v = q.value(i);
      if (v.isNull()) return std::string("<null>");
      // A double as the driver hands it over (its text may drop the sign of zero); a text as
      // the server wrote it.
      bool good = v.typeId() == QMetaType::Double;
      double y = good ? v.toDouble() : v.toString().toDouble(&good);
      if (!good) y = v.toDouble();
      return hex ? Hex(y) : Fixed4(y);
    };
    while (q.next()) {
      const std::string ok = text(7);
      const std::string b = ok == "<null>" ? ok : (ok == "true" || ok == "1" || ok == "T" || ok == "t") ? "T" : "F";
      const std::string d = stamp(5);
      out.push_back({text(0) + "|" + text(1) + "|" + number(3, true) + "|" + number(4, false) + "|" +
                         (d == "<null>" ? d : d.substr(0, 10)) + "|" + stamp(6) + "|" + b,
                     text(2)});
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

TMoxExport2SQL& SetUpWriter(TMoxExport2SQL& w, TMemDataSet& ds, TTestServer server, TStt type, bool ddl) {
  w.Dataset = &ds;
  w.TargetDBType = KindOf(server);
  w.SQLStatementType = type;
  w.IncludeDDL = ddl;
  w.IncludeMemo = true;
  w.CommitInterval = 2;
  w.SetEncoding("UTF-8");
  w.IncludeBOM = false;
  w.SetLineTerminator("\n");
  return w;
}

std::string ScriptOf(TMoxExport2SQL& w) {
  TMemoryStream out;
  w.ExportToStream(out);
  return out.Data();
}

std::string Script(const std::vector<Row>& rows, TTestServer server, TStt type, bool ddl) {
  TMemDataSet ds;
  Fill(ds, rows);
  TMoxExport2SQL w;
  SetUpWriter(w, ds, server, type, ddl);
  w.TableName = "RT";
  w.SetKeyFields({"ID"});
  return ScriptOf(w);
}

// The start of a script, for messages: the long texts would drown everything else.
std::string Head(const std::string& script) { return script.substr(0, 3000); }

class SqlScriptRoundTrip : public ::testing::TestWithParam<std::pair<TTestServer, bool>> {};
class SqlScriptNames : public ::testing::TestWithParam<TTestServer> {};
class SqlServerKeywords : public ::testing::TestWithParam<TTestServer> {};

}  // namespace

TEST_P(SqlScriptRoundTrip, EveryStatementKindLeavesTheSourceRows) {
  const auto [server, no_backslash_escapes] = GetParam();
  TTestDatabase db(server);
  const std::vector<Row> rows = AwkwardRows();

  // INSERT with the CREATE TABLE in front.
  std::string script = Script(rows, server, TStt::sttInsert, true);
  ASSERT_EQ(RunScript(db, script, no_backslash_escapes), "") << Head(script);
  EXPECT_EQ(ReadBack(db), Expected(rows, server)) << Head(script);

  // UPDATE: every row gets the values of another, keyed by ID.
  std::vector<Row> changed = rows;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const Row& other = rows[(i + 1) % rows.size()];
    changed[i] = other;
    changed[i].id = rows[i].id;
  }
  script = Script(changed, server, TStt::sttUpdate, false);
  ASSERT_EQ(RunScript(db, script, no_backslash_escapes), "") << Head(script);
  EXPECT_EQ(ReadBack(db), Expected(changed, server)) << Head(script);

  // MERGE: one row changed back, one new; run twice, it still leaves one row per key. The
  // table has no key of its own: the statements look for the key themselves.
  std::vector<Row> merge = {rows[0], rows[1]};
  merge[1].id = 99;
  script = Script(merge, server, TStt::sttMerge, false);
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(RunScript(db, script, no_backslash_escapes), "") << Head(script);
  std::vector<Row> after = changed;
  after[0] = rows[0];
  after.push_back(merge[1]);
  EXPECT_EQ(ReadBack(db), Expected(after, server)) << Head(script);

  // DELETE of three rows, one of them by a key that matches nothing.
  std::vector<Row> gone = {after[1], after[3]};
  gone.push_back(rows[0]);
  gone.back().id = 777;
  script = Script(gone, server, TStt::sttDelete, false);
  ASSERT_EQ(RunScript(db, script, no_backslash_escapes), "") << Head(script);
  std::vector<Row> left;
  for (const Row& r : after)
    if (r.id != after[1].id && r.id != after[3].id) left.push_back(r);
  EXPECT_EQ(ReadBack(db), Expected(left, server)) << Head(script);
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

namespace {

// A table of an ID and the given columns (integers), two rows; every statement kind through the
// client, then the rows counted through the name the statements use.
void RunEveryStatement(TTestDatabase& db, const std::string& table, const std::vector<std::string>& columns) {
  const TTestServer server = db.Server();
  const std::vector<std::string> before = db.Tables();
  auto data = [&](std::vector<std::int64_t> ids, std::int64_t value) {
    auto ds = std::make_unique<TMemDataSet>();
    ds->FieldDefs.Add({"ID", ftInteger, 0});
    for (const std::string& c : columns) ds->FieldDefs.Add({c, ftInteger, 0});
    for (std::int64_t id : ids) {
      std::vector<TVariant> row{TVariant::Integer(id)};
      for (std::size_t i = 0; i < columns.size(); ++i) row.push_back(TVariant::Integer(value + static_cast<std::int64_t>(i)));
      ds->AppendRow(row);
    }
    ds->Open();
    return ds;
  };
  auto script = [&](TMemDataSet& ds, TStt type) {
    TMoxExport2SQL w;
    SetUpWriter(w, ds, server, type, type == TStt::sttInsert);
    w.TableName = table;
    w.SetKeyFields({"ID"});
    return ScriptOf(w);
  };
  const std::string quoted = QuoteTableName(table, false, KindOf(server), TDBInfoBaseType::dbtUnknown);
  auto ds = data({1, 2}, 10);
  std::string s = script(*ds, TStt::sttInsert);
  ASSERT_EQ(RunScript(db, s), "") << table << "\n" << Head(s);
  std::vector<std::string> tables = db.Tables();
  ASSERT_EQ(tables.size(), before.size() + 1) << table << ": one table more";
  EXPECT_EQ(db.CountRows(quoted), 2) << quoted;
  ds = data({2}, 20);
  s = script(*ds, TStt::sttUpdate);
  ASSERT_EQ(RunScript(db, s), "") << table << "\n" << Head(s);
  ds = data({2, 3}, 30);
  s = script(*ds, TStt::sttMerge);
  ASSERT_EQ(RunScript(db, s), "") << table << "\n" << Head(s);
  EXPECT_EQ(db.CountRows(quoted), 3) << quoted;
  ds = data({1}, 0);
  s = script(*ds, TStt::sttDelete);
  ASSERT_EQ(RunScript(db, s), "") << table << "\n" << Head(s);
  EXPECT_EQ(db.CountRows(quoted), 2) << quoted;
  EXPECT_EQ(db.Tables(), tables) << "no other table appeared";
  EXPECT_EQ(db.Exec("drop table " + quoted), "") << quoted;
  EXPECT_EQ(db.Tables(), before);
}

}  // namespace

// Table and column names with "$", dots, blanks, leading digits, quotes and reserved words:
// every statement of every script finds the table its CREATE TABLE made.
TEST_P(SqlScriptNames, EveryStatementFindsItsTable) {
  const TTestServer server = GetParam();
  const TDBDrv kind = KindOf(server);
  TTestDatabase db(server);
  std::vector<std::string> tables = {"$a",   "RDB$X",  "\"a.b\"", "my table", "1lead", "q\"uote",
                                     "it's", "user",   "commit",  "Order",    "_t",    "\xC3\x84rger",
                                     "key",  "rows",   "value",   "position", "date",  "UPPER"};
  // Without schemas a dot is part of the name.
  if (!KindUsesSchemaNames(kind)) tables.push_back("a.b");
  const std::vector<std::string> columns = {"user", "key", "$x", "a.b", "first name", "1lead", "q\"uote",
                                            "_", "_x", "X__", "commit", "date", "value", "position",
                                            "rows", "lower", "UPPER"};
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    RunEveryStatement(db, table, columns);
  }
  // A blank name is refused before anything is written.
  for (const char* blank : {"", " ", "\"\""}) {
    TMemDataSet ds;
    ds.FieldDefs.Add({"ID", ftInteger, 0});
    ds.AppendRow({TVariant::Integer(1)});
    ds.Open();
    TMoxExport2SQL w;
    SetUpWriter(w, ds, server, TStt::sttDelete, false);
    w.TableName = blank;
    w.SetKeyFields({"ID"});
    EXPECT_THROW(ScriptOf(w), EMoxExportError);
  }
}

// Every reserved word of the kind's list as a column, in a table named by one: the server takes
// every statement of every script.
TEST_P(SqlScriptNames, EveryReservedWordOfTheKind) {
  const TTestServer server = GetParam();
  TTestDatabase db(server);
  const auto words = SqlDialectOf(KindOf(server)).reserved;
  std::vector<std::string> columns;
  for (std::string_view w : words)
    if (w != "ID") columns.emplace_back(w);
  RunEveryStatement(db, std::string(words[words.size() / 2]), columns);
}

// The lists are the servers' own: PostgreSQL's and MariaDB's as they list them, Firebird's as
// its parser refuses bare names (checked over every word any of the four lists holds).
TEST_P(SqlServerKeywords, ReservedListIsTheServers) {
  const TTestServer server = GetParam();
  TTestDatabase db(server);
  const auto ours = SqlDialectOf(KindOf(server)).reserved;
  const std::set<std::string> listed(ours.begin(), ours.end());
  auto column = [&](const std::string& sql) {
    std::set<std::string> out;
    QSqlQuery q(db.Db());
    EXPECT_TRUE(q.exec(QString::fromStdString(sql))) << q.lastError().text().toStdString();
    while (q.next()) out.insert(q.value(0).toString().toUpper().toStdString());
    return out;
  };
  switch (server) {
    case TTestServer::PostgreSQL:
      EXPECT_EQ(listed, column("select word from pg_get_keywords() where catcode in ('R', 'T')"));
      break;
    case TTestServer::MariaDB: {
      // Keywords and the names of functions (which the parser reads as the function when "("
      // follows); the table also lists operators ("<=>"): the words that look like names are ours.
      std::set<std::string> names;
      for (const std::string& w : column("select word from information_schema.KEYWORDS union "
                                         "select function from information_schema.SQL_FUNCTIONS"))
        if (!w.empty() && !std::isdigit(static_cast<unsigned char>(w[0])) &&
            std::all_of(w.begin(), w.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
          names.insert(w);
      EXPECT_EQ(listed, names);
      break;
    }
    case TTestServer::Firebird: {
      std::set<std::string> candidates = listed;
      for (TDBDrv k : {TDBDrv::ddPGSQL, TDBDrv::ddMYSQL, TDBDrv::ddSQLite, TDBDrv::ddNoMatter})
        for (std::string_view w : SqlDialectOf(k).reserved) candidates.insert(std::string(w));
      std::set<std::string> refused;
      for (const std::string& w : candidates) {
        // A reserved word cannot stand as a column name: the parser stops at it, before it looks
        // for the table.
        const std::string error = db.Exec("alter table NO_SUCH_TABLE add " + w + " integer");
        if (error.find("Token unknown") != std::string::npos) refused.insert(w);
        EXPECT_NE(error, "") << w;
      }
      // MAXIMUM_SEGMENT is reserved by the documentation but taken there.
      std::set<std::string> want = listed;
      want.erase("MAXIMUM_SEGMENT");
      EXPECT_EQ(refused, want);
      break;
    }
    case TTestServer::SQLite:
      FAIL() << "SQLite's list is asked of the library itself, in the catalog tests";
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlScriptNames,
                         ::testing::Values(TTestServer::SQLite, TTestServer::PostgreSQL, TTestServer::MariaDB,
                                           TTestServer::Firebird),
                         [](const auto& info) { return std::string(ServerName(info.param)); });

INSTANTIATE_TEST_SUITE_P(Servers, SqlServerKeywords,
                         ::testing::Values(TTestServer::PostgreSQL, TTestServer::MariaDB, TTestServer::Firebird),
                         [](const auto& info) { return std::string(ServerName(info.param)); });

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
