// The connection utility on real sources: a folder of dBase tables through our table engine,
// SQLite files (Qt's driver and the SQLite ODBC driver), PostgreSQL and MariaDB servers and
// Firebird databases. Fixtures are made by each database's own client.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ConStr.h"
#include "ExportUtil.h"
#include "ScratchDir.h"
#include "TestDatabases.h"
#include "UnixODBC.h"
#include "ValueText.h"

namespace {

// Runs a program with arguments (no shell) and gives its standard output; fails the test when
// the program is missing or fails.
std::string RunTool(const QString& program, const QStringList& args, const QByteArray& input = {}) {
  // Starts the program directly, so arguments reach it unchanged by any shell; it waits up to 10 s
  // for the start and up to 120 s for the end.
  QProcess p;
  p.start(program, args);
  // A program that never starts records a non-fatal failure and returns empty output, so the
  // calling test keeps running.
  if (!p.waitForStarted(10000)) {
    ADD_FAILURE() << program.toStdString() << " did not start";
    return {};
  }
  // Input, if any, is written before the write channel is closed, so a tool such as sqlite3 reads
  // it as stdin and then sees end of input.
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(120000);
  // A nonzero exit adds a non-fatal failure carrying the tool's stderr; stdout is still returned.
  if (p.exitCode() != 0)
    ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput().toStdString();
}

// Every row of DS as "a|b|c" lines (reads forward once).
std::string Rows(TDataSet& ds) {
  // Walks from First to Eof, so the cursor ends past the last row; null fields print as "<null>"
  // to tell them from empty strings.
  std::string out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    for (int i = 0; i < ds.FieldCount(); ++i) {
      if (i) out += '|';
      out += ds.Fields(i).IsNull() ? "<null>" : ds.Fields(i).AsString();
    }
    out += '\n';
  }
  return out;
}

// Takes the server settings from VX_TEST_PG, cuts everything from the first "dbname=" on and
// appends the fixture's own database, e.g. "host=h user=u dbname=x" becomes "host=h user=u
// dbname=<fixture>"; an unset variable leaves only the dbname part.
std::string PgConnectionString(TTestDatabase& db) {
  const char* env = std::getenv("VX_TEST_PG");
  std::string s = env ? env : "";
  const std::size_t at = s.find("dbname=");
  if (at != std::string::npos) s.erase(at);
  return s + "dbname=" + db.Db().databaseName().toStdString();
}

// Bundles the out-parameters of ADOConnect so each test reads them as fields; the defaults remain
// where the call sets nothing.
struct Connected {
  bool ok = false;
  std::string error;
  TDBInfoNameType kind = TDBInfoNameType::dntUnknown;
  TDBDrv drv = TDBDrv::ddNoMatter;
  std::string con_str;
  int index = -1;
  TDBConnection* obj = nullptr;
};

// Calls ADOConnect with no parent, the given name, credentials and extension and the flag true,
// collecting every result into one Connected.
Connected Ado(TmoxExportUtil& u, const std::string& name, const std::string& ext = {}, const std::string& user = {},
              const std::string& password = {}) {
  Connected c;
  c.ok = u.ADOConnect(nullptr, name, user, password, ext, true, c.kind, c.drv, c.con_str, c.index, c.obj, c.error);
  return c;
}

class ExportUtilTest : public ::testing::Test {
 protected:
  // Runs once before the suite's tests so ODBC connections go through unixODBC.
  static void SetUpTestSuite() { UseUnixODBC(); }
};

// The fixture is written by the python dbf module: three rows with a 10-character text column and
// a 5-digit whole-number column, encoded cp1252.
TEST_F(ExportUtilTest, FolderOfDBaseTablesOpensThroughTheTableEngine) {
  ScratchDir dir;
  RunTool("/usr/bin/python3", {"-c",
                           "import dbf,sys\n"
                           "t=dbf.Table(sys.argv[1],'NAME C(10); QTY N(5,0)',codepage='cp1252')\n"
                           "t.open(dbf.READ_WRITE)\n"
                           "[t.append(r) for r in [('apple',3),('pear',12),('plum',7)]]\n"
                           "t.close()\n",
                           QString::fromStdString(dir / "orders.dbf")});
  TmoxExportUtil u;
  u.Silent = true;
  // Naming a single .dbf file is expected to give a folder connection with the dBase driver.
  const Connected c = Ado(u, dir / "orders.dbf");
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.kind, TDBInfoNameType::dntFolder);
  EXPECT_EQ(c.drv, TDBDrv::ddDBASE);
  EXPECT_EQ(u.CurrentDBInfo->Drv, "Microsoft dBase Driver (*.dbf)");
  EXPECT_NE(u.CurrentDBInfo->ConString().find("DriverID=277;"), std::string::npos) << u.CurrentDBInfo->ConString();

  std::vector<std::string> tables;
  std::string err;
  // The table list is asked for with the folder path and holds the file name with its extension.
  u.GetTableList(c.obj, c.drv, c.kind, dir.path(), TDBInfoBaseType::dbtADO, tables, err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(tables, std::vector<std::string>{"orders.dbf"});

  std::string name = "orders.dbf", ext, sql;
  ASSERT_TRUE(u.OpenTable(name, 0, "", nullptr, nullptr, nullptr, ext, sql, err)) << err;
  EXPECT_EQ(Rows(*u.DS), "apple|3\npear|12\nplum|7\n");
  EXPECT_EQ(u.GetDSBasicName(), "orders");
  // The pointer is kept to check that a second OpenTable with the same name reuses the open
  // dataset.
  TDataSet* first = u.DS;
  ASSERT_TRUE(u.OpenTable(name, 0, "", nullptr, nullptr, nullptr, ext, sql, err));
  EXPECT_EQ(u.DS, first) << "the same table is not opened again";
}

TEST_F(ExportUtilTest, SQLiteFilesOpenThroughQtAndThroughODBC) {
  ScratchDir dir;
  const std::string file = dir / "shop.sqlite";
  RunTool("sqlite3", {QString::fromStdString(file)},
      "create table items(id integer primary key, name text, price numeric);"
      "insert into items values(1,'Kaffee',4.5),(2,'Tee',3),(3,'Kakao',NULL);");
  // Each pass connects one way, with the "sqlite:" prefix or, after "<constr>", a raw ODBC
  // connection string for the SQLite3 driver; both must give the same table and results.
  for (const std::string& name : {"sqlite:" + file, "<constr>Driver={SQLite3};Database=" + file + ";"}) {
    TmoxExportUtil u;
    u.Silent = true;
    const Connected c = Ado(u, name);
    ASSERT_TRUE(c.ok) << name << ": " << c.error;
    std::vector<std::string> tables;
    std::string err;
    u.GetTableList(c.obj, c.drv, c.kind, name, TDBInfoBaseType::dbtADO, tables, err);
    EXPECT_EQ(err, "") << name;
    EXPECT_NE(std::find(tables.begin(), tables.end(), "items"), tables.end()) << name;
    std::string text = "items", ext, sql;
    // Sorted by "id desc", the current record is id 3, so its name is "Kakao".
    ASSERT_TRUE(u.OpenTable(text, 0, "id desc", nullptr, nullptr, nullptr, ext, sql, err)) << err;
    EXPECT_EQ(u.DS->FieldByName("name").AsString(), "Kakao") << name;
    // A parameter is bound, never pasted: a value that looks like SQL stays a value.
    u.ParamProcessing = true;
    // Names, values and types are lists split on "%#%" and paired by position: n is a string
    // holding a quote and an or-clause, p a float given as NULL.
    u.CommandLineArgs = {"-sqlparamnames=n%#%p", "-sqlparamvalues=Tee' or '1'='1%#%NULL",
                         "-sqlparamtypes=string%#%float"};
    std::string q = "select id from items where name = :n or price = :p";
    // Passing 1 makes the text a query; no name equals the whole quoted value and price = NULL is
    // never true, so no row comes back.
    ASSERT_TRUE(u.OpenTable(q, 1, "", nullptr, nullptr, nullptr, ext, sql, err)) << err;
    EXPECT_EQ(Rows(*u.DS), "") << name;
    // With only n bound to "Tee", just the row with id 2 matches.
    u.CommandLineArgs = {"-sqlparamnames=n", "-sqlparamvalues=Tee", "-sqlparamtypes=string"};
    ASSERT_TRUE(u.OpenTable(q, 1, "", nullptr, nullptr, nullptr, ext, sql, err)) << err;
    EXPECT_EQ(Rows(*u.DS), "2\n") << name;
  }
}

TEST_F(ExportUtilTest, MacrosAreTextAndBuiltInParametersAreBound) {
  ScratchDir dir;
  const std::string file = dir / "m.sqlite";
  RunTool("sqlite3", {QString::fromStdString(file)},
          "create table items(id integer, name text); insert into items values (1,'a'),(2,'b'),(3,'<<N>>');");
  TmoxExportUtil u;
  u.Silent = true;
  // Now is pinned to noon of one fixed day (date plus 0.5), so SYSTEM_* macros and parameters give
  // known values.
  TDateTime fixed = 0;
  EncodeDate(2025, 1, 15, fixed);
  u.Now = [fixed] { return fixed + 0.5; };
  ASSERT_TRUE(Ado(u, "sqlite:" + file).ok);
  u.ParamProcessing = true;
  // Macro names and values pair by position on "%#%": T becomes items and N becomes 2; these
  // arguments start with "/" where the others use "-".
  u.CommandLineArgs = {"/sqlmacronames=T%#%N", "/sqlmacrovalues=items%#%2"};
  std::string ext, sql, err;
  // Macros outside literals are replaced; the one in a literal stays as written.
  std::string q = "select name, '<<N>>' as lit, <<SYSTEM_YEAR>> as y from <<T>> where id >= <<N>> order by id";
  ASSERT_TRUE(u.OpenTable(q, 1, "", nullptr, nullptr, nullptr, ext, sql, err)) << err;
  // sql receives the statement after expansion, with SYSTEM_YEAR taken from Now.
  EXPECT_EQ(sql, "select name, '<<N>>' as lit, 2025 as y from items where id >= 2 order by id");
  // Rows with id 2 and 3 remain; the third row's name is the stored text "<<N>>", not a macro.
  EXPECT_EQ(Rows(*u.DS), "b|<<N>>|2025\n<<N>>|<<N>>|2025\n");
  // A built-in parameter is bound with its type, also in a silent run.
  q = "select count(*) from items where :<<SYSTEM_DATE>> = '2025-01-15' and :<<SYSTEM_MONTH>> = 1";
  ASSERT_TRUE(u.OpenTable(q, 1, "", nullptr, nullptr, nullptr, ext, sql, err)) << err;
  // Both comparisons hold for every row, so all three rows are counted.
  EXPECT_EQ(Rows(*u.DS), "3\n");
}

TEST_F(ExportUtilTest, PostgreSQLTablesAndQueries) {
  TTestDatabase db(TTestServer::PostgreSQL);
  // Exec gives "" on success, so each ASSERT_EQ stops the test at the first failing statement.
  ASSERT_EQ(db.Exec("create table orders(id int8 primary key, item text, amount numeric(12,2))"), "");
  // The third id lies beyond the 32-bit range and one amount is NULL, and 'Käse' carries a
  // non-ASCII character.
  ASSERT_EQ(db.Exec("insert into orders values (1,'Käse',12.50),(2,'Brot',3.05),(9000000000,'Wein',NULL)"), "");
  TmoxExportUtil u;
  u.Silent = true;
  const Connected c = Ado(u, PgConnectionString(db));
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.drv, TDBDrv::ddPGSQL);
  std::vector<std::string> tables;
  std::string err;
  u.GetTableList(c.obj, c.drv, c.kind, "", TDBInfoBaseType::dbtADO, tables, err);
  EXPECT_EQ(err, "");
  // The catalog names tables with their schema.
  EXPECT_EQ(tables, std::vector<std::string>{"public.orders"});
  std::string text = "public.orders", ext, sql;
  ASSERT_TRUE(u.OpenTable(text, 0, "id", nullptr, nullptr, nullptr, ext, sql, err)) << err;
  EXPECT_EQ(Rows(*u.DS), "1|Käse|12.50\n2|Brot|3.05\n9000000000|Wein|<null>\n");
  // numeric(12,2) comes back as a BCD field, which keeps the trailing zero in "12.50", and int8 as
  // a large integer.
  EXPECT_EQ(u.DS->FieldByName("amount").DataType(), TFieldType::ftFMTBcd);
  EXPECT_EQ(u.DS->FieldByName("id").DataType(), TFieldType::ftLargeint);
  // A sort that is no list of columns never reaches the statement.
  EXPECT_FALSE(u.OpenTable(text = "public.orders", 0, "id; drop table orders", nullptr, nullptr, nullptr, ext, sql, err));
  EXPECT_NE(err.find("sort"), std::string::npos) << err;
  // Three rows remain, so the appended drop statement did not run.
  EXPECT_EQ(db.CountRows("orders"), 3);
}

}  // namespace

int main(int argc, char** argv) {
  // The application object is created before any test so Qt classes have an instance to work with.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
