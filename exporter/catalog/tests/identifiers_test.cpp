// Identifier rules: kind properties, legal names, quoting of table and column names and the
// CREATE TABLE text. Rows marked "escaped" or "quoted" are where names that hold quote
// characters or need quoting on the target are made safe; plain names keep the plain rules.
#include <gtest/gtest.h>

#include "Identifiers.h"
#include "MemDataSet.h"
#include "SqlQuote.h"

namespace {

using enum TDBDrv;
using TBase = TDBInfoBaseType;

TEST(Kinds, Properties) {
  EXPECT_EQ(MaxIdentifierLength(ddDBASE), 10);
  EXPECT_EQ(MaxIdentifierLength(ddFoxPro), 10);
  EXPECT_EQ(MaxIdentifierLength(ddPDOX), 25);
  EXPECT_EQ(MaxIdentifierLength(ddMYSQL), 64);
  EXPECT_EQ(MaxIdentifierLength(ddDB2), 30);
  EXPECT_EQ(MaxIdentifierLength(ddMSSQL), 128);
  EXPECT_EQ(MaxIdentifierLength(ddPGSQL), 31);
  int commit = 0, merge = 0, schema = 0, file = 0, server = 0;
  for (int k = 0; k < kDBDrvCount; ++k) {
    const TDBDrv d = static_cast<TDBDrv>(k);
    commit += KindSupportsCommit(d);
    merge += KindSupportsMerge(d);
    schema += KindUsesSchemaNames(d);
    file += IsFileFormatKind(d);
    server += IsServerKind(d);
  }
  EXPECT_EQ(commit, 19 + 3 + 1);  // ACCESS..Lotus, XML, RTF, VFoxPro, SQLAnywhere
  EXPECT_EQ(merge, 4);
  EXPECT_EQ(schema, 6);
  EXPECT_EQ(file, 6 + 9);
  EXPECT_EQ(server, 17 + 1);
  EXPECT_TRUE(KindSupportsCommit(ddSQLAnywhere));
  EXPECT_FALSE(KindSupportsCommit(ddExcel));
  EXPECT_TRUE(IsFileFormatKind(ddDBASESimple));
  EXPECT_FALSE(IsFileFormatKind(ddFoxPro));
  EXPECT_EQ(KindShortName(ddSQLAnywhere), "ADAPTIVESERVERANYWHERE");
  EXPECT_EQ(KindDisplayName(ddACCESS), "Microsoft Access");
  EXPECT_EQ(KindDefaultExt(ddPDOX), ".db");
  EXPECT_EQ(BaseTypeName(TBase::dbtIB), "Interbase");
  EXPECT_EQ(BaseTypeFromName("interbase"), TBase::dbtIB);
  EXPECT_EQ(BaseTypeFromName("odbc"), TBase::dbtADO);
}

TEST(Quote, OneModuleForEveryDialect) {
  EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QuoteIdentifier("a`b", TQuoteStyle::Backtick), "`a``b`");
  EXPECT_EQ(QuoteIdentifier("a]b", TQuoteStyle::Bracket), "[a]]b]");
  EXPECT_EQ(QuoteLiteral("O'Brien"), "'O''Brien'");
  EXPECT_TRUE(IsQuotedIdentifier("\"a\"\"b\""));
  EXPECT_FALSE(IsQuotedIdentifier("\"a\"b\""));
  EXPECT_FALSE(IsQuotedIdentifier("\"a\" || \"b\""));
  EXPECT_FALSE(IsQuotedIdentifier("\""));
  EXPECT_TRUE(IsQuotedQualifiedName("\"dbo\".\"x y\""));
  EXPECT_FALSE(IsQuotedQualifiedName("\"dbo\".x"));
  EXPECT_EQ(UnquoteIdentifier("[a]]b]", TQuoteStyle::Bracket), "a]b");
  for (std::string_view name : {"x\"; drop table t; --", "a``b", "]]", "\"\"\"", "ä ö"})
    for (TQuoteStyle s : {TQuoteStyle::Double, TQuoteStyle::Backtick, TQuoteStyle::Bracket}) {
      const std::string q = QuoteIdentifier(name, s);
      EXPECT_TRUE(IsQuotedIdentifier(q, s)) << q;
      EXPECT_EQ(UnquoteIdentifier(q, s), name);
    }
}

struct LegalCase {
  TDBDrv kind;
  std::vector<std::string> in, out;
};

TEST(Identifiers, LegalizeMappingNames) {
  const std::vector<LegalCase> cases = {
      {ddDBASE, {"Customer Name=A", "Customer Name 2=B"}, {"Customer_N=A", "Customer_1=B"}},
      {ddORA, {"Total %=T"}, {"\"Total %\"=T"}},
      {ddACCESS, {"Price ($)=P"}, {"Price ___=P"}},
      {ddIB, {"Ä=A"}, {"_=A"}},
      {ddIB, {"Äb=A"}, {"Xb=A"}},
      {ddNoMatter, {"a b=x"}, {"a b=x"}},
      {ddASCII, {"a b c d e f g h i j k l m n o p q r s t u v=x"},
       {"a b c d e f g h i j k l m n o p=x"}},
      // The counter is appended to the name as it stands: A_B, A_B1, A_B12.
      {ddDBASE, {"A B=1", "A_B=2", "A_B1=3"}, {"A_B12=1", "A_B=2", "A_B1=3"}},
      {ddDBASE, {"A B=1", "A_B=2"}, {"A_B1=1", "A_B=2"}},
      // Oracle names keep their quotes while the counter goes inside them; quotes inside escaped.
      {ddORA, {"a b=1", "\"a b\"=2"}, {"\"a b1\"=1", "\"a b\"=2"}},
      {ddORA, {"x\"y=1"}, {"\"x\"\"y\"=1"}},
      // Names differing only in case clash on targets that ignore case.
      {ddPGSQL, {"Name=a", "NAME=b"}, {"Name=a", "NAME1=b"}},
      {ddDBASE, {"first name=a", "FIRST_NAME=b"}, {"first_nam1=a", "FIRST_NAME=b"}},
      {ddDBASE, {"a=b=c"}, {"a=b=c"}},
  };
  for (const LegalCase& c : cases) {
    std::vector<std::string> m = c.in;
    LegalizeMappingNames(m, c.kind);
    EXPECT_EQ(m, c.out) << DBDrvValueName(c.kind) << " " << c.in.front();
  }
}

TEST(Identifiers, MakeTableNameLegal) {
  EXPECT_EQ(MakeTableNameLegal("order details-2", ddACCESS), "order details_2");
  EXPECT_EQ(MakeTableNameLegal("my table.txt", ddFB), "MY_TABLE_TXT");
  EXPECT_EQ(MakeTableNameLegal("Ärger", ddUnknown), "_rger");
  EXPECT_EQ(MakeTableNameLegal("emp", ddORA), "EMP");
  EXPECT_EQ(MakeTableNameLegal("\"emp\"", ddORA), "\"emp\"");
  EXPECT_EQ(MakeTableNameLegal("my table", ddPGSQL), "my table");
}

struct NameCase {
  std::string name;
  bool force;
  TDBDrv kind;
  TBase base;
  std::string want;
};

TEST(Identifiers, QuoteTableName) {
  const TBase ado = TBase::dbtADO, bde = TBase::dbtBDE, ib = TBase::dbtIB;
  const std::vector<NameCase> cases = {
      {"order details", false, ddMSSQL, ado, "\"order details\""},
      {"dbo.order details", false, ddMSSQL, ado, "\"dbo\".\"order details\""},
      {"dbo.Orders", false, ddMSSQL, ado, "dbo.Orders"},
      {"Orders", false, ddMYSQL, ado, "Orders"},
      {"Orders", true, ddMYSQL, ado, "`Orders`"},
      {"mydb.Orders", false, ddMYSQL, ado, "`mydb`.`Orders`"},
      {"update", false, ddACCESS, ado, "[update]"},
      {"Orders", false, ddACCESS, ado, "Orders"},
      {"Orders", false, ddFB, ib, "\"Orders\""},
      {"ORDERS", false, ddFB, ib, "ORDERS"},
      {"RDB$RELATIONS", false, ddFB, ib, "RDB$RELATIONS"},
      {"Sheet1$", false, ddExcel, TBase::dbtODBC, "\"Sheet1$\""},
      {"a-b", false, ddTXT, TBase::dbtODBC, "\"a-b\""},
      {"a.b", false, ddDBASE, bde, "\"a.b\""},
      {"a.b", false, ddDBASE, TBase::dbtODBC, "a.b"},
      {"emp", false, ddORA, ado, "emp"},
      {"emp", true, ddORA, ado, "EMP"},
      {"scott.emp", true, ddORA, ado, "\"scott\".\"emp\""},
      {"SCOTT.emp", true, ddORA, ado, "SCOTT.\"emp\""},
      {"  ", true, ddPGSQL, ado, "  "},
      // Quoted: blanks and symbols on every kind, also MySQL names without a dot.
      {"my table", false, ddMYSQL, ado, "`my table`"},
      {"order details", false, ddACCESS, ado, "[order details]"},
      {"1abc", false, ddPGSQL, ado, "\"1abc\""},
      {"Ärger", false, ddPGSQL, ado, "\"Ärger\""},
      // Escaped: quote characters inside names are doubled; half-quoted names are quoted whole.
      {"a\"b", false, ddPGSQL, ado, "\"a\"\"b\""},
      {"\"x\"; drop table t; --\"", false, ddPGSQL, ado, "\"\"\"x\"\"; drop table t; --\"\"\""},
      {"\"abc", false, ddPGSQL, ado, "\"\"\"abc\""},
      {"\"Orders\"", false, ddPGSQL, ado, "\"Orders\""},
      {"a`b", true, ddMYSQL, ado, "`a``b`"},
      {"`x`", false, ddMYSQL, ado, "`x`"},
      {"x]; drop table t", false, ddACCESS, ado, "[x]]; drop table t]"},
      {"x\"y", false, ddORA, ado, "\"x\"\"y\""},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(QuoteTableName(c.name, c.force, c.kind, c.base), c.want)
        << c.name << " on " << DBDrvValueName(c.kind);
}

TEST(Identifiers, CreateTableName) {
  const TBase ado = TBase::dbtADO, bde = TBase::dbtBDE;
  const std::vector<NameCase> cases = {
      {"my file.dbf", false, ddDBASE, bde, "\"my file.dbf\""},
      {"my file.dbf", false, ddDBASE, ado, "[my file.dbf]"},
      {"Orders", false, ddPGSQL, ado, "Orders"},
      {"\"my table\"", false, ddPGSQL, ado, "\"my table\""},
      {"mydb.Orders", false, ddMYSQL, ado, "`mydb`.`Orders`"},
      {"Orders", false, ddMYSQL, ado, "Orders"},
      {"emp", false, ddORA, ado, "EMP"},
      {"scott.emp", false, ddORA, ado, "scott.EMP"},
      {"1emp", false, ddORA, ado, "\"1emp\""},
      {"my tab", false, ddFB, TBase::dbtIB, "\"my tab\""},
      // Quoted on every kind (PostgreSQL, SQLite, SQL Server left such names bare).
      {"my table", false, ddPGSQL, ado, "\"my table\""},
      {"my table", false, ddSQLite, ado, "\"my table\""},
      {"my table", false, ddMYSQL, ado, "`my table`"},
      {"a\"b", false, ddMSSQL, ado, "\"a\"\"b\""},
      // Firebird folds bare names to upper case: lower-case names are quoted as DML quotes them.
      {"orders", false, ddFB, TBase::dbtIB, "\"orders\""},
      {"ORDERS", false, ddFB, TBase::dbtIB, "ORDERS"},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(CreateTableName(c.name, c.base, c.kind), c.want) << c.name << " on " << DBDrvValueName(c.kind);
}

TEST(Identifiers, QuoteColumnName) {
  const TBase ado = TBase::dbtADO, bde = TBase::dbtBDE;
  EXPECT_EQ(QuoteColumnName("first name", "T", "", ado, ddPGSQL), "\"first name\"");
  EXPECT_EQ(QuoteColumnName("first_name", "T", "", ado, ddPGSQL), "first_name");
  EXPECT_EQ(QuoteColumnName("first_name", "T", "", ado, ddMYSQL), "`first_name`");
  EXPECT_EQ(QuoteColumnName("first name", "\"my file.dbf\"", ".dbf", bde, ddDBASE),
            "\"my file.dbf\".\"first name\"");
  EXPECT_EQ(QuoteColumnName("first name", "T", ".dbf", ado, ddDBASE), "\"first name\"");
  EXPECT_EQ(QuoteColumnName("first name", "T", ".dbf", bde, ddNoMatter), "T.\"first name\"");
  EXPECT_EQ(QuoteColumnName("first name", "T", ".txt", bde, ddNoMatter), "\"first name\"");
  // Quoted on SQL Server, Sybase, DB2, Informix too; quote characters doubled.
  EXPECT_EQ(QuoteColumnName("first name", "T", "", ado, ddMSSQL), "\"first name\"");
  EXPECT_EQ(QuoteColumnName("a\"b", "T", "", ado, ddDB2), "\"a\"\"b\"");
  EXPECT_EQ(QuoteColumnName("a`b", "T", "", ado, ddMYSQL), "`a``b`");
  EXPECT_EQ(QuoteColumnName("select", "T", "", ado, ddINFORMIX), "\"select\"");
  EXPECT_EQ(QuoteColumnName("first name", "T", "", ado, ddNoMatter), "[first name]");
}

TEST(Identifiers, CreateTableStatement) {
  TMemDataSet src;
  src.FieldDefs.Add({"ID", TFieldType::ftInteger, 0, true, 0});
  src.FieldDefs.Add({"First Name", TFieldType::ftString, 30, false, 0});
  src.FieldDefs.Add({"Amount", TFieldType::ftBCD, 2, false, 0});
  EXPECT_EQ(GetCreateTableSQL(ddPGSQL, &src, nullptr, "people", nullptr, TBase::dbtADO),
            "create table people (\r\n  ID INTEGER NOT NULL,\r\n  \"First Name\" VARCHAR(30),"
            "\r\n  Amount DECIMAL(12, 2)\r\n)");

  std::vector<std::string> map = {"Customer Name=First Name", "Key=\"ID\""};
  EXPECT_EQ(GetCreateTableSQL(ddDBASE, &src, nullptr, "my file.dbf", &map, TBase::dbtBDE),
            "create table \"my file.dbf\" (\r\n  Customer_N CHAR(30),\r\n  Key INTEGER NOT NULL\r\n)");
  EXPECT_EQ(map, (std::vector<std::string>{"Customer_N=First Name", "Key=\"ID\""}));

  TmoxColDefs defs;
  defs.AddItem("code", "", "", "", TFieldType::ftString, 5, -1, true, false);
  defs.AddItem("note", "", "'-'", "", TFieldType::ftMemo, 0, -1, false, false);
  EXPECT_EQ(GetCreateTableSQL(ddFB, nullptr, &defs, "T", nullptr, TBase::dbtIB),
            "create table T (\r\n  code VARCHAR(5) NOT NULL,\r\n  note BLOB SUB_TYPE 1 DEFAULT '-'\r\n)");
  std::vector<std::string> by_target = {"NOTE=x"};
  EXPECT_EQ(GetCreateTableSQL(ddMYSQL, nullptr, &defs, "t", &by_target, TBase::dbtADO),
            "create table t (\r\n  `NOTE` MEDIUMTEXT DEFAULT '-'\r\n)");

  std::vector<std::string> bad = {"X=Nope"};
  EXPECT_THROW(GetCreateTableSQL(ddPGSQL, &src, nullptr, "t", &bad, TBase::dbtADO), EDatabaseError);
  std::vector<std::string> bad_target = {"Nope=x"};
  EXPECT_THROW(GetCreateTableSQL(ddPGSQL, nullptr, &defs, "t", &bad_target, TBase::dbtADO), EDatabaseError);
}

}  // namespace
