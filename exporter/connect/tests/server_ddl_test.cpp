// CREATE TABLE, DELETE and DROP as generated for PostgreSQL, MariaDB, Firebird and SQLite run on
// the real databases: every field type, and names built to break quoting. Each statement must
// make or remove exactly the one table it names, under exactly that name.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSqlRecord>
#include <QSqlQuery>
#include <algorithm>
#include <set>

#include "Identifiers.h"
#include "MemDataSet.h"
#include "QtCatalogQuery.h"
#include "SqlQuote.h"
#include "TestDatabases.h"

namespace {

struct Target {
  TTestServer server;
  TDBDrv kind;
  TDBInfoBaseType base;
};

const Target kTargets[] = {
    {TTestServer::PostgreSQL, TDBDrv::ddPGSQL, TDBInfoBaseType::dbtADO},
    {TTestServer::MariaDB, TDBDrv::ddMYSQL, TDBInfoBaseType::dbtADO},
    {TTestServer::Firebird, TDBDrv::ddFB, TDBInfoBaseType::dbtIB},
    {TTestServer::SQLite, TDBDrv::ddSQLite, TDBInfoBaseType::dbtADO},
};

class ServerDdl : public ::testing::TestWithParam<Target> {};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Bare names are folded by the servers (PostgreSQL to lower, Firebird to upper case): compare
// those ignoring case, every other name exactly.
std::string Key(const std::string& s) { return IsPlainIdentifier(s) ? Lower(s) : s; }
std::vector<std::string> Keys(std::vector<std::string> v) {
  for (std::string& s : v) s = Key(s);
  std::sort(v.begin(), v.end());
  return v;
}

// Field definitions as record sources report them: text and bytes with a length, decimals of
// BCD fields as their size, other types without one.
TFieldDef Field(TFieldType t) {
  using enum TFieldType;
  TFieldDef d{"c", t, 0, false, 0};
  switch (t) {
    case ftString: case ftWideString: case ftFixedChar: case ftFixedWideChar:
    case ftBytes: case ftVarBytes: d.Size = 20; break;
    case ftBCD: d.Size = 2; break;
    case ftFMTBcd: d.Size = 4; d.Precision = 15; break;
    default: break;
  }
  return d;
}

TEST_P(ServerDdl, EveryFieldTypeMakesOneTable) {
  const Target t = GetParam();
  TTestDatabase db(t.server);
  const std::vector<std::string> before = db.Tables();
  for (int i = 0; i < kFieldTypeCount; ++i) {
    const TFieldType type = static_cast<TFieldType>(i);
    TMemDataSet src;
    TFieldDef f = Field(type);
    f.Required = i % 2 == 0;
    src.FieldDefs.Add(f);
    const std::string table = "t_" + std::to_string(i);
    const std::string ddl = GetCreateTableSQL(t.kind, &src, nullptr, table, nullptr, t.base);
    ASSERT_EQ(db.Exec(ddl), "") << FieldTypeName(type) << ": " << ddl;
    std::vector<std::string> now = db.Tables();
    std::vector<std::string> want = before;
    want.push_back(table);
    std::sort(want.begin(), want.end());
    for (std::string& n : now) n = Lower(n);  // Firebird folds bare names to upper case
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, want) << ddl;
    const std::string quoted = QuoteTableName(table, false, t.kind, t.base);
    // The table is reachable under the name later statements use.
    const auto probe = db.SelectColumns("select * from " + quoted + " where 1=2");
    ASSERT_TRUE(probe) << quoted;
    ASSERT_EQ(probe->size(), 1u) << ddl;
    EXPECT_EQ(Lower(probe->at(0)), "c");
    EXPECT_EQ(db.Exec("delete from " + quoted), "");
    EXPECT_EQ(db.Exec("drop table " + quoted), "");
    EXPECT_EQ(db.Tables(), before);
  }
}

// Names with each kind of quote character, statement separators and comment starters, a leading
// digit, letters outside ASCII, reserved words and names at the kind's length limit.
std::vector<std::string> HostileNames(TDBDrv kind) {
  std::vector<std::string> names = {
      "a\"b", "a`b", "a]b", "a;b", "x--y", "1lead", "Ärger Ö", "select", "my table",
      "x\"; drop table t; --", "x`; drop table t; --", "\"q\"", "`b`", "[s]", "a.b", "it's",
      "/*c*/", "q\"\""};
  names.push_back(std::string(static_cast<std::size_t>(MaxIdentifierLength(kind)), 'x'));
  names.push_back(std::string(static_cast<std::size_t>(MaxIdentifierLength(kind)) - 1, 'y') + "\"");
  return names;
}

TEST_P(ServerDdl, HostileNamesStayNames) {
  const Target t = GetParam();
  TTestDatabase db(t.server);
  ASSERT_EQ(db.Exec("create table t (i integer)"), "");
  const std::vector<std::string> before = db.Tables();
  long long rows = 0;
  for (const std::string& name : HostileNames(t.kind)) {
    // "a.b" names an owner and a table on kinds with schemas: leave it to the owner tests.
    if (name == "a.b" && KindUsesSchemaNames(t.kind)) continue;
    // A name that is one well-formed quoted identifier is taken as quoted: it names what is inside.
    std::string stored = name;
    if (IsDoubleQuoted(name) && t.kind != TDBDrv::ddMYSQL) stored = name.substr(1, name.size() - 2);
    if (t.kind == TDBDrv::ddMYSQL && (name == "`b`" || name == "\"q\"")) stored = name.substr(1, name.size() - 2);
    TmoxColDefs defs;
    defs.AddItem(name, "", "", "", TFieldType::ftInteger, 0, -1, false, false);
    defs.AddItem("plain", "", "", "", TFieldType::ftString, 10, -1, false, false);
    const std::string ddl = GetCreateTableSQL(t.kind, nullptr, &defs, name, nullptr, t.base);
    ASSERT_EQ(db.Exec(ddl), "") << name << ": " << ddl;
    std::vector<std::string> want = before;
    want.push_back(stored);
    EXPECT_EQ(Keys(db.Tables()), Keys(want)) << ddl;
    const std::string quoted = QuoteTableName(name, false, t.kind, t.base);
    std::string as_stored = stored;
    for (const std::string& n : db.Tables())
      if (Key(n) == Key(stored)) as_stored = n;
    const std::vector<std::string> cols = db.Columns(as_stored);
    ASSERT_EQ(cols.size(), 2u) << name << " as " << quoted;
    EXPECT_EQ(Key(cols[0]), Key(stored));
    EXPECT_TRUE(db.SelectColumns("select * from " + quoted + " where 1=2")) << quoted;
    EXPECT_EQ(db.Exec("insert into t values (1)"), "");
    EXPECT_EQ(db.Exec("delete from " + quoted), "") << quoted;
    EXPECT_EQ(db.Exec("drop table " + quoted), "") << quoted;
    EXPECT_EQ(db.Tables(), before) << quoted;
    // The table beside them kept its row: no statement ran that was not asked for.
    EXPECT_EQ(db.CountRows("t"), ++rows) << quoted;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerDdl, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(ServerName(info.param.server)); });

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
