// The SQL text operations checked by the servers themselves: a query with comments, an ORDER BY
// and parameters, after DeleteSQLComments, UncommentSQL or RemoveOrderByClause plus a new ORDER
// BY, must still run on PostgreSQL, MariaDB, Firebird and SQLite and give the same rows. Each
// dialect's own syntax (casts, "#" comments, backtick and bracket names) is in its queries.
#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <map>

#include "SqlText.h"
#include "TestDatabases.h"

namespace {

struct Target {
  TTestServer server;
  TDBDrv kind;
  // Queries over t(id, name, val) that use the dialect's own syntax; each has the parameter :maxv.
  std::vector<std::string> queries;
};

const std::string kCommon =
    "select id, name -- the key and the name\r\n"
    "  from t /* only the small ones;\n order by nothing */\n"
    " where val < :maxv and name <> '-- not a comment'\n"
    " order by name desc, id";

const Target kTargets[] = {
    {TTestServer::PostgreSQL, TDBDrv::ddPGSQL,
     {kCommon,
      "select id::text as s, (array[id, val, 3])[1:2]::text as a /* cast */ from t\n"
      "where val::int < :maxv::int -- typed\norder by s",
      "select * from (select id from t order by id desc limit 2) x where x.id < :maxv order by id"}},
    {TTestServer::MariaDB, TDBDrv::ddMYSQL,
     {kCommon,
      "select `id`, name # the name\nfrom `t` where val < :maxv -- c\n order by `name`, id",
      "select @v := id as id from t where val < :maxv /* x */ order by id"}},
    {TTestServer::Firebird, TDBDrv::ddFB,
     {kCommon,
      "select id, cast(val as varchar(10)) as v /* c */ from t where val < :maxv order by val desc, id"}},
    {TTestServer::SQLite, TDBDrv::ddSQLite,
     {kCommon,
      "select [id], name -- bracket names\nfrom [t] where val < :maxv order by [name], 1",
      "select id from t where val < :maxv order by id -- last"}},
};

class ServerSqlText : public ::testing::TestWithParam<Target> {};

// The parameters replaced by the value, token by token, so a colon anywhere else stays as it is.
std::string Bind(const std::string& sql, TDBDrv kind, const std::string& value) {
  TSQLTokenList list;
  TokenizeSQL(sql, kind, 0, true, list, true, true, false);
  std::string out;
  for (const TSQLToken& t : list) {
    if (t.Kind != toParameter) {
      out += t.Text;
      continue;
    }
    const std::size_t colon = t.Text.find(':');
    out += t.Text.substr(0, colon) + value;
  }
  return out;
}

// Every row as "a|b|...", in the order the server gives them; an error text on failure.
std::vector<std::string> Rows(TTestDatabase& db, const std::string& sql, std::string* error) {
  const bool own = db.Server() == TTestServer::Firebird && db.Db().transaction();
  std::vector<std::string> rows;
  {
    QSqlQuery q(db.Db());
    if (!q.exec(QString::fromStdString(sql))) {
      *error = q.lastError().text().toStdString() + " in: " + sql;
    } else {
      while (q.next()) {
        std::string row;
        for (int i = 0; i < q.record().count(); ++i) row += q.value(i).toString().trimmed().toStdString() + "|";
        rows.push_back(row);
      }
    }
  }
  if (own) db.Db().commit();
  return rows;
}

TEST_P(ServerSqlText, EditedQueriesGiveTheSameRows) {
  const Target& target = GetParam();
  TTestDatabase db(target.server);
  ASSERT_EQ(db.Exec("create table t (id int, name varchar(20), val int)"), "");
  const char* rows[] = {"(1, 'b', 5)", "(2, 'a', 50)", "(3, 'c', 7)", "(4, 'b', 9)", "(5, 'a', 1)"};
  for (const char* r : rows) ASSERT_EQ(db.Exec(std::string("insert into t (id, name, val) values ") + r), "");

  for (const std::string& q : target.queries) {
    SCOPED_TRACE(q);
    EXPECT_EQ(SQLParameters(q, target.kind), std::vector<std::string>{":maxv"});
    EXPECT_EQ(SQLFirstWord(q, target.kind), "select");
    const std::string order = GetOrderByClause(q, target.kind);
    ASSERT_FALSE(order.empty());

    std::string error;
    const std::vector<std::string> want = Rows(db, Bind(q, target.kind, "10"), &error);
    ASSERT_EQ(error, "");
    ASSERT_GE(want.size(), 2u);

    const std::string plain = DeleteSQLComments(q, target.kind);
    EXPECT_EQ(plain.find("/*"), std::string::npos);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), std::count(q.begin(), q.end(), '\n'));
    EXPECT_EQ(Rows(db, Bind(plain, target.kind, "10"), &error), want);
    EXPECT_EQ(error, "");

    const std::string unordered = RemoveOrderByClause(q, target.kind);
    EXPECT_EQ(GetOrderByClause(unordered, target.kind).empty(), true) << unordered;
    EXPECT_EQ(Rows(db, Bind(unordered + "\norder by " + order, target.kind, "10"), &error), want);
    EXPECT_EQ(error, "");
    // Another order gives the same set of rows.
    std::vector<std::string> other = Rows(db, Bind(unordered + " order by 1 desc", target.kind, "10"), &error);
    EXPECT_EQ(error, "");
    std::vector<std::string> sorted_want = want;
    std::sort(other.begin(), other.end());
    std::sort(sorted_want.begin(), sorted_want.end());
    EXPECT_EQ(other, sorted_want);
  }
}

TEST_P(ServerSqlText, UncommentedColumnsRun) {
  const Target& target = GetParam();
  TTestDatabase db(target.server);
  ASSERT_EQ(db.Exec("create table t (id int, name varchar(20), val int)"), "");
  ASSERT_EQ(db.Exec("insert into t (id, name, val) values (1, 'x', 2)"), "");
  const std::string mark = target.kind == TDBDrv::ddMYSQL ? "#" : "--";
  const std::string q = "select id /*, name */\n " + mark + ", val\nfrom t";
  std::string error;
  EXPECT_EQ(Rows(db, q, &error), std::vector<std::string>{"1|"});
  EXPECT_EQ(error, "");
  EXPECT_EQ(Rows(db, UncommentSQL(q, target.kind), &error), std::vector<std::string>{"1|x|2|"});
  EXPECT_EQ(error, "");
  EXPECT_EQ(GetFromTable(q, ";", target.kind), "T");
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerSqlText, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(ServerName(info.param.server)); });

}  // namespace
