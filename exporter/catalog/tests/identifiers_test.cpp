// Identifier rules: kind properties, legal names, quoting of table and column names and the
// CREATE TABLE text. Rows marked "escaped" or "quoted" are where names that hold quote
// characters or need quoting on the target are made safe; plain names keep the plain rules.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "Identifiers.h"
#include "MemDataSet.h"
#include "SqlDialect.h"
#include "SqlQuote.h"
#include "StrUtil.h"

namespace {

using enum TDBDrv;
using TBase = TDBInfoBaseType;

// Pins each kind's maximum identifier length and, by summing the boolean answers of each
// capability predicate over all kinds, the size of each capability group, so moving any kind into
// or out of a group changes a count and fails here.
TEST(Kinds, Properties) {
  EXPECT_EQ(MaxIdentifierLength(ddDBASE), 10);
  EXPECT_EQ(MaxIdentifierLength(ddFoxPro), 10);
  EXPECT_EQ(MaxIdentifierLength(ddPDOX), 25);
  EXPECT_EQ(MaxIdentifierLength(ddMYSQL), 64);
  EXPECT_EQ(MaxIdentifierLength(ddDB2), 30);
  EXPECT_EQ(MaxIdentifierLength(ddMSSQL), 128);
  EXPECT_EQ(MaxIdentifierLength(ddPGSQL), 31);
  int commit = 0, merge = 0, schema = 0, file = 0, server = 0;
  // Treats every integer from 0 up to kDBDrvCount as a valid kind; the static_assert in the
  // reserved-word test checks that kAllKinds holds the same number of kinds.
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
  EXPECT_EQ(file, 6 + 9 + 2);  // DBASE..SQL, Lotus..DBASESimple, XLSX and JSON
  EXPECT_EQ(server, 17 + 1);
  EXPECT_TRUE(KindSupportsCommit(ddSQLAnywhere));
  EXPECT_FALSE(KindSupportsCommit(ddExcel));
  EXPECT_TRUE(IsFileFormatKind(ddDBASESimple));
  EXPECT_FALSE(IsFileFormatKind(ddFoxPro));
  EXPECT_EQ(KindShortName(ddSQLAnywhere), "ADAPTIVESERVERANYWHERE");
  EXPECT_EQ(KindDisplayName(ddACCESS), "Microsoft Access");
  EXPECT_EQ(KindDefaultExt(ddPDOX), ".db");
  EXPECT_EQ(BaseTypeName(TBase::dbtIB), "Interbase");
  // The name lookup accepts lower case, and "odbc" maps to dbtADO rather than dbtODBC, so ODBC
  // sources take the ADO rules.
  EXPECT_EQ(BaseTypeFromName("interbase"), TBase::dbtIB);
  EXPECT_EQ(BaseTypeFromName("odbc"), TBase::dbtADO);
}

// Each style escapes only its own closing character by doubling it: '"' in double quotes, '`' in
// backticks and ']' in brackets, while '[' needs no escape.
TEST(Quote, OneModuleForEveryDialect) {
  EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QuoteIdentifier("a`b", TQuoteStyle::Backtick), "`a``b`");
  EXPECT_EQ(QuoteIdentifier("a]b", TQuoteStyle::Bracket), "[a]]b]");
  EXPECT_EQ(QuoteLiteral("O'Brien"), "'O''Brien'");
  EXPECT_TRUE(IsQuotedIdentifier("\"a\"\"b\""));
  // A recognised quoted identifier must be one quoted token whose inner quote characters are all
  // doubled; a lone inner quote, two quoted names joined by an operator, or a single quote
  // character are all rejected.
  EXPECT_FALSE(IsQuotedIdentifier("\"a\"b\""));
  EXPECT_FALSE(IsQuotedIdentifier("\"a\" || \"b\""));
  EXPECT_FALSE(IsQuotedIdentifier("\""));
  EXPECT_TRUE(IsQuotedQualifiedName("\"dbo\".\"x y\""));
  EXPECT_FALSE(IsQuotedQualifiedName("\"dbo\".x"));
  EXPECT_EQ(UnquoteIdentifier("[a]]b]", TQuoteStyle::Bracket), "a]b");
  // Round trip over awkward names, including one that tries to close the quote early and names
  // that are only quote characters: for every style the quoted text must be recognised as one
  // quoted identifier and unquote to exactly the input.
  for (std::string_view name : {"x\"; drop table t; --", "a``b", "]]", "\"\"\"", "ä ö"})
    for (TQuoteStyle s : {TQuoteStyle::Double, TQuoteStyle::Backtick, TQuoteStyle::Bracket}) {
      const std::string q = QuoteIdentifier(name, s);
      EXPECT_TRUE(IsQuotedIdentifier(q, s)) << q;
      EXPECT_EQ(UnquoteIdentifier(q, s), name);
    }
}

// Each entry in 'in' and 'out' is a mapping line; the cases show only the target name before the
// first '=' being rewritten, while the text after it is kept as written.
struct LegalCase {
  TDBDrv kind;
  std::vector<std::string> in, out;
};

// dBase cuts names to 10 characters and turns blanks into '_': "Customer Name" becomes
// "Customer_N", and "Customer Name 2" would clash with it, so its last character is replaced by
// the counter, giving "Customer_1". The cases also show that a name already legal keeps its
// spelling and the one that needed changes takes the counter.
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
  // LegalizeMappingNames rewrites the vector in place, so each case works on a copy and the
  // constant table stays unchanged.
  for (const LegalCase& c : cases) {
    std::vector<std::string> m = c.in;
    LegalizeMappingNames(m, c.kind);
    EXPECT_EQ(m, c.out) << DBDrvValueName(c.kind) << " " << c.in.front();
  }
}

// Firebird upper-cases and turns blank and dot into '_'; an unknown kind turns the two-byte 'Ä'
// into a single '_'; Oracle upper-cases a bare name but leaves a double-quoted one as it is;
// PostgreSQL leaves the blank alone here.
TEST(Identifiers, MakeTableNameLegal) {
  EXPECT_EQ(MakeTableNameLegal("order details-2", ddACCESS), "order details_2");
  EXPECT_EQ(MakeTableNameLegal("my table.txt", ddFB), "MY_TABLE_TXT");
  EXPECT_EQ(MakeTableNameLegal("Ärger", ddUnknown), "_rger");
  EXPECT_EQ(MakeTableNameLegal("emp", ddORA), "EMP");
  EXPECT_EQ(MakeTableNameLegal("\"emp\"", ddORA), "\"emp\"");
  EXPECT_EQ(MakeTableNameLegal("my table", ddPGSQL), "my table");
}

// One row for both table-name tests; QuoteTableName reads 'force', while CreateTableName takes no
// such argument and ignores it.
struct NameCase {
  std::string name;
  bool force;
  TDBDrv kind;
  TBase base;
  std::string want;
};

// The rows show the split rules: on SQL Server and MySQL a dot separates schema and table and each
// part is quoted only if it needs it ("dbo.Orders" stays bare). Firebird quotes mixed case but
// keeps upper case and '$' bare. dBase quotes "a.b" under BDE but not under ODBC. With force,
// Oracle upper-cases a bare lower-case name but quotes the parts of a qualified one, and a name of
// blanks is returned unchanged.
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
  // The name and kind are streamed so that a failing row can be told apart in the output.
  for (const NameCase& c : cases)
    EXPECT_EQ(QuoteTableName(c.name, c.force, c.kind, c.base), c.want)
        << c.name << " on " << DBDrvValueName(c.kind);
}

// Unlike DML quoting, Oracle's DDL upper-cases the bare table part, so "scott.emp" becomes
// "scott.EMP". A leading digit forces quotes, and dBase quotes with double quotes under BDE but
// with brackets under ADO.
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

// Arguments are column, table, file extension, base type and kind. MySQL backticks even plain
// names. Under BDE a .dbf table prefixes the column with the table name as given, a .txt table
// does not, and ADO never does. With no particular kind, ADO uses brackets.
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

// The expected text uses "\r\n" between lines and a two-space indent. The field's fourth value
// gives NOT NULL, and for ftBCD the size 2 is the scale: DECIMAL(12, 2).
TEST(Identifiers, CreateTableStatement) {
  TMemDataSet src;
  src.FieldDefs.Add({"ID", TFieldType::ftInteger, 0, true, 0});
  src.FieldDefs.Add({"First Name", TFieldType::ftString, 30, false, 0});
  src.FieldDefs.Add({"Amount", TFieldType::ftBCD, 2, false, 0});
  EXPECT_EQ(GetCreateTableSQL(ddPGSQL, &src, nullptr, "people", nullptr, TBase::dbtADO),
            "create table people (\r\n  ID INTEGER NOT NULL,\r\n  \"First Name\" VARCHAR(30),"
            "\r\n  Amount DECIMAL(12, 2)\r\n)");

  // With a map, columns follow the map's order and names rather than the source's. The source side
  // may be quoted ("\"ID\"" finds field ID), and dBase cuts the target "Customer Name" to
  // "Customer_N".
  std::vector<std::string> map = {"Customer Name=First Name", "Key=\"ID\""};
  EXPECT_EQ(GetCreateTableSQL(ddDBASE, &src, nullptr, "my file.dbf", &map, TBase::dbtBDE),
            "create table \"my file.dbf\" (\r\n  Customer_N CHAR(30),\r\n  Key INTEGER NOT NULL\r\n)");
  // The legalised target names are written back into the caller's map, so later steps see the
  // names that CREATE used.
  EXPECT_EQ(map, (std::vector<std::string>{"Customer_N=First Name", "Key=\"ID\""}));

  // Column definitions replace the source dataset here; the third AddItem argument is the default
  // clause and the first bool gives NOT NULL. A memo becomes BLOB SUB_TYPE 1 on Firebird and
  // MEDIUMTEXT on MySQL.
  TmoxColDefs defs;
  defs.AddItem("code", "", "", "", TFieldType::ftString, 5, -1, true, false);
  defs.AddItem("note", "", "'-'", "", TFieldType::ftMemo, 0, -1, false, false);
  EXPECT_EQ(GetCreateTableSQL(ddFB, nullptr, &defs, "T", nullptr, TBase::dbtIB),
            "create table T (\r\n  code VARCHAR(5) NOT NULL,\r\n  note BLOB SUB_TYPE 1 DEFAULT '-'\r\n)");
  // With column definitions the map's target side picks the columns: "NOTE" matches "note"
  // regardless of case, only that column is written, and it keeps the map's spelling, backticked
  // for MySQL.
  std::vector<std::string> by_target = {"NOTE=x"};
  EXPECT_EQ(GetCreateTableSQL(ddMYSQL, nullptr, &defs, "t", &by_target, TBase::dbtADO),
            "create table t (\r\n  `NOTE` MEDIUMTEXT DEFAULT '-'\r\n)");

  // A map naming a source field the dataset lacks, or a target no column definition has, makes
  // GetCreateTableSQL throw EDatabaseError instead of writing a statement.
  std::vector<std::string> bad = {"X=Nope"};
  EXPECT_THROW(GetCreateTableSQL(ddPGSQL, &src, nullptr, "t", &bad, TBase::dbtADO), EDatabaseError);
  std::vector<std::string> bad_target = {"Nope=x"};
  EXPECT_THROW(GetCreateTableSQL(ddPGSQL, nullptr, &defs, "t", &bad_target, TBase::dbtADO), EDatabaseError);
}

}  // namespace

namespace {

using enum TDBDrv;

// Lists each kind by name so the loops below can cover every kind; its length is checked against
// kDBDrvCount at compile time.
const TDBDrv kAllKinds[] = {ddNoMatter, ddUnknown, ddDBASE,  ddPDOX,     ddASCII,   ddTXT,    ddHTML,
                            ddSQL,      ddACCESS,  ddIB,     ddFB,       ddPGSQL,   ddIngres, ddSQLBase,
                            ddPervasive, ddORA,    ddMSSQL,  ddMSSQLCE,  ddMYSQL,   ddSYBASE, ddINFORMIX,
                            ddDB2,      ddSQLite,  ddDBISAM, ddAbsDB,    ddTeradata, ddLotus, ddExcel,
                            ddExcelOLE, ddWordOLE, ddExcelXML, ddXML,    ddCSV,     ddRTF,    ddDBASESimple,
                            ddFoxPro,   ddVFoxPro, ddSQLAnywhere, ddXLSX, ddJSON};

// Checks only that the first and last characters are some opening and closing quote, without
// pairing them, which is enough to tell a quoted result from a bare one; an empty string counts as
// bare.
bool Quoted(const std::string& s) {
  return !s.empty() && (s.front() == '"' || s.front() == '`' || s.front() == '[') &&
         (s.back() == '"' || s.back() == '`' || s.back() == ']');
}

}  // namespace

// Every word of every kind's list is quoted wherever it names a table or a column, in any case.
TEST(ReservedWords, EveryListedWordIsQuoted) {
  // Adding a kind to the enum without listing it here stops the build instead of silently leaving
  // that kind untested.
  static_assert(sizeof(kAllKinds) / sizeof(kAllKinds[0]) == kDBDrvCount);
  std::size_t checked = 0;
  for (TDBDrv kind : kAllKinds) {
    // Each dialect's list must be non-empty and sorted, and every word is then checked against all
    // three naming functions.
    const auto words = SqlDialectOf(kind).reserved;
    ASSERT_FALSE(words.empty()) << DBDrvValueName(kind);
    ASSERT_TRUE(std::is_sorted(words.begin(), words.end())) << DBDrvValueName(kind);
    for (const std::string_view w : words) {
      // Each word is tried as listed and in lower case, so recognition and quoting must ignore
      // case.
      for (const std::string& name : {std::string(w), AsciiLowerCase(w)}) {
        EXPECT_TRUE(IsReservedWord(name, kind)) << name;
        for (TBase base : {TBase::dbtUnknown, TBase::dbtADO, TBase::dbtIB}) {
          EXPECT_TRUE(Quoted(QuoteTableName(name, false, kind, base))) << name << " on " << DBDrvValueName(kind);
          EXPECT_TRUE(Quoted(CreateTableName(name, base, kind))) << name << " on " << DBDrvValueName(kind);
          EXPECT_TRUE(Quoted(QuoteColumnName(name, "", "", base, kind))) << name << " on " << DBDrvValueName(kind);
        }
        // Counts word and case pairs; the final check for more than 2000 makes a list that shrank
        // or emptied by accident fail, not just a word that fails to quote.
        ++checked;
      }
    }
  }
  // Words that scripts were seen to trip over.
  for (auto [word, kind] : std::initializer_list<std::pair<const char*, TDBDrv>>{
           {"user", ddPGSQL}, {"key", ddMYSQL}, {"rows", ddMYSQL}, {"value", ddMYSQL}, {"position", ddMYSQL},
           {"UPPER", ddFB}, {"lower", ddFB}, {"user", ddFB}, {"date", ddFB}, {"value", ddFB},
           {"position", ddFB}, {"rows", ddFB}, {"commit", ddFB}, {"commit", ddSQLite}})
    EXPECT_TRUE(IsReservedWord(word, kind)) << word << " on " << DBDrvValueName(kind);
  // Unreserved keywords of PostgreSQL keep their bare (folded) form.
  EXPECT_EQ(QuoteColumnName("NAME", "", "", TBase::dbtUnknown, ddPGSQL), "NAME");
  EXPECT_GT(checked, 2000u);
}

// SQLite's own list, asked of the library.
TEST(ReservedWords, SqliteListIsTheLibrarys) {
  std::vector<std::string> library;
  // sqlite3_keyword_count and sqlite3_keyword_name are SQLite's public keyword API; the returned
  // name is not null-terminated, so its length n bounds the view.
  for (int i = 0; i < sqlite3_keyword_count(); ++i) {
    const char* z = nullptr;
    int n = 0;
    ASSERT_EQ(sqlite3_keyword_name(i, &z, &n), SQLITE_OK);
    library.push_back(AsciiUpperCase(std::string_view(z, static_cast<std::size_t>(n))));
  }
  // The library's words are upper-cased and sorted so that vector equality demands the same words
  // in the same order as the dialect's sorted list, with none missing or extra.
  std::sort(library.begin(), library.end());
  const auto ours = SqlDialectOf(ddSQLite).reserved;
  EXPECT_EQ(library, std::vector<std::string>(ours.begin(), ours.end()));
}

// CREATE TABLE and every other statement name a table by one rule: the name CREATE writes is
// the name the others write (Oracle writes a bare table part as it folds it).
TEST(Identifiers, OneRuleForCreateAndTheOtherStatements) {
  const std::vector<std::string> names = {
      "$a", "RDB$X", "a.b", "a b", "1lead", "_x", "_", "X__", "user", "Orders", "ORDERS", "my.tab le",
      "\"q\"", "`b`", "\"a.b\"", "\"s\".\"t\"", "a\"b", "Ärger", "x-y", "Sheet1$", "it's", "a.b.c"};
  for (TDBDrv kind : kAllKinds)
    for (TBase base : {TBase::dbtUnknown, TBase::dbtADO, TBase::dbtBDE, TBase::dbtIB})
      for (const std::string& n : names) {
        std::string dml = QuoteTableName(n, false, kind, base);
        const std::string ddl = CreateTableName(n, base, kind);
        // Oracle's DML leaves a bare table part as written while DDL upper-cases it, so the part
        // after the last dot is upper-cased before comparing: "scott.emp" becomes "scott." plus
        // "EMP". A result ending in '"' is quoted and left alone.
        if (kind == ddORA && !dml.empty() && dml.back() != '"') {
          const std::size_t dot = dml.rfind('.');
          const std::size_t from = dot == std::string::npos ? 0 : dot + 1;
          dml = dml.substr(0, from) + AsciiUpperCase(std::string_view(dml).substr(from));
        }
        EXPECT_EQ(ddl, dml) << n << " on " << DBDrvValueName(kind) << " base " << static_cast<int>(base);
      }
  // A dot qualifies only where the kind has schemas; elsewhere it is part of the one name.
  EXPECT_EQ(QuoteTableName("a.b", false, ddFB, TBase::dbtIB), "\"a.b\"");
  EXPECT_EQ(QuoteTableName("A.B", false, ddSQLite, TBase::dbtUnknown), "\"A.B\"");
  EXPECT_EQ(QuoteTableName("s.t", false, ddPGSQL, TBase::dbtUnknown), "s.t");
  EXPECT_EQ(QuoteTableName("\"a.b\"", false, ddMYSQL, TBase::dbtUnknown), "`a.b`");
  EXPECT_EQ(QuoteTableName("\"a\".\"b\"", false, ddMYSQL, TBase::dbtUnknown), "`a`.`b`");
  EXPECT_EQ(QuoteTableName("\"x.y\".z", false, ddPGSQL, TBase::dbtUnknown), "\"x.y\".z");
  EXPECT_EQ(QuoteTableName("\"x.y\".z z", false, ddPGSQL, TBase::dbtUnknown), "\"x.y\".\"z z\"");
  EXPECT_EQ(QuoteTableName("$a", false, ddPGSQL, TBase::dbtUnknown), "\"$a\"");
  EXPECT_EQ(QuoteTableName("$a", false, ddNoMatter, TBase::dbtUnknown), "\"$a\"");
  EXPECT_EQ(QuoteTableName("RDB$X", false, ddFB, TBase::dbtIB), "RDB$X");
  // Legalised Firebird names: bare only when they start with a letter.
  EXPECT_EQ(QuoteColumnName("_", "T", "", TBase::dbtIB, ddFB), "\"_\"");
  EXPECT_EQ(QuoteColumnName("_X", "T", "", TBase::dbtIB, ddFB), "\"_X\"");
  EXPECT_EQ(QuoteColumnName("X__", "T", "", TBase::dbtIB, ddFB), "X__");
  EXPECT_EQ(QuoteColumnName("A$B", "T", "", TBase::dbtIB, ddFB), "A$B");
}

struct LiteralCase {
  TDBDrv kind;
  std::string value;
  std::string want;
};

// Where a client would rewrite CR or backslash, those characters leave the quoted text: SQLite and
// Firebird join them with a char function, MySQL builds a CONCAT with CHAR(n USING utf8mb4), while
// LF and PostgreSQL's CR stay inside.
TEST(Literals, TextsLeaveTheQuotesWhereAClientWouldChangeThem) {
  const std::vector<LiteralCase> cases = {
      {ddPGSQL, "a\r\nb", "'a\r\nb'"},
      {ddMYSQL, "a\r\nb\\", "CONCAT('a', CHAR(13 USING utf8mb4), '\nb', CHAR(92 USING utf8mb4))"},
      {ddSQLite, "it's\r", "'it''s' || char(13)"},
      {ddFB, "\ra", "ascii_char(13) || 'a'"},
      {ddFB, "", "''"},
      {ddNoMatter, "a\rb", "'a\rb'"},
  };
  for (const LiteralCase& c : cases) {
    std::string out;
    AppendTextLiteral(out, c.value, SqlDialectOf(c.kind).literals);
    EXPECT_EQ(out, c.want) << DBDrvValueName(c.kind);
  }
  // A long Firebird text: pieces of at most 4000 bytes joined to a text blob, never cut inside
  // a character.
  std::string text;
  // 3000 units of 5 bytes each give 15000 bytes. At most 4000 bytes per piece means 800 whole
  // units, so the pieces are 4000, 4000, 4000 and 3000, each in its own CAST, four in all.
  for (int i = 0; i < 3000; ++i) text += "x\xF0\x9F\x98\x80";  // 5 bytes each, 15000 in all
  std::string out;
  AppendTextLiteral(out, text, SqlDialectOf(ddFB).literals);
  std::size_t casts = 0;
  // Advancing pos by one after each hit moves the search past it, so each CAST(' is counted once.
  for (std::size_t pos = 0; (pos = out.find("CAST('", pos)) != std::string::npos; ++pos) ++casts;
  EXPECT_EQ(casts, 4u) << out.substr(0, 40);
  std::string joined;
  std::size_t pieces = 0;
  // The text holds no apostrophe, so each pair of single quotes bounds exactly one piece; pos
  // restarts after the closing quote and pieces counts the pairs.
  for (std::size_t pos = 0; (pos = out.find('\'', pos)) != std::string::npos; ++pieces) {
    const std::size_t end = out.find('\'', pos + 1);
    ASSERT_NE(end, std::string::npos);
    const std::string piece = out.substr(pos + 1, end - pos - 1);
    EXPECT_LE(piece.size(), 4000u);
    EXPECT_EQ(piece.front(), 'x');  // every piece starts at a whole character
    joined += piece;
    pos = end + 1;
  }
  // Joining the pieces must rebuild the input exactly, so no byte was dropped, doubled or escaped
  // on the way.
  EXPECT_EQ(joined, text);
  EXPECT_EQ(pieces, 4u);
}

struct DoubleCase {
  double value;
  TDBDrv kind;
  std::string want;
};

// "(m op 2^53 op 2^53 ... op last)" with `count` factors of 2^53.
std::string Chain(const std::string& m, const std::string& op, int count, long long last) {
  std::string s = "(" + m;
  for (int i = 0; i < count; ++i) s += op + "9007199254740992";
  return s + op + std::to_string(last) + ")";
}

// Plain doubles are written as the shortest decimal that reads back to them. Negative zero gets a
// form that keeps its sign, and 0.1 on SQLite becomes 3602879701896397 / 2^53 / 4, which is
// 3602879701896397 * 2^-55, the exact value of that double.
TEST(Literals, DoublesReadBackAsTheSameDouble) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const std::vector<DoubleCase> cases = {
      {0.30000000000000004, ddPGSQL, "0.30000000000000004"},
      {0.30000000000000004, ddMYSQL, "0.30000000000000004"},
      {123456789012345.0, ddFB, "123456789012345"},
      {1.5, ddSQLite, "1.5"},
      {1.5, ddFB, "1.5"},
      {0.1, ddFB, "0.1"},
      {12345678901234567000.0, ddPGSQL, "1.2345678901234567e+19"},
      {1e308, ddPGSQL, "1e+308"},
      {-0.0, ddPGSQL, "-CAST(0 AS DOUBLE PRECISION)"},
      {-0.0, ddFB, "-0e0"},
      {0.0, ddFB, "0"},
      // Where the parser would round wrongly: an odd integer times powers of two, each step exact.
      {0.1, ddSQLite, "(3602879701896397.0 / 9007199254740992.0 / 4.0)"},
      {tiny, ddFB, Chain("CAST(1 AS DOUBLE PRECISION)", " / ", 20, 16384)},
      {1e308, ddFB, Chain("CAST(156575653125701 AS DOUBLE PRECISION)", " * ", 18, 4194304)},
  };
  for (const DoubleCase& c : cases) {
    std::string out;
    ASSERT_TRUE(AppendDoubleLiteral(out, c.value, SqlDialectOf(c.kind).literals));
    EXPECT_EQ(out, c.want) << c.value << " on " << DBDrvValueName(c.kind);
  }
  std::string out;
  // Infinity has no literal form here, so the function reports failure.
  EXPECT_FALSE(AppendDoubleLiteral(out, std::numeric_limits<double>::infinity(), SqlDialectOf(ddPGSQL).literals));
  // The binary forms compute to the double itself.
  std::mt19937_64 random(5);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string text;
    AppendDoubleLiteral(text, v, SqlDialectOf(ddSQLite).literals);
    // Plain decimal text must parse back with strtod to the very same double.
    if (text.front() != '(') {
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
      continue;
    }
    // "(m.0 / f.0 / f.0)": evaluated step by step as the server does.
    std::istringstream in(text.substr(1, text.size() - 2));
    std::string token;
    in >> token;
    double x = std::strtod(token.c_str(), nullptr);
    // Each step reads an operator and a factor and applies it left to right, as the server would
    // evaluate the parenthesised chain.
    for (std::string op; in >> op >> token;) {
      const double factor = std::strtod(token.c_str(), nullptr);
      x = op == "/" ? x / factor : x * factor;
    }
    // The bits are compared, not the values, so -0.0 against 0.0 counts as a mismatch, which == on
    // doubles would not catch.
    EXPECT_EQ(std::memcmp(&x, &v, sizeof v), 0) << text;
  }
}
