// Recognition of database kinds from driver names, user words, extensions, connection strings
// and aliases, with the names of the Linux drivers after the rows they must not change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ConStr.h"
#include "DBKinds.h"
#include "FakeODBCManager.h"
#include "MemDataSet.h"

namespace {

using enum TDBDrv;

// KindFromDriverName maps a driver or provider name to a kind. Near misses such as "Word" and the
// empty string must give ddNoMatter. Close pairs must stay apart: "Firebird" gives ddFB but
// "Firebird/InterBase(r) driver" gives ddIB, and "Sybase SQL Anywhere" gives ddSYBASE but
// "Adaptive Server Anywhere 9.0" gives ddSQLAnywhere. Any change to the matching has to keep all
// of these.
TEST(Kinds, FromDriverName) {
  const std::vector<std::pair<std::string, TDBDrv>> rows = {
      {"InterBase", ddIB}, {"SIBProvider", ddIB}, {"Firebird/InterBase(r) driver", ddIB},
      {"Firebird", ddFB}, {"IBM INFORMIX ODBC DRIVER", ddINFORMIX}, {"Ifxoledbc", ddINFORMIX},
      {"PostgreSQL ANSI", ddPGSQL}, {"PostgreSQL Unicode", ddPGSQL},
      {"Sybase SQL Anywhere", ddSYBASE}, {"Adaptive Server Anywhere 9.0", ddSQLAnywhere},
      {"ASAProv", ddSQLAnywhere}, {"Ingres", ddIngres}, {"MySQL ODBC 5.1 Driver", ddMYSQL},
      {"QMYSQL", ddMYSQL}, {"Oracle in OraHome92", ddORA}, {"OraOLEDB.Oracle", ddORA},
      {"MSDAORA", ddORA}, {"HTML Import", ddHTML}, {"Lotus 1-2-3", ddLotus},
      {"IBM DB2 ODBC DRIVER", ddDB2}, {"SQLite3", ddSQLite}, {"QSQLITE", ddSQLite},
      {"Teradata", ddTeradata}, {"access", ddACCESS}, {"Microsoft Access Driver (*.mdb)", ddACCESS},
      {"Microsoft Excel Driver (*.xls)", ddExcel}, {"Pervasive ODBC", ddPervasive},
      {"SQLBase", ddSQLBase}, {"SQL Server", ddMSSQL}, {"SQLOLEDB.1", ddMSSQL},
      {"SQLNCLI10", ddMSSQL}, {"Microsoft Paradox Driver (*.db )", ddPDOX}, {"Paradox 5.x", ddPDOX},
      {"Microsoft Text Driver (*.txt; *.csv)", ddTXT}, {"text", ddTXT}, {"Jet text", ddTXT},
      {"Microsoft Visual FoxPro Driver", ddVFoxPro}, {"VFPOLEDB.1", ddVFoxPro},
      {"Microsoft FoxPro VFP Driver (*.dbf)", ddFoxPro}, {"dBase", ddDBASE},
      {"Microsoft dBase Driver (*.dbf)", ddDBASE}, {"dBase IV", ddDBASE}, {"XML", ddXML},
      {"Word", ddNoMatter}, {"", ddNoMatter},
      // Linux drivers.
      {"MariaDB Unicode", ddMYSQL}, {"MariaDB", ddMYSQL}, {"FreeTDS", ddMSSQL}, {"QPSQL", ddPGSQL},
      {"QIBASE", ddFB}, {"QODBC", ddNoMatter}};
  // The text streamed after the expectation names the failing row, because the loop alone would
  // not show which entry broke.
  for (const auto& [text, kind] : rows) EXPECT_EQ(KindFromDriverName(text), kind) << text;

  // mkdtemp replaces the XXXXXX in tmpl in place and returns null on failure. The test stops
  // there, because every path below is built from tmpl.
  char tmpl[] = "/tmp/kinds-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // A path is read by its extension, and the results differ from KindFromExtension: ".xlsx" gives
  // ddACCESS here but ddExcel there, and ".dbf" stays ddNoMatter here but gives ddDBASE there.
  const std::vector<std::pair<std::string, TDBDrv>> files = {
      {"x.fdb", ddFB}, {"x.GDB", ddIB}, {"x.ib", ddIB}, {"x.mdb", ddACCESS}, {"x.xlsx", ddACCESS},
      {"x.dbc", ddVFoxPro}, {"x.sdf", ddMSSQLCE}, {"x.dbf", ddNoMatter}};
  for (const auto& [file, kind] : files) {
    const std::string path = std::string(tmpl) + "/" + file;
    // Before the file is written the same path must give ddNoMatter, which shows that the
    // extension counts only for a file that exists.
    EXPECT_EQ(KindFromDriverName(path), ddNoMatter) << "missing " << file;
    // The temporary ofstream is flushed and closed at the end of the statement, so the file exists
    // when the next line checks it.
    std::ofstream(path) << "x";
    EXPECT_EQ(KindFromDriverName(path), kind) << file;
  }
  // Deletes the directory together with every file the loop created.
  std::filesystem::remove_all(tmpl);
}

// KindFromName reads words a user types. It ignores case and surrounding blanks (" oracle ") and
// returns ddUnknown, not ddNoMatter, when nothing matches. The word "csv" gives ddCSV, while the
// extension ".CSV" gives ddTXT.
TEST(Kinds, FromNameAndExtension) {
  const std::vector<std::pair<std::string, TDBDrv>> words = {
      {"lotus", ddLotus}, {"Oracle", ddORA}, {"sybase", ddSYBASE}, {"db2", ddDB2}, {"MySQL", ddMYSQL},
      {"MSSQL", ddMSSQL}, {"SQL Server", ddMSSQL}, {"sql-server", ddMSSQL}, {"postgres", ddPGSQL},
      {"PostgreSQL", ddPGSQL}, {"ingres", ddIngres}, {"DBISAM", ddDBISAM}, {"Absolute DB", ddAbsDB},
      {"absolutedatabase", ddAbsDB}, {"informix", ddINFORMIX}, {"sqlbase", ddSQLBase}, {"sqlite", ddSQLite},
      {"teradata", ddTeradata}, {"pervasive", ddPervasive}, {"SQL Anywhere", ddSQLAnywhere},
      {"Adaptive Server Anywhere", ddSQLAnywhere}, {"intrbase", ddIB}, {"InterBase", ddIB},
      {"firebird", ddFB}, {"db", ddPDOX}, {"Paradox", ddPDOX}, {"dbf", ddDBASE}, {"dBase", ddDBASE},
      {"FoxPro", ddFoxPro}, {"jet", ddACCESS}, {"mdb", ddACCESS}, {"accdb", ddACCESS},
      {"Access", ddACCESS}, {"MSAccess", ddACCESS}, {"Microsoft Access", ddACCESS},
      {"Microsoft Access Jet", ddACCESS}, {"txt", ddTXT}, {"Text", ddTXT}, {"htm", ddHTML},
      {"HTML", ddHTML}, {"csv", ddCSV}, {"xls", ddExcel}, {"Excel", ddExcel}, {"xml", ddXML},
      {"rtf", ddRTF}, {"SQL", ddSQL}, {"insert", ddSQL}, {"BDE", ddSQL}, {"Local SQL", ddSQL},
      {"BDE Local SQL", ddSQL}, {" oracle ", ddORA}, {"Word", ddUnknown}, {"", ddUnknown}};
  for (const auto& [text, kind] : words) EXPECT_EQ(KindFromName(text), kind) << text;
  // KindFromExtension takes the extension with its dot and ignores case (".GDB", ".CSV"). An
  // unknown or empty extension gives ddNoMatter.
  const std::vector<std::pair<std::string, TDBDrv>> exts = {
      {".ib", ddIB}, {".GDB", ddIB}, {".fdb", ddFB}, {".dbf", ddDBASE}, {".db", ddPDOX},
      {".txt", ddTXT}, {".CSV", ddTXT}, {".tab", ddTXT}, {".asc", ddTXT}, {".xml", ddXML},
      {".htm", ddHTML}, {".html", ddHTML}, {".mdb", ddACCESS}, {".accdb", ddACCESS},
      {".dbc", ddVFoxPro}, {".xls", ddExcel}, {".xlsx", ddExcel}, {".xlsb", ddExcel},
      {".xlsm", ddExcel}, {".sdf", ddMSSQLCE}, {".doc", ddNoMatter}, {"", ddNoMatter}};
  for (const auto& [ext, kind] : exts) EXPECT_EQ(KindFromExtension(ext), kind) << ext;
}

TEST(Kinds, OfConnectionsAndAliases) {
  // The braced Driver value decides the kind, even though the provider is the generic MSDASQL.
  EXPECT_EQ(KindOfADOConnection(nullptr, "Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=x;"), ddPGSQL);
  EXPECT_EQ(KindOfADOConnection(nullptr, "Provider=SQLOLEDB.1;Data Source=x;"), ddMSSQL);
  // A bare name with no key=value pairs is still recognized, as a driver name.
  EXPECT_EQ(KindOfADOConnection(nullptr, "Firebird"), ddFB);
  {
    // The fake manager lists one installed driver and binds the DSN "sales" to it while this block
    // runs. The DSN is therefore resolved to "MariaDB Unicode", which maps to ddMYSQL.
    TFakeODBCManager odbc({"MariaDB Unicode"}, {{"sales", "MariaDB Unicode"}});
    EXPECT_EQ(KindOfADOConnection(nullptr, "DSN=sales;UID=me;"), ddMYSQL);
    // The DSN "other" is not registered in the fake manager and the string argument is empty, so
    // only the facts are left to decide.
    TConnectionFacts facts{"DSN=other;", "PostgreSQL", "MSDASQL"};
    EXPECT_EQ(KindOfADOConnection(&facts, ""), ddPGSQL);  // from the DBMS name
  }

  // Alias resolver passed to KindOfBDEAlias. It returns the driver name of a known alias, or
  // nullopt for any other name.
  auto aliases = [](std::string_view name) -> std::optional<std::string> {
    if (name == "std") return "STANDARD";
    if (name == "ora") return "ORACLE";
    if (name == "fb") return "FIREBIRD";
    if (name == "odbc") return "PostgreSQL Unicode";
    return std::nullopt;
  };
  // In the "alias|.ext" form with the STANDARD driver, the extension picks the kind. ".txt" gives
  // ddASCII here, not the ddTXT that KindFromExtension returns.
  EXPECT_EQ(KindOfBDEAlias("std|.txt", aliases), ddASCII);
  EXPECT_EQ(KindOfBDEAlias("std|.dbf", aliases), ddDBASE);
  // A path that is not an alias also takes its kind from the extension after the '|'.
  EXPECT_EQ(KindOfBDEAlias("/data/tables|.db", aliases), ddPDOX);
  // Called without a resolver, so the path and extension alone decide.
  EXPECT_EQ(KindOfBDEAlias("/data/tables|.csv"), ddASCII);
  // The driver of an alias decides, with or without an extension.
  EXPECT_EQ(KindOfBDEAlias("ora", aliases), ddORA);
  // With an SQL driver behind the alias, the ".dbf" extension is ignored and the result is ddORA.
  EXPECT_EQ(KindOfBDEAlias("ora|.dbf", aliases), ddORA);
  EXPECT_EQ(KindOfBDEAlias("fb", aliases), ddFB);
  EXPECT_EQ(KindOfBDEAlias("odbc", aliases), ddPGSQL);
  // A STANDARD alias with no extension has nothing to decide from, so the result is ddNoMatter.
  EXPECT_EQ(KindOfBDEAlias("std", aliases), ddNoMatter);
}

// Its only change from TMemDataSet is the access layer name "ADO", which is what moves
// RecordSourceBaseType from dbtUnknown to dbtADO.
class AdoSource : public TMemDataSet {
 public:
  std::string_view AccessLayerName() const override { return "ADO"; }
};

TEST(Kinds, RecordSourceBaseType) {
  TMemDataSet own;
  EXPECT_EQ(RecordSourceBaseType(own), TDBInfoBaseType::dbtUnknown);
  AdoSource ado;
  EXPECT_EQ(RecordSourceBaseType(ado), TDBInfoBaseType::dbtADO);
}

// Keys are passed with their '=' and matched without regard to case. A key is also found inside a
// quoted Extended Properties value, and a missing key gives "".
TEST(ConStr, ValuesKeysAndLogin) {
  EXPECT_EQ(GetConStrValue("Provider=X;User ID=bob", "USER ID="), "bob");
  EXPECT_EQ(GetConStrValue("Provider=X;User ID=bob;Password=pw;", "user id="), "bob");
  EXPECT_EQ(GetConStrValue("Extended Properties=\"DSN=a;UID=u\"", "UID="), "u");
  EXPECT_EQ(GetConStrValue("Provider=X;", "USER ID="), "");
  // The user and password getters accept both the ODBC spellings (UID, PWD) and the OLE DB
  // spellings (User ID, Password).
  EXPECT_EQ(GetConStrUserID("DSN=a;UID=me;PWD=x"), "me");
  EXPECT_EQ(GetConStrPassword("DSN=a;UID=me;PWD=x"), "x");
  EXPECT_EQ(GetConStrPassword("Provider=X;Password=secret;User ID=u"), "secret");

  // RemoveConStrKey ignores case, drops the pair together with its ';', and reports whether
  // anything was removed.
  std::string s = "Provider=X;Password=p;User ID=u;";
  EXPECT_TRUE(RemoveConStrKey("password", s));
  EXPECT_EQ(s, "Provider=X;User ID=u;");
  EXPECT_FALSE(RemoveConStrKey("PWD", s));
  // A pair inside a quoted value is removed too, leaving the empty quotes behind.
  std::string inner = "Extended Properties=\"PWD=x\";";
  EXPECT_TRUE(RemoveConStrKey("PWD", inner));
  EXPECT_EQ(inner, "Extended Properties=\"\";");
  // The key must start a pair: "XPWD" does not match PWD.
  std::string not_start = "XPWD=1;";
  EXPECT_FALSE(RemoveConStrKey("PWD", not_start));

  // SetConStrLogin adds the missing ';'. OLE DB providers get USER ID and PASSWORD, while DSN
  // strings get UID and PWD.
  EXPECT_EQ(SetConStrLogin("Provider=SQLOLEDB;Data Source=x", "me", "pw", true, true),
            "Provider=SQLOLEDB;Data Source=x;USER ID=me;PASSWORD=pw;");
  EXPECT_EQ(SetConStrLogin("DSN=sales", "me", "pw", true, true), "DSN=sales;UID=me;PWD=pw;");
  // With the fourth argument false and an empty password, only the user is written, and it
  // replaces the existing UID=old.
  EXPECT_EQ(SetConStrLogin("DSN=sales;UID=old;", "new", "", false, true), "DSN=sales;UID=new;");
  // For this Jet provider only the database password is written; no user is added.
  EXPECT_EQ(SetConStrLogin("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb", "me", "pw", true, true),
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;Jet OLEDB:Database Password=pw;");
  // For MSDASQL the login goes inside the quoted Extended Properties value.
  EXPECT_EQ(SetConStrLogin("Provider=MSDASQL;Extended Properties=\"DSN=a\"", "me", "", false, true),
            "Provider=MSDASQL;Extended Properties=\"DSN=a;UID=me;\"");
  // An empty connection string stays empty, and no login is added.
  EXPECT_EQ(SetConStrLogin("", "me", "pw", true, true), "");

  // All three password spellings are dropped, while the DSN and the user are kept.
  EXPECT_EQ(StripConStrPasswords("DSN=a;UID=u;PWD=x;Password=y;Jet OLEDB:Database Password=z;"), "DSN=a;UID=u;");

  // The braced Driver value comes back without its braces. Each DriverId and each Jet or ACE
  // provider gives a fixed driver name, which the kind lookups above recognize.
  EXPECT_EQ(GetConStrDriver("Provider=MSDASQL;Driver={MariaDB Unicode};Server=x;"), "MariaDB Unicode");
  EXPECT_EQ(GetConStrDriver("DriverId=277;DefaultDir=/x;"), "Microsoft dBase Driver (*.dbf)");
  EXPECT_EQ(GetConStrDriver("DriverId=26;"), "Microsoft Paradox Driver (*.db )");
  EXPECT_EQ(GetConStrDriver("DriverId=790;"), "Microsoft Excel Driver (*.xls)");
  EXPECT_EQ(GetConStrDriver("DriverId=281;"), "Microsoft Access Driver (*.mdb)");
  EXPECT_EQ(GetConStrDriver("DriverId=27;"), "text");
  EXPECT_EQ(GetConStrDriver("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;"), "Microsoft Access");
  EXPECT_EQ(GetConStrDriver("Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Engine Type='96';"), "text");
  EXPECT_EQ(GetConStrDriver("Provider=Microsoft.ACE.OLEDB.12.0;Data Source=a.accdb;"), "Microsoft Access");
  EXPECT_EQ(GetConStrDriver("Provider=OraOLEDB.Oracle;"), "Oracle");
}

}  // namespace
