// Catalog readers driven by a scripted query: the statements they send, the parameters they
// bind, how rows become column definitions, and their retries.
#include <gtest/gtest.h>

#include <map>

#include "SqlQuote.h"
#include "StrUtil.h"
#include "TableColDefs.h"

namespace {

using enum TDBDrv;
using Row = std::map<std::string, std::string>;

// Answers each Open with the next scripted reply: rows, or a failure with a database text.
class FakeQuery : public ICatalogQuery {
 public:
  // One scripted answer. A non-empty `error` makes Open throw with that text. `rows` feed Next and
  // Value, and `fields` is what FieldDefs returns, which matters for the empty-select fallback.
  struct Reply {
    std::vector<Row> rows = {};
    std::string error = {};
    std::vector<TFieldDef> fields = {};
  };
  // Each Open is recorded as its text and its bound parameters, so a test can check what a reader
  // pastes against what it binds.
  struct Call {
    std::string sql;
    TQueryParams params;
  };
  std::vector<Reply> replies;
  std::vector<Call> calls;
  TDBInfoBaseType base = TDBInfoBaseType::dbtADO;

  // The call is recorded before any check, so failing opens are counted too. Running past the
  // script throws "no more replies", which makes an unexpected extra query fail the test.
  void Open(std::string_view sql, const TQueryParams& params) override {
    calls.push_back({std::string(sql), params});
    if (next_ >= replies.size()) throw ECatalogQueryError("no more replies");
    // current_ is set before the error check. After a failed Open, FieldDefs therefore returns the
    // failing reply's fields.
    current_ = &replies[next_++];
    row_ = -1;
    if (!current_->error.empty()) throw ECatalogQueryError(current_->error);
  }
  // Pre-increment from -1: with two rows, the calls see 0 (true), 1 (true), 2 (false).
  bool Next() override { return ++row_ < static_cast<int>(current_->rows.size()); }
  std::string Value(std::string_view column) const override {
    // Columns match ignoring case. When no row is current, for example before the first Next,
    // rows.at throws std::out_of_range.
    for (const auto& [k, v] : current_->rows.at(static_cast<std::size_t>(row_)))
      if (SameText(k, column)) return v;
    throw ECatalogQueryError("no column " + std::string(column));
  }
  std::vector<TFieldDef> FieldDefs() const override { return current_->fields; }
  TDBInfoBaseType BaseType() const override { return base; }

 private:
  std::size_t next_ = 0;
  const Reply* current_ = nullptr;
  int row_ = -1;
};

// Gives "<unbound>" for a missing parameter, so a name the reader pasted instead of bound fails
// visibly instead of matching an empty expectation.
std::string Param(const FakeQuery::Call& c, std::string_view name) {
  for (const auto& [k, v] : c.params)
    if (k == name) return v;
  return "<unbound>";
}

// The columns the Oracle reader reads. COMPUTED_SOURCE is always empty here.
Row OracleRow(std::string name, std::string type, std::string char_len, std::string len,
              std::string prec, std::string scale, std::string nullable, std::string def) {
  return {{"FIELD_NAME", name}, {"TYPE_NAME", type}, {"CHAR_LENGTH", char_len},
          {"FIELD_LENGTH", len}, {"FIELD_PRECISION", prec}, {"FIELD_SCALE", scale},
          {"IS_NULLABLE", nullable}, {"COMPUTED_SOURCE", ""}, {"DEFAULT_SOURCE", def}};
}

// Four replies in order: the user name, nothing for "emp" as typed, the columns for the
// upper-cased "EMP", and the comments.
TEST(OracleReader, RowsOwnerUpperCaseRetryAndComments) {
  FakeQuery q;
  q.replies = {
      {{{{"USER", "SCOTT"}}}},  // select user from dual
      {},                       // no table "emp"
      {{OracleRow("ID ", "NUMBER", "0", "22", "10", "0", "N", ""),
        OracleRow("NAME", "VARCHAR2", "40", "40", "", "", "Y", " 'x' "),
        OracleRow("PIC", "RAW", "", "16", "", "", "Y", ""),
        OracleRow("PRICE", "NUMBER", "", "22", "12", "2", "n", "")}},
      {{{{"COLUMN_NAME", "name"}, {"COMMENTS", " the name "}}}},
  };
  TmoxColDefs defs;
  GetTableColDefs("emp", ddORA, q, defs);
  ASSERT_EQ(q.calls.size(), 4u);
  EXPECT_EQ(q.calls[0].sql, "select user from dual");
  // The owner condition is appended to the column query text with a leading space, and the owner
  // found by "select user" is bound as :Owner.
  EXPECT_EQ(q.calls[1].sql, std::string(catalog_sql::kOracleColumns) + " and c.OWNER = :Owner ORDER BY 1");
  EXPECT_EQ(Param(q.calls[1], "TableName"), "emp");
  EXPECT_EQ(Param(q.calls[1], "Owner"), "SCOTT");
  // The retry after the empty answer binds the name upper-cased.
  EXPECT_EQ(Param(q.calls[2], "TableName"), "EMP");
  // The comment query binds the names too, never pastes them.
  EXPECT_EQ(q.calls[3].sql.find("EMP"), std::string::npos);
  EXPECT_EQ(Param(q.calls[3], "TableName"), "EMP");
  ASSERT_EQ(defs.Count(), 4);
  // "ID " is trimmed. Precision 10 gives Size 10, and scale 0 gives Prec -1.
  EXPECT_EQ(defs.Items(0).Name, "ID");
  EXPECT_EQ(defs.Items(0).Size, 10);
  EXPECT_EQ(defs.Items(0).Prec, -1);
  EXPECT_TRUE(defs.Items(0).Required);
  EXPECT_EQ(defs.Items(0).DataType, TFieldType::ftFloat);
  // CHAR_LENGTH 40 gives the size, and the default " 'x' " loses its outer blanks.
  EXPECT_EQ(defs.Items(1).Size, 40);
  EXPECT_EQ(defs.Items(1).DefaultValue, "'x'");
  EXPECT_FALSE(defs.Items(1).Required);
  EXPECT_EQ(defs.Items(1).DataType, TFieldType::ftString);
  // The comment row's "name" matches the column "NAME" ignoring case, and its text is trimmed.
  EXPECT_EQ(defs.Items(1).Comment, "the name");
  // With CHAR_LENGTH empty, the size comes from FIELD_LENGTH 16.
  EXPECT_EQ(defs.Items(2).Size, 16);
  EXPECT_EQ(defs.Items(2).SQLType, "RAW");
  // Precision 12 and scale 2 give Size 12 and Prec 2. The lower-case "n" still counts as not
  // nullable.
  EXPECT_EQ(defs.Items(3).Size, 12);
  EXPECT_EQ(defs.Items(3).Prec, 2);
  EXPECT_TRUE(defs.Items(3).Required);
}

TEST(OracleReader, OwnerFromTheNameAndUserTables) {
  FakeQuery q;
  q.replies = {FakeQuery::Reply{{OracleRow("A", "DATE", "", "7", "", "", "Y", "")}},
               FakeQuery::Reply{{}, "ORA-00942"}};
  TmoxColDefs defs;
  // The quoted owner and table are split at the dot and bound without their quotes, keeping case.
  // Because the owner is given, no "select user" query is sent.
  GetTableColDefs("\"Sales\".\"My Tab\"", ddORA, q, defs);
  ASSERT_EQ(q.calls.size(), 2u);
  EXPECT_EQ(Param(q.calls[0], "Owner"), "Sales");
  EXPECT_EQ(Param(q.calls[0], "TableName"), "My Tab");
  EXPECT_EQ(defs.Count(), 1);  // the failing comment query costs nothing

  FakeQuery nouser;
  // An empty answer to "select user" means no owner is known. The column query then reads the
  // user's own columns without an :Owner condition, and the third reply answers the comment query.
  nouser.replies = {FakeQuery::Reply{}, FakeQuery::Reply{{OracleRow("A", "DATE", "", "7", "", "", "Y", "")}},
                    FakeQuery::Reply{}};
  TmoxColDefs d2;
  GetTableColDefs("T", ddORA, nouser, d2);
  EXPECT_NE(nouser.calls[1].sql.find("from sys.user_tab_columns c"), std::string::npos);
  EXPECT_EQ(nouser.calls[1].sql.find(":Owner"), std::string::npos);
  EXPECT_EQ(d2.Count(), 1);

  // Plain names stay as they are. A part with a blank gets quoted on its own, a wholly quoted
  // "scott.emp" becomes two quoted parts, and an inner quote is doubled.
  EXPECT_EQ(NormalizeOracleName("emp"), "emp");
  EXPECT_EQ(NormalizeOracleName("my tab"), "\"my tab\"");
  EXPECT_EQ(NormalizeOracleName("scott.1tab"), "scott.1tab");
  EXPECT_EQ(NormalizeOracleName("scott.my tab"), "scott.\"my tab\"");
  EXPECT_EQ(NormalizeOracleName("\"scott.emp\""), "\"scott\".\"emp\"");
  EXPECT_EQ(NormalizeOracleName("a\"b"), "\"a\"\"b\"");
}

// SQL Server rows carry no precision or length columns. CHAR_LENGTH and FIELD_SCALE are all the
// reader gets for size and precision.
Row MsRow(std::string name, std::string type, std::string char_len, std::string scale,
          std::string nullable, std::string def, std::string computed = "") {
  return {{"FIELD_NAME", name}, {"TYPE_NAME", type}, {"CHAR_LENGTH", char_len},
          {"FIELD_SCALE", scale}, {"IS_NULLABLE", nullable}, {"DEFAULT_SOURCE", def},
          {"COMPUTED_SOURCE", computed}};
}

TEST(SqlServerReader, BindsNamesAndRetriesOnTheNewCatalog) {
  FakeQuery q;
  q.replies = {
      {{}, "[Microsoft][ODBC SQL Server Driver][SQL Server]Invalid object name 'sysproperties'."},
      {{MsRow("id", "int", "10", "0", "0", ""), MsRow("name", "nvarchar", "50", "0", "1", "('?')"),
        MsRow("amount", "decimal", "12", "2", "False", ""), MsRow("total", "", "", "", "1", "", "([a]*(2))"),
        MsRow("flag", "bit", "1", "0", "True", "")}},
  };
  TmoxColDefs defs;
  // The owner "dbo" and the table "o'rders" are split at the dot and bound, so the quote never
  // reaches the statement text.
  GetTableColDefs("dbo.o'rders", ddMSSQL, q, defs);
  ASSERT_EQ(q.calls.size(), 2u);
  EXPECT_EQ(q.calls[0].sql, std::string(catalog_sql::kSqlServerColumns) + "and u.name = :Owner ORDER BY 1");
  EXPECT_EQ(q.calls[1].sql, std::string(catalog_sql::kSqlServerColumnsNew) + "and u.name = :Owner ORDER BY 1");
  EXPECT_EQ(Param(q.calls[1], "TableName"), "o'rders");
  EXPECT_EQ(Param(q.calls[1], "Owner"), "dbo");
  EXPECT_EQ(q.calls[1].sql.find("o'rders"), std::string::npos);
  ASSERT_EQ(defs.Count(), 5);
  // An int's CHAR_LENGTH 10 is dropped, giving Size -1. IS_NULLABLE "0" and "False" both mean
  // Required, while "1" and "True" do not.
  EXPECT_EQ(defs.Items(0).Size, -1);  // int carries no size
  EXPECT_TRUE(defs.Items(0).Required);
  EXPECT_EQ(defs.Items(1).Size, 50);
  EXPECT_EQ(defs.Items(1).DefaultValue, "('?')");
  EXPECT_FALSE(defs.Items(1).Required);
  EXPECT_EQ(defs.Items(2).Size, 12);
  EXPECT_EQ(defs.Items(2).Prec, 2);
  EXPECT_TRUE(defs.Items(2).Required);
  // The computed column keeps its empty type, and its formula lands in Computed.
  EXPECT_EQ(defs.Items(3).Computed, "([a]*(2))");
  EXPECT_EQ(defs.Items(3).SQLType, "");
  EXPECT_EQ(defs.Items(4).Size, -1);
  EXPECT_FALSE(defs.Items(4).Required);

  // Other failures are not retried; the empty select on the table takes over.
  FakeQuery other;
  other.replies = {{{}, "Login failed"}, {{}, "", {{"X", TFieldType::ftInteger, 0, false, 0}}}};
  TmoxColDefs d2;
  GetTableColDefs("orders", ddMSSQL, other, d2);
  ASSERT_EQ(other.calls.size(), 2u);
  // Without an owner, no owner condition is added. The failure is not the old-catalog error, so
  // the next query is the empty select on the unquoted name, and its field definitions become the
  // columns.
  EXPECT_EQ(other.calls[0].sql, std::string(catalog_sql::kSqlServerColumns) + "ORDER BY 1");
  EXPECT_EQ(other.calls[1].sql, "select * from orders where 1=2");
  ASSERT_EQ(d2.Count(), 1);
  EXPECT_EQ(d2.Items(0).Name, "X");
}

TEST(Fallback, QuotedNameAndTheBracketRetry) {
  FakeQuery q;
  // For a dBase file the empty select is the first query. An error about the FROM clause sends the
  // identical text once more.
  q.replies = {{{}, "Syntax error in FROM clause."},
               {{}, "", {{"A", TFieldType::ftString, 10, false, 0}}}};
  TmoxColDefs defs;
  GetTableColDefs("my]file", ddDBASE, q, defs);
  ASSERT_EQ(q.calls.size(), 2u);
  // The name is bracket-quoted with its "]" doubled: "my]file" becomes "[my]]file]".
  EXPECT_EQ(q.calls[0].sql, "select * from [my]]file] where 1=2");
  EXPECT_EQ(q.calls[1].sql, "select * from [my]]file] where 1=2");
  ASSERT_EQ(defs.Count(), 1);
  // Size 10 and Prec 0 are taken from the field definition the query reports.
  EXPECT_EQ(defs.Items(0).Size, 10);
  EXPECT_EQ(defs.Items(0).Prec, 0);

  // The retry's own failure is swallowed; other failures of the fallback reach the caller.
  FakeQuery twice;
  // A failing retry gives no columns and no exception. A first failure that does not match, such
  // as "no such table", is thrown to the caller.
  twice.replies = {{{}, "error in FROM"}, {{}, "still bad"}};
  TmoxColDefs d2;
  EXPECT_NO_THROW(GetTableColDefs("t", ddCSV, twice, d2));
  EXPECT_EQ(d2.Count(), 0);
  FakeQuery fails;
  fails.replies = {{{}, "no such table"}};
  EXPECT_THROW(GetTableColDefs("t", ddSQLite, fails, d2), ECatalogQueryError);
  FakeQuery mysql;
  mysql.replies = {{{}, "", {}}};
  // MySQL quotes with backticks and doubles an inner one: "a`b" becomes "`a``b`".
  GetTableColDefs("a`b", ddMYSQL, mysql, d2);
  EXPECT_EQ(mysql.calls[0].sql, "select * from `a``b` where 1=2");
}

TEST(InterBaseReader, PrecisionRetryAndRowRules) {
  FakeQuery q;
  auto row = [](std::string name, std::string type, std::string sub, std::string prec,
                std::string scale, std::string len, std::string bpc, std::string def,
                std::string nn, std::string computed = "") {
    return Row{{"FIELD_NAME", name}, {"FIELD_TYPE", type}, {"FIELD_SUB_TYPE", sub},
               {"FIELD_PRECISION", prec}, {"FIELD_SCALE", scale}, {"FIELD_LENGTH", len},
               {"BYTES_PER_CHARACTER", bpc}, {"DEFAULT_SOURCE", def}, {"NOT_NULL", nn},
               {"COMPUTED_SOURCE", computed}};
  };
  // The first query fails on the precision column. The retry reads "-1 as FIELD_PRECISION" in its
  // place, and the table name is bound upper-cased as "ITEMS".
  q.replies = {{{}, "Column unknown F.RDB$FIELD_PRECISION"},
               {{row("ID", "8", "", "-1", "0", "4", "", "", "1"),
                 row("PRICE", "16", "1", "-1", "-2", "8", "", "DEFAULT 0", ""),
                 row("NAME", "37", "0", "", "0", "80", "4", "default 'x'", ""),
                 row("NOTE", "261", "1", "", "0", "8", "", "", ""),
                 row("TWICE", "8", "0", "-1", "0", "4", "", "", "", "(ID * 2)"),
                 row("B", "23", "", "", "", "1", "", "", "")}}};
  TmoxColDefs defs;
  GetTableColDefs("items", ddFB, q, defs);
  ASSERT_EQ(q.calls.size(), 2u);
  EXPECT_EQ(Param(q.calls[0], "TableName"), "ITEMS");
  EXPECT_EQ(q.calls[1].sql.find("f.RDB$FIELD_PRECISION"), std::string::npos);
  EXPECT_NE(q.calls[1].sql.find("-1 as FIELD_PRECISION"), std::string::npos);
  ASSERT_EQ(defs.Count(), 6);
  // The expected results map type code 8 to INTEGER, 16 with subtype 1 to NUMERIC, 37 to VARCHAR,
  // 261 with subtype 1 to "BLOB SUB_TYPE 1", and 23 to "?".
  EXPECT_EQ(defs.Items(0).SQLType, "INTEGER");
  EXPECT_EQ(defs.Items(0).DataType, TFieldType::ftInteger);
  EXPECT_TRUE(defs.Items(0).Required);
  EXPECT_EQ(defs.Items(1).SQLType, "NUMERIC");
  // Precision "-1" leaves the size unknown. The "DEFAULT" keyword is stripped in any case, so
  // "DEFAULT 0" becomes "0".
  EXPECT_EQ(defs.Items(1).Size, -1);  // precision "-1": unknown
  EXPECT_EQ(defs.Items(1).DefaultValue, "0");
  EXPECT_EQ(defs.Items(2).SQLType, "VARCHAR");
  // FIELD_LENGTH 80 over 4 bytes per character gives Size 20.
  EXPECT_EQ(defs.Items(2).Size, 20);
  EXPECT_EQ(defs.Items(2).DefaultValue, "'x'");
  EXPECT_EQ(defs.Items(3).SQLType, "BLOB SUB_TYPE 1");
  EXPECT_EQ(defs.Items(4).Computed, "(ID * 2)");
  // The computed column is not Required even with its formula set.
  EXPECT_FALSE(defs.Items(4).Required);
  EXPECT_EQ(defs.Items(5).SQLType, "?");
}

}  // namespace
