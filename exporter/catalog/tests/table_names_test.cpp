// Table lists through the catalog queries of Oracle and SQL Server, driven by a scripted query:
// the exact texts, the DBA_ to ALL_ retry, the information-schema probe and the row rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ScratchDir.h"
#include "StrUtil.h"
#include "TableNames.h"

namespace {

using enum TDBDrv;
using Row = std::map<std::string, std::string>;

// Like the coldefs fake, but it records only the texts. ListTables answers {"listed"}, so a
// fallback to the connection's own list is visible. UserName is fixed to "SCOTT", and the current
// catalog can be set per test.
class ScriptedQuery : public ICatalogQuery {
 public:
  struct Reply {
    std::vector<Row> rows = {};
    std::string error = {};
  };
  std::vector<Reply> replies;
  std::vector<std::string> sent;
  std::vector<std::string> own_list = {"listed"};

  // Bound parameters are ignored. Recording happens before the checks, and a non-empty error
  // throws after current is set.
  void Open(std::string_view sql, const TQueryParams&) override {
    sent.emplace_back(sql);
    if (next_ >= replies.size()) throw ECatalogQueryError("no more replies");
    cur_ = &replies[next_++];
    row_ = -1;
    if (!cur_->error.empty()) throw ECatalogQueryError(cur_->error);
  }
  bool Next() override { return ++row_ < static_cast<int>(cur_->rows.size()); }
  std::string Value(std::string_view column) const override {
    for (const auto& [k, v] : cur_->rows.at(static_cast<std::size_t>(row_)))
      if (SameText(k, column)) return v;
    throw ECatalogQueryError("no column");
  }
  std::vector<TFieldDef> FieldDefs() const override { return {}; }
  TDBInfoBaseType BaseType() const override { return TDBInfoBaseType::dbtADO; }
  // The flag is ignored, and the same list is returned either way.
  std::vector<std::string> ListTables(bool) override { return own_list; }
  std::string UserName() const override { return "SCOTT"; }
  std::string CurrentCatalog() const override { return catalog; }
  std::string catalog;

 private:
  std::size_t next_ = 0;
  const Reply* cur_ = nullptr;
  int row_ = -1;
};

// Expected statement texts end their lines with CRLF. Each "\n" gets a "\r" before it, so "a\nb"
// becomes "a\r\nb".
std::string Crlf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(TableNames, OracleTextRetryAndRows) {
  const std::string want = Crlf(
      "(SELECT\n  ' ' AS OWNER_NAME,\n  TABLE_NAME,\n"
      "  DECODE(nvl(buffer_pool, 'x') || UPPER(partitioned) || nvl(iot_type, 'x'), 'xNOx', 'EXTERNAL TABLE', 'TABLE') AS TABLE_TYPE,\n"
      "  STATUS,\n  NULL AS CREATED\nFROM SYS.USER_ALL_TABLES \nWHERE TABLE_NAME LIKE ('%')\nUNION\nSELECT\n  ' ',\n"
      "  OBJECT_NAME,\n  'VIEW',\n  STATUS,\n  CREATED\nFROM SYS.USER_OBJECTS \nWHERE OBJECT_TYPE IN ('VIEW')\n"
      "  AND OBJECT_NAME LIKE ('%')\n)\nUNION\n"
      "(SELECT\n  OWNER AS OWNER_NAME,\n  TABLE_NAME,\n"
      "  DECODE(nvl(buffer_pool, 'x') || UPPER(partitioned) || nvl(iot_type, 'x'), 'xNOx', 'EXTERNAL TABLE', 'TABLE') AS TABLE_TYPE,\n"
      "  STATUS,\n  NULL AS CREATED\nFROM SYS.DBA_ALL_TABLES\n"
      "WHERE OWNER LIKE ('%') AND TABLE_NAME LIKE ('%')AND OWNER != USER\n AND OWNER != 'SYS'\nUNION\nSELECT\n  OWNER,\n"
      "  OBJECT_NAME,\n  'VIEW',\n  STATUS,\n  CREATED\nFROM SYS.DBA_OBJECTS\nWHERE OBJECT_TYPE IN ('VIEW')\n"
      "  AND OWNER LIKE ('%') AND OBJECT_NAME LIKE ('%')AND OWNER != USER\n AND OWNER != 'SYS'\n)\nORDER BY 3, 1, 2\n");
  // This flag pair adds the DBA_ part, which leaves out the user's own schema and 'SYS'. "TYPE"
  // orders by columns 3, 1, 2.
  EXPECT_EQ(TableNamesSQL(ddORA, false, true, "TYPE"), want);
  // The other flag pair drops that exclusion, leaves no placeholder behind, and "NAME" orders by
  // 1, 2.
  const std::string plain = TableNamesSQL(ddORA, true, false, "NAME");
  EXPECT_EQ(plain.find("<USER_CONDITION>"), std::string::npos);
  EXPECT_EQ(plain.find("'SYS'"), std::string::npos);
  EXPECT_TRUE(plain.ends_with("ORDER BY 1, 2\r\n"));

  ScriptedQuery q;
  // The DBA_ text fails, and the same query is resent with ALL_ views.
  q.replies = {{{}, "ORA-00942: table or view does not exist"},
               {{{{"OWNER_NAME", " "}, {"TABLE_NAME", "EMP  "}, {"TABLE_TYPE", "TABLE"}, {"STATUS", "VALID"}},
                 {{"OWNER_NAME", "HR"}, {"TABLE_NAME", "V1"}, {"TABLE_TYPE", "VIEW"}, {"STATUS", "INVALID"}},
                 {{"OWNER_NAME", "SYS"}, {"TABLE_NAME", "X"}, {"TABLE_TYPE", "EXTERNAL TABLE"}, {"STATUS", "VALID"}},
                 {{"OWNER_NAME", "scott"}, {"TABLE_NAME", "MINE"}, {"TABLE_TYPE", "TABLE"}, {"STATUS", "VALID"}}}}};
  std::vector<std::string> names;
  std::vector<TDBObjectAttrs> attrs;
  TTableNamesOptions o;
  o.IncludeSystem = true;
  o.OmitOwnSchema = true;
  // Four rows give four names, and the count is returned. A blank owner gives a bare name with
  // SCOTT as the owner attribute. "EMP  " is trimmed, an INVALID view gets status 0, and SYS marks
  // a system object with the external flag. "scott" matches the user ignoring case and is omitted.
  EXPECT_EQ(GetTableNames(names, &attrs, q, ddORA, TDBInfoBaseType::dbtADO, o), 4);
  ASSERT_EQ(q.sent.size(), 2u);
  EXPECT_EQ(q.sent[1].find("FROM SYS.DBA_"), std::string::npos);
  EXPECT_NE(q.sent[1].find("FROM SYS.ALL_ALL_TABLES"), std::string::npos);
  EXPECT_EQ(names, (std::vector<std::string>{"EMP", "HR.V1", "SYS.X", "MINE"}));
  EXPECT_EQ(attrs[0].ObjectOwner, "SCOTT");
  EXPECT_EQ(attrs[1].ObjectType, TDBObjectAttrs::kView);
  EXPECT_EQ(attrs[1].ObjectStatus, 0);
  EXPECT_EQ(attrs[2].ObjectType, TDBObjectAttrs::kSystem | TDBObjectAttrs::kExternal);
}

TEST(TableNames, SqlServerProbeAndTexts) {
  EXPECT_EQ(TableNamesSQL(ddMSSQL, false, false, "NAME", true),
            Crlf("SELECT\n  CAST(t.TABLE_SCHEMA AS varchar(128)) AS OWNER_NAME,\n"
                 "  CAST(t.TABLE_NAME AS varchar(128)) AS TABLE_NAME,\n  0 as STATUS,\n  t.TABLE_TYPE\n"
                 "FROM INFORMATION_SCHEMA.TABLES t\nWHERE TABLE_TYPE IN ('BASE TABLE', 'VIEW')\n"
                 "ORDER BY TABLE_SCHEMA, TABLE_NAME\n"));
  const std::string old = Crlf(
      "SELECT\n  CAST(u.name AS varchar(128)) AS OWNER_NAME,\n  CAST(o.name AS varchar(128)) AS TABLE_NAME,\n"
      "  0 as STATUS,\n  o.type AS TABLE_TYPE\nFROM sysobjects o LEFT JOIN sysusers u ON o.uid = u.uid\n"
      "WHERE o.type IN ('U', 'V', 'u', 'v')\nORDER BY o.type, u.name, o.name\n");
  EXPECT_EQ(TableNamesSQL(ddMSSQL, false, false, "TYPE", false), old);

  ScriptedQuery q;
  // The INFORMATION_SCHEMA probe fails, so the old sysobjects text is sent.
  q.replies = {{{}, "Invalid object name 'INFORMATION_SCHEMA.TABLES'."},
               {{{{"OWNER_NAME", "dbo"}, {"TABLE_NAME", "orders"}, {"TABLE_TYPE", "U "}},
                 {{"OWNER_NAME", "dbo"}, {"TABLE_NAME", "v"}, {"TABLE_TYPE", "V"}},
                 {{"OWNER_NAME", "sys"}, {"TABLE_NAME", "sysobjects"}, {"TABLE_TYPE", "s"}}}}};
  std::vector<std::string> names;
  std::vector<TDBObjectAttrs> attrs;
  TTableNamesOptions o;
  // Type "U " (trimmed) is a table, "V" a view, and "s" a system object. Names become owner.table.
  EXPECT_EQ(GetTableNames(names, &attrs, q, ddMSSQL, TDBInfoBaseType::dbtADO, o), 3);
  EXPECT_EQ(q.sent[0], "SELECT 1 FROM INFORMATION_SCHEMA.TABLES");
  EXPECT_EQ(q.sent[1], old);
  EXPECT_EQ(names, (std::vector<std::string>{"dbo.orders", "dbo.v", "sys.sysobjects"}));
  EXPECT_EQ(attrs[1].ObjectType, TDBObjectAttrs::kView);
  EXPECT_EQ(attrs[2].ObjectType, TDBObjectAttrs::kSystem);

  // A failing catalog gives the connection's own listing, with empty attributes.
  ScriptedQuery broken;
  // The probe succeeds but the list query fails. The result is the connection's own list with a 0
  // count, and one zero-filled attribute entry per name.
  broken.replies = {{}, {{}, "permission denied"}};
  EXPECT_EQ(GetTableNames(names, &attrs, broken, ddMSSQL, TDBInfoBaseType::dbtADO, o), 0);
  EXPECT_EQ(names, std::vector<std::string>{"listed"});
  EXPECT_EQ(attrs[0], (TDBObjectAttrs{0, 0, 0, ""}));
}

}  // namespace

namespace {

using Names = std::vector<std::string>;

// A folder of table files of every kind, with a folder that looks like a table.
void MakeTableFolder(const ScratchDir& dir) {
  // Ten one-byte files of every kind, plus a folder named "sub.txt" that no listing may include.
  for (const char* name : {"b.csv", "a.TXT", "c.asc", "d.tab", "e.dbf", "F.DBF", "g.db", "h.xml", "i.doc", "Schema.ini"})
    std::ofstream(dir / name) << "x";
  std::filesystem::create_directory(dir / "sub.txt");
}

TEST(TableNames, FolderListingsOfFileKinds) {
  ScratchDir dir;
  MakeTableFolder(dir);
  // Extensions match ignoring case, and results are sorted by byte value, so "F.DBF" comes before
  // "Schema.ini" and "a.TXT". The text kind includes Schema.ini, and ddNoMatter lists every
  // regular file.
  const std::vector<std::pair<TDBDrv, Names>> cases = {
      {ddTXT, {"Schema.ini", "a.TXT", "b.csv", "c.asc", "d.tab"}},
      {ddDBASE, {"F.DBF", "e.dbf"}},
      {ddFoxPro, {"F.DBF", "e.dbf"}},
      {ddPDOX, {"g.db"}},
      {ddXML, {"h.xml"}},
      {ddNoMatter, {"F.DBF", "Schema.ini", "a.TXT", "b.csv", "c.asc", "d.tab", "e.dbf", "g.db", "h.xml", "i.doc"}},
  };
  for (const auto& [kind, expected] : cases) EXPECT_EQ(ListFolderTables(dir.path(), kind), expected) << DBDrvValueName(kind);
  // A missing folder gives an empty list, not an error.
  EXPECT_EQ(ListFolderTables(dir / "missing", ddTXT), Names{});

  // The ADO listing of a file kind takes the folder from the connection string.
  struct Case {
    TDBDrv kind;
    std::string con_str;
    Names expected;
  };
  // The folder is read from DefaultDir, from DATABASE, or from the folder of the DBQ file. With no
  // folder key, or a kind that is not a file kind, the connection's own list is used.
  const Case listings[] = {
      {ddTXT, "Provider=MSDASQL;Driver={Microsoft Text Driver (*.txt; *.csv)};DefaultDir=" + dir.path() + ";",
       {"Schema.ini", "a.TXT", "b.csv", "c.asc", "d.tab"}},
      {ddDBASE, "Provider=Microsoft.Jet.OLEDB.4.0;dBase IV;DATABASE=" + dir.path() + ";", {"F.DBF", "e.dbf"}},
      {ddXML, "Provider=MSDASQL;Driver={XML};DBQ=" + (dir / "h.xml") + ";", {"h.xml"}},
      {ddDBASE, "Provider=MSDASQL;Driver={PostgreSQL Unicode};", {"listed"}},  // no folder: the connection's list
      {ddPGSQL, "DefaultDir=" + dir.path(), {"listed"}},  // not a file kind
  };
  for (const auto& c : listings) {
    ScriptedQuery q;
    // Three failing replies make every catalog query fail, so only the folder or the connection's
    // list can answer. The count stays 0.
    q.replies.resize(3, {{}, "no catalog"});
    Names list;
    TTableNamesOptions o;
    o.ConnectionString = c.con_str;
    EXPECT_EQ(GetTableNames(list, nullptr, q, c.kind, TDBInfoBaseType::dbtADO, o), 0);
    EXPECT_EQ(list, c.expected) << c.con_str;
  }
}

TEST(TableNames, ExistenceInFoldersAndCatalogs) {
  ScratchDir dir;
  MakeTableFolder(dir);
  struct Case {
    TDBDrv kind;
    std::string name, ext;
    bool exists;
  };
  // Case is ignored. A name with its own extension needs no `ext`, and "g" with ".dbf" misses
  // g.db. ".txt" does not match b.csv, and a folder outside `dir` fails. A server kind matches the
  // owner "scott" against the user "SCOTT".
  const Case cases[] = {
      {ddDBASE, "e", ".dbf", true},      {ddDBASE, "E", ".DBF", true},  {ddDBASE, "f", "", true},
      {ddDBASE, "e.dbf", "", true},      {ddDBASE, "x", ".dbf", false}, {ddDBASE, "g", ".dbf", false},
      {ddTXT, "a", "", true},            {ddTXT, "b.csv", "", true},    {ddTXT, "b", ".txt", false},
      {ddDBASE, dir / "e", ".dbf", true}, {ddDBASE, "/elsewhere/e", ".dbf", false},
      {ddACCESS, "e.dbf", ".mdb", true},  // ".mdb" is no extension of a folder table
      {ddPGSQL, "scott.g", ".db", true},   // the owner is the alias's user
      {ddPGSQL, "other.g", ".db", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BDETableExists(dir.path(), c.kind, c.name, c.ext, "SCOTT"), c.exists) << c.name << c.ext;

  // A name without owner also matches the current catalog's entry (MySQL lists "db.table").
  const Row orders = {{"OWNER_NAME", "sales"}, {"TABLE_NAME", "orders"}, {"TABLE_TYPE", "BASE TABLE"}};
  const Row own = {{"OWNER_NAME", "SCOTT"}, {"TABLE_NAME", "mine"}, {"TABLE_TYPE", "BASE TABLE"}};
  for (const auto& [name, exists] : std::vector<std::pair<std::string, bool>>{
           {"orders", true}, {"ORDERS", true}, {"sales.orders", true}, {"mine", true}, {"other.orders", false},
           {"nothing", false}}) {
    ScriptedQuery q;
    q.catalog = "SALES";
    // The first reply is an empty success, and the second carries the two rows.
    q.replies = {{}, {{orders, own}}};
    EXPECT_EQ(ADOTableExists(q, ddMYSQL, name), exists) << name;
  }
}

}  // namespace
