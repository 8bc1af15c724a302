// Connection strings: quoted values that can never add or change keys, the driver and format
// searches over the installed lists, the file connection-string builder and data-link files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ConStr.h"
#include "DBKinds.h"
#include "DriverDiscovery.h"
#include "FakeODBCManager.h"
#include "FileConStr.h"
#include "ScratchDir.h"

namespace {

using Strings = std::vector<std::string>;

// The keys of a string's pieces at its top level, upper-cased, in order.
Strings Keys(const std::string& s) {
  Strings keys;
  std::string rest = s;
  for (std::string k : {"PROVIDER", "DSN", "DRIVER", "DATA SOURCE", "EXTENDED PROPERTIES", "USER ID", "PASSWORD",
                        "UID", "PWD", "JET OLEDB:DATABASE PASSWORD", "DATABASE", "SERVER", "EVIL"})
    if (!GetConStrValue(s, k + "=").empty()) keys.push_back(k);
  return keys;
}

TEST(ConStrQuoting, HostileLoginValuesRoundTrip) {
  const Strings values = {"plain", "a;b", "x;Database=other", "x;Driver={Evil}", "}", "{", "a}b;c", "p\"w",
                          "\"quoted\"", "k=v", "it's", " edge ", "{x}", ";EVIL=1;", "a}};EVIL=2"};
  const Strings bases = {"Provider=SQLOLEDB;Data Source=srv;", "DSN=sales;", "Driver={PostgreSQL Unicode};Server=h;",
                         "Provider=MSDASQL;Extended Properties=\"DSN=sales;\"",
                         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;Jet OLEDB:System Database=s.mdw;"};
  for (const auto& base : bases)
    for (const auto& v : values) {
      const std::string s = SetConStrLogin(base, v, v, true, true);
      EXPECT_EQ(GetConStrUserID(s), v) << s;
      EXPECT_EQ(GetConStrPassword(s), v) << s;
      EXPECT_TRUE(GetConStrValue(s, "EVIL=").empty()) << s;
      // Only the login keys were added; the others read as before.
      Strings before = Keys(SetConStrLogin(base, "u", "p", true, true));
      EXPECT_EQ(Keys(s), before) << s;
      for (const char* key : {"DSN=", "Data Source=", "Server="})
        EXPECT_EQ(GetConStrValue(s, key), GetConStrValue(base, key)) << s;
      // Replacing the value again keeps one piece per key.
      const std::string again = SetConStrLogin(s, "u2", "p2", true, true);
      EXPECT_EQ(GetConStrUserID(again), "u2") << again;
      EXPECT_EQ(GetConStrPassword(again), "p2") << again;
      std::string stripped = again;
      EXPECT_EQ(StripConStrPasswords(again).find("p2"), std::string::npos) << again;
      EXPECT_TRUE(RemoveConStrKey(again.find("PWD=") != std::string::npos ? "PWD" : "PASSWORD", stripped));
      EXPECT_EQ(GetConStrPassword(stripped), "") << stripped;
    }
}

TEST(ConStrQuoting, ExactForms) {
  struct Case {
    std::string base, user, password, expected;
  };
  const Case cases[] = {
      // Plain values keep the plain form.
      {"DSN=sales", "me", "pw", "DSN=sales;UID=me;PWD=pw;"},
      {"DSN=sales", "me", "a;b}c", "DSN=sales;UID=me;PWD={a;b}}c};"},
      {"Provider=SQLOLEDB;Data Source=x", "o'neil", "p\"w;", "Provider=SQLOLEDB;Data Source=x;USER ID=\"o'neil\";PASSWORD=\"p\"\"w;\";"},
      // Inside a closing quoted part: the ODBC quoting, then the quote of the part doubled.
      {"Provider=MSDASQL;Extended Properties=\"DSN=a\"", "me", "x\"y;", "Provider=MSDASQL;Extended Properties=\"DSN=a;UID=me;PWD={x\"\"y;};\""},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb", "me", "p;w", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.mdb;Jet OLEDB:Database Password=\"p;w\";"},
      // An old value is replaced whole, braces and all.
      {"DSN=a;PWD={old;value};UID=u;", "u", "new", "DSN=a;PWD=new;UID=u;"},
  };
  for (const auto& c : cases) EXPECT_EQ(SetConStrLogin(c.base, c.user, c.password, true, true), c.expected) << c.base;
}

TEST(ConStrQuoting, Readers) {
  struct Case {
    std::string s, key, value;
  };
  const Case cases[] = {
      {"Driver={Microsoft Text Driver (*.txt; *.csv)};DefaultDir=/x;", "Driver=", "Microsoft Text Driver (*.txt; *.csv)"},
      {"Driver={Microsoft Text Driver (*.txt; *.csv)};DefaultDir=/x;", "DefaultDir=", "/x"},
      {"DSN=a;PWD={UID=evil;}}};UID=me", "UID=", "me"},
      {"DSN=a;PWD={UID=evil;}}};UID=me", "PWD=", "UID=evil;}"},
      {"DSN=a;PWD={UID=evil;}};UID=me", "UID=", ""},  // "}}" is a brace inside the value
      {"Password=\"a;\"\"b\";User ID=u", "password", "a;\"b"},
      {"Provider=X;Extended Properties=\"DSN=d;UID=in\";USER ID=out", "UID=", "in"},
      {"Provider=X; User ID = bob ;", "USER ID=", " bob "},
      {"XUID=1;UID=2", "UID=", "2"},
      {"PWD={unterminated;UID=x", "UID=", ""},
      {"=;;=x;", "UID=", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetConStrValue(c.s, c.key), c.value) << c.s << " " << c.key;
  std::string s = "DSN=a;PWD={x;UID=y};UID=z;";
  EXPECT_TRUE(RemoveConStrKey("UID", s));
  EXPECT_EQ(s, "DSN=a;PWD={x;UID=y};");
  EXPECT_TRUE(RemoveConStrKey("PWD", s));
  EXPECT_EQ(s, "DSN=a;");
}

TEST(DriverSearch, WordsAndFormats) {
  TFakeODBCManager odbc({"Firebird/InterBase(r) driver", "Interbase X", "InterbaseZ", "interbase",
                         "Microsoft Text Driver (*.txt; *.csv)"},
                        {{"Sales", "Interbase X"}}, {"Description=x", "dbq=/data/file.mdb", "DefaultDir=/data"});
  Strings list;
  EXPECT_TRUE(ListODBCDrivers("Interbase", list));
  EXPECT_EQ(list, (Strings{"Firebird/InterBase(r) driver", "Interbase X", "interbase"}));
  EXPECT_EQ(FindODBCDriver("INTERBASE"), "interbase");  // the exact name first
  EXPECT_EQ(FindODBCDriver("firebird"), "Firebird/InterBase(r) driver");
  EXPECT_EQ(FindODBCDriver("base"), "interbase");  // the word may end the name
  EXPECT_EQ(FindODBCDriver("inter"), "");
  EXPECT_FALSE(ListODBCDrivers("Oracle", list));
  EXPECT_EQ(FindODBCDriverWithWords({"text", "csv"}), "Microsoft Text Driver (*.txt; *.csv)");
  EXPECT_EQ(FindODBCDriverWithWords({"text", "xls"}), "");
  EXPECT_TRUE(IsODBCDataSource("sales"));
  EXPECT_EQ(GetADODriverName("Provider=MSDASQL;DSN=SALES;"), "Interbase X");
  EXPECT_EQ(GetODBCDataSourceFolder("Sales"), "/data/file.mdb");

  const Strings formats = {"Excel 12.0", "Excel 12.0 Xml", "Excel 14.0 Xml", "Excel 8.0", "Excelsior", "Text"};
  EXPECT_EQ(driver_search::BestISAMFormat(formats, "excel"), "Excel 8.0");
  EXPECT_EQ(driver_search::HighestVersionFormat(formats, "Excel"), "Excel 14.0 Xml");
  EXPECT_EQ(driver_search::HighestVersionFormat(formats, "TEXT"), "Text");
  EXPECT_EQ(driver_search::HighestVersionFormat({"Lotus WK1", "Lotus WK3"}, "Lotus"), "Lotus WK3");
  EXPECT_EQ(driver_search::BestISAMFormat(formats, "Word"), "");
  // The built-in table: "12.0" leads the ACE versions; ".xlsx" gets the newest Excel format.
  EXPECT_TRUE(GetACEVersions(list));
  EXPECT_EQ(list.front(), "12.0");
  EXPECT_EQ(FindACEISAMFormat("Excel"), "Excel 12.0");
  EXPECT_EQ(FindISAMFormat("dBase"), "dBase IV");
  EXPECT_TRUE(ListACEISAMFormats("Paradox", list));
  EXPECT_EQ(list, (Strings{"Paradox 7.x", "Paradox 5.x", "Paradox 4.x", "Paradox 3.x"}));
  EXPECT_EQ(GetConStrDriver("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d;Extended Properties=\"dBase IV;\""), "dBase IV");
  EXPECT_EQ(GetConStrDriver("Provider=Microsoft.Jet.OLEDB.4.0;Paradox 5.x;DATABASE=/d;"), "Paradox 5.x");
  EXPECT_EQ(GetConStrDriver("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d;Extended Properties=\"HDR=Yes;Text\""), "Text");
}

struct BuildCase {
  std::string file;
  std::string hint;
  std::string drv;
  std::string s;
  Strings candidates;
};

void CheckBuild(const BuildCase& c) {
  std::string drv = c.hint, s, password, user;
  Strings candidates;
  BuildFileConnectionString(c.file, &candidates, drv, s, password, user);
  EXPECT_EQ(drv, c.drv) << c.file << " " << c.hint;
  EXPECT_EQ(s, c.s) << c.file << " " << c.hint;
  EXPECT_EQ(candidates, c.candidates) << c.file << " " << c.hint;
  // Whatever the builder names is recognised as the file's kind (the extension's).
  if (!c.drv.empty() && c.drv.find("Firebird") == std::string::npos && c.drv.find("nterbase") == std::string::npos) {
    TDBDrv kind = KindFromDriverName(drv);
    TDBDrv by_ext = KindFromExtension(c.file.substr(c.file.rfind('.')));
    if (by_ext == TDBDrv::ddMSSQLCE) by_ext = TDBDrv::ddMSSQL;
    EXPECT_EQ(kind, by_ext) << drv;
  }
}

const std::string kJetDbf = "Provider=Microsoft.Jet.OLEDB.4.0;dBase IV;DATABASE=/d;";
const Strings kACEDbf = {"Provider=Microsoft.ACE.OLEDB.12.0;dBase IV;DATABASE=/d;",
                         "Provider=Microsoft.ACE.OLEDB.12.0;dBase III;DATABASE=/d;",
                         "Provider=Microsoft.ACE.OLEDB.12.0;dBase 5.0;DATABASE=/d;"};
const Strings kACEPdox = {"Provider=Microsoft.ACE.OLEDB.12.0;Paradox 7.x;DATABASE=/d;",
                          "Provider=Microsoft.ACE.OLEDB.12.0;Paradox 5.x;DATABASE=/d;",
                          "Provider=Microsoft.ACE.OLEDB.12.0;Paradox 4.x;DATABASE=/d;",
                          "Provider=Microsoft.ACE.OLEDB.12.0;Paradox 3.x;DATABASE=/d;"};

Strings Join(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FileConStr, EveryExtensionWithoutDrivers) {
  TFakeODBCManager none({});
  const std::string dbf_vfp1 = "Provider=VFPOLEDB.1;Data Source=/d;";
  const std::string xls_all = "Provider=MSDASQL;Driver={Microsoft Excel Driver (*.xls, *.xlsx, *.xlsm, *.xlsb)};DBQ=/d/b.xls;";
  const std::string xls_odbc = "Provider=MSDASQL;Driver={Microsoft Excel Driver (*.xls)};DriverId=790;DBQ=/d/b.xls;DefaultDir=/d;";
  const std::string xls_jet = "Provider=Microsoft.Jet.OLEDB.4.0;Excel 8.0;DATABASE=/d/b.xls;";
  auto ace_excel = [](const std::string& f) {
    Strings out;
    for (const char* fmt : {"Excel 8.0", "Excel 12.0 Xml", "Excel 12.0 Macro", "Excel 12.0"})
      out.push_back(std::string("Provider=Microsoft.ACE.OLEDB.12.0;") + fmt + ";DATABASE=" + f + ";");
    return out;
  };
  const std::string mdb_ace = "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/d/a.mdb;";
  const std::string mdb_all = "Provider=MSDASQL;Driver={Microsoft Access Driver (*.mdb, *.accdb)};DBQ=/d/a.mdb;";
  const std::string mdb_jet = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/d/a.mdb;";
  const std::string mdb_odbc = "Provider=MSDASQL;Driver={Microsoft Access Driver (*.mdb)};DBQ=/d/a.mdb;";
  const std::string html_jet = "Provider=Microsoft.Jet.OLEDB.4.0;HTML Import;DATABASE=/d/p.html;";
  const std::string txt_jet = "Provider=Microsoft.Jet.OLEDB.4.0;Text;DATABASE=/d;Extensions=asc,csv,tab,txt;";
  const BuildCase cases[] = {
      {"/d/t.dbf", "", "Microsoft dBase Driver (*.dbf)",
       "Provider=MSDASQL;Driver={Microsoft dBase Driver (*.dbf)};DriverId=277;DefaultDir=/d;",
       Join(kACEDbf, {dbf_vfp1, "Provider=VFPOLEDB;Data Source=/d/t.dbf;", kJetDbf})},
      {"/d/T.DBF", "ISAM", "dBase IV", kJetDbf, Join(kACEDbf, {dbf_vfp1, "Provider=VFPOLEDB;Data Source=/d/T.DBF;", kJetDbf})},
      {"/d/p.db", "", "Microsoft Paradox Driver (*.db )",
       "Provider=MSDASQL;Driver={Microsoft Paradox Driver (*.db )};DriverId=26;DefaultDir=/d;",
       Join(kACEPdox, {"Provider=Microsoft.Jet.OLEDB.4.0;Paradox 7.x;DATABASE=/d;"})},
      {"/d/p.db", "isam", "Paradox 7.x", "Provider=Microsoft.Jet.OLEDB.4.0;Paradox 7.x;DATABASE=/d;",
       Join(kACEPdox, {"Provider=Microsoft.Jet.OLEDB.4.0;Paradox 7.x;DATABASE=/d;"})},
      {"/d/x.csv", "", "Microsoft Text Driver (*.txt; *.csv)",
       "Provider=MSDASQL;Driver={Microsoft Text Driver (*.txt; *.csv)};DefaultDir=/d;", {txt_jet}},
      {"/d/x.txt", "ISAM", "Text", txt_jet, {txt_jet}},
      {"/d/x.asc", "ISAM", "Text", txt_jet, {txt_jet}},
      {"/d/x.tab", "ISAM", "Text", txt_jet, {txt_jet}},
      {"/d/r.xml", "", "", "", {}},
      {"/d/b.xls", "", "Microsoft Excel Driver (*.xls)", xls_odbc, Join(ace_excel("/d/b.xls"), {xls_all, xls_odbc, xls_jet})},
      {"/d/b.xls", "ISAM", "Excel 8.0", xls_jet, Join(ace_excel("/d/b.xls"), {xls_all, xls_odbc, xls_jet})},
      {"/d/v.dbc", "", "Microsoft Visual FoxPro Driver",
       "Provider=MSDASQL;Driver={Microsoft Visual FoxPro Driver};SourceType=DBC;SourceDB=/d/v.dbc;", {}},
      {"/d/a.mdb", "", "Microsoft Access Driver (*.mdb)", mdb_odbc, {mdb_ace, mdb_all, mdb_jet, mdb_odbc}},
      {"/d/a.mdb", "ISAM", "Microsoft Access", mdb_jet, {mdb_ace, mdb_all, mdb_jet, mdb_odbc}},
      {"/d/b.xlsx", "", "Excel 12.0", "Provider=Microsoft.ACE.OLEDB.12.0;Excel 12.0;DATABASE=/d/b.xlsx;",
       Join(ace_excel("/d/b.xlsx"), {"Provider=MSDASQL;Driver={Microsoft Excel Driver (*.xls, *.xlsx, *.xlsm, *.xlsb)};DBQ=/d/b.xlsx;"})},
      {"/d/b.xlsm", "", "Excel 12.0", "Provider=Microsoft.ACE.OLEDB.12.0;Excel 12.0;DATABASE=/d/b.xlsm;",
       Join(ace_excel("/d/b.xlsm"), {"Provider=MSDASQL;Driver={Microsoft Excel Driver (*.xls, *.xlsx, *.xlsm, *.xlsb)};DBQ=/d/b.xlsm;"})},
      {"/d/a.accdb", "", "Microsoft Access", "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/d/a.accdb;",
       {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/d/a.accdb;",
        "Provider=MSDASQL;Driver={Microsoft Access Driver (*.mdb, *.accdb)};DBQ=/d/a.accdb;"}},
      {"/d/p.html", "", "HTML Import", html_jet,
       {"Provider=Microsoft.ACE.OLEDB.12.0;HTML Import;DATABASE=/d/p.html;", html_jet}},
      {"/d/c.sdf", "", "SQL Server CE", "Provider=Microsoft.SQLSERVER.CE.OLEDB.3.5;Data Source=/d/c.sdf;", {}},
      {"/d/notes.doc", "keep", "keep", "", {}},
      {"/d.dir/noext", "", "", "", {}},
  };
  for (const auto& c : cases) CheckBuild(c);
}

TEST(FileConStr, InstalledDriversAndFirebirdNames) {
  TFakeODBCManager odbc({"Firebird/InterBase(r) driver", "Interbase X", "InterbaseZ", "dBase Files (*.dbf)",
                         "Unix Text Driver (*.txt)", "XML Rowsets", "Visual FoxPro Files (*.dbc)", "Paradox Files (*.db)"});
  auto fb = [](const std::string& drv, const std::string& server, const std::string& db) {
    return "Provider=MSDASQL;Driver={" + drv + "};Server=" + server + ";Database=" + db + ";";
  };
  const std::string fbd = "Firebird/InterBase(r) driver";
  const BuildCase cases[] = {
      // ".gdb" prefers an InterBase driver (the last in text order), ".fdb" a Firebird one; the
      // candidates start with the other product's list and hold no string twice.
      {"/data/x.gdb", "", "Interbase X", fb("Interbase X", "localhost", "localhost:/data/x.gdb"),
       {fb(fbd, "localhost", "localhost:/data/x.gdb"), fb("Interbase X", "localhost", "localhost:/data/x.gdb")}},
      {"/data/x.fdb", "", fbd, fb(fbd, "localhost", "localhost:/data/x.fdb"),
       {fb(fbd, "localhost", "localhost:/data/x.fdb"), fb("Interbase X", "localhost", "localhost:/data/x.fdb")}},
      {"\\\\srv\\c\\dir\\x.gdb", "", "Interbase X", fb("Interbase X", "srv", "srv:c:\\dir\\x.gdb"),
       {fb(fbd, "srv", "srv:c:\\dir\\x.gdb"), fb("Interbase X", "srv", "srv:c:\\dir\\x.gdb")}},
      // Firebird's own remote names pass through.
      {"dbhost:/var/db/x.fdb", "", fbd, fb(fbd, "dbhost", "dbhost:/var/db/x.fdb"),
       {fb(fbd, "dbhost", "dbhost:/var/db/x.fdb"), fb("Interbase X", "dbhost", "dbhost:/var/db/x.fdb")}},
      {"dbhost/3051:/var/db/x.fdb", "", fbd, fb(fbd, "dbhost", "dbhost/3051:/var/db/x.fdb"),
       {fb(fbd, "dbhost", "dbhost/3051:/var/db/x.fdb"), fb("Interbase X", "dbhost", "dbhost/3051:/var/db/x.fdb")}},
      {"/data/a:b/x.fdb", "", fbd, fb(fbd, "localhost", "localhost:/data/a:b/x.fdb"),
       {fb(fbd, "localhost", "localhost:/data/a:b/x.fdb"), fb("Interbase X", "localhost", "localhost:/data/a:b/x.fdb")}},
      {"/d/t.dbf", "", "dBase Files (*.dbf)", "Provider=MSDASQL;Driver={dBase Files (*.dbf)};DriverId=277;DefaultDir=/d;",
       Join(kACEDbf, {"Provider=MSDASQL;Driver={dBase Files (*.dbf)};DefaultDir=/d;DriverId=277;",
                      "Provider=VFPOLEDB.1;Data Source=/d;", "Provider=VFPOLEDB;Data Source=/d/t.dbf;", kJetDbf})},
      {"/d/x.txt", "", "Unix Text Driver (*.txt)", "Provider=MSDASQL;Driver={Unix Text Driver (*.txt)};DefaultDir=/d;",
       {"Provider=MSDASQL;Driver={Unix Text Driver (*.txt)};DefaultDir=/d;",
        "Provider=Microsoft.Jet.OLEDB.4.0;Text;DATABASE=/d;Extensions=asc,csv,tab,txt;"}},
      {"/d/r.xml", "", "XML Rowsets", "Provider=MSDASQL;Driver={XML Rowsets};DefaultDir=/d;",
       {"Provider=MSDASQL;Driver={XML Rowsets};DefaultDir=/d;"}},
      {"/d/v.dbc", "", "Visual FoxPro Files (*.dbc)",
       "Provider=MSDASQL;Driver={Visual FoxPro Files (*.dbc)};SourceType=DBC;SourceDB=/d/v.dbc;", {}},
  };
  for (const auto& c : cases) CheckBuild(c);
}

TEST(FileConStr, HostileNamesStayValues) {
  TFakeODBCManager none({});
  struct Case {
    std::string file, hint, key, value;
  };
  const Case cases[] = {
      {"/a;Driver={X}/t.dbf", "", "DefaultDir=", "/a;Driver={X}"},
      {"/a;Driver={X}/t.dbf", "ISAM", "DATABASE=", "/a;Driver={X}"},
      {"/q\"x;EVIL=1/b.xls", "", "DBQ=", "/q\"x;EVIL=1/b.xls"},
      {"/q\"x;EVIL=1/b.xls", "ISAM", "DATABASE=", "/q\"x;EVIL=1/b.xls"},
      {"/m=}{/a.mdb", "ISAM", "Data Source=", "/m=}{/a.mdb"},
      {"/m=}{/a.mdb", "", "DBQ=", "/m=}{/a.mdb"},
      {"/h;p/x.fdb", "", "Database=", "localhost:/h;p/x.fdb"},
  };
  for (const auto& c : cases) {
    std::string drv = c.hint, s, password, user;
    BuildFileConnectionString(c.file, nullptr, drv, s, password, user);
    EXPECT_EQ(GetConStrValue(s, c.key), c.value) << s;
    EXPECT_EQ(GetConStrValue(s, "EVIL="), "") << s;
    EXPECT_EQ(GetConStrDriver(s), drv) << s;
  }
}

// Data-link files written byte by byte: UTF-16LE with and without its mark, UTF-8.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

TEST(DataLink, FilesAndErrors) {
  ScratchDir dir;
  const std::string body = "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                           "Provider=MSDASQL;Password=pw;User ID=me;DSN=sales\r\n";
  std::map<std::string, std::string> files = {
      {"bom.udl", "\xFF\xFE" + Utf16(body)},
      {"nobom.udl", Utf16(body)},
      {"utf8.udl", "\xEF\xBB\xBF" + body},
      {"plain.udl", "\n; comment first\n[OLEDB]\n\nProvider=MSDASQL;Password=pw;User ID=me;DSN=sales"},
      {"odd.udl", "\xFF\xFE" + Utf16(body) + "x"},
      {"big-endian.udl", "\xFE\xFF" + Utf16(body)},
      {"nosection.udl", "\xFF\xFE" + Utf16("Provider=MSDASQL;DSN=x\r\n")},
      {"empty.udl", ""},
      {"nostring.udl", "\xFF\xFE" + Utf16("[oledb]\r\n; only a comment\r\n")},
      {"surrogate.udl", std::string("\xFF\xFE") + Utf16("[oledb]\r\n") + std::string("\x00\xD8", 2)},
      {"latin1.udl", "[oledb]\nProvider=X;User ID=\xE9"},
      {"huge.udl", std::string(70000, ';')},
  };
  for (const auto& [name, bytes] : files) std::ofstream(dir / name, std::ios::binary) << bytes;
  const std::string expected = "Provider=MSDASQL;Password=pw;User ID=me;DSN=sales";
  for (const char* good : {"bom.udl", "nobom.udl", "utf8.udl", "plain.udl"}) {
    EXPECT_EQ(ReadDataLinkFile(dir / good), expected) << good;
    EXPECT_EQ(ResolveDataLink("File Name=" + dir / good + ";"), expected) << good;
    EXPECT_EQ(GetConStrUserID("FILE NAME=" + dir / good), "me") << good;
    std::string drv, s, password, user;
    BuildFileConnectionString(dir / good, nullptr, drv, s, password, user);
    EXPECT_EQ(s, expected);
    EXPECT_EQ(user, "me");
    EXPECT_EQ(password, "pw");
  }
  const std::map<std::string, std::string> bad = {
      {"odd.udl", "odd number of bytes"}, {"big-endian.udl", "big-endian"}, {"nosection.udl", "[oledb]"},
      {"empty.udl", "is empty"}, {"nostring.udl", "no connection string"}, {"surrogate.udl", "surrogate"},
      {"latin1.udl", "neither UTF-16 nor UTF-8"}, {"huge.udl", "too large"}, {"missing.udl", "cannot be opened"},
      {"folder.udl", "is not a file"}};
  std::filesystem::create_directory(dir / "folder.udl");
  for (const auto& [name, why] : bad) {
    std::string error;
    EXPECT_EQ(ResolveDataLink("File Name=\"" + dir / name + "\";", &error), "") << name;
    EXPECT_NE(error.find(dir / name), std::string::npos) << error;
    EXPECT_NE(error.find(why), std::string::npos) << error;
  }
  EXPECT_EQ(ResolveDataLink("Provider=X;File Name=a.udl"), "Provider=X;File Name=a.udl");
}

// Every form a password takes in what users type is hidden, and nothing else is touched.
TEST(ConStr, RedactionHidesEveryPasswordForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // ODBC and OLE DB pieces
      {"DSN=x;PWD=abc;UID=u", "DSN=x;PWD=***;UID=u"},
      {"Driver={PostgreSQL};Server=h;Password=Geheim 12;Database=d", "Driver={PostgreSQL};Server=h;Password=***;Database=d"},
      {"DSN=x;PWD={a;b}}c};UID=u", "DSN=x;PWD=***;UID=u"},
      {"Provider=X;Password=\"a;\"\"b\";User ID=u", "Provider=X;Password=***;User ID=u"},
      {"Data Source=a.mdb;Jet OLEDB:Database Password=abc;", "Data Source=a.mdb;Jet OLEDB:Database Password=***;"},
      {"Provider=MSDASQL;Extended Properties=\"DSN=x;PWD=abc;\"", "Provider=MSDASQL;Extended Properties=\"DSN=x;PWD=***;\""},
      // libpq's blank-separated keywords
      {"host=x password=Geheim12 dbname=y", "host=x password=*** dbname=y"},
      {"password=Geheim12 host=x", "password=*** host=x"},
      {"host=x password='Ge heim\\'12' dbname=y", "host=x password=*** dbname=y"},
      // URLs with user:password@
      {"postgresql://bob:pw@db/x", "postgresql://bob:***@db/x"},
      {"mysql://root:p@ss:w0rd@127.0.0.1:3306/vx", "mysql://root:***@127.0.0.1:3306/vx"},
      {"postgresql://bob@db/x", "postgresql://bob@db/x"},
      {"postgresql://db/x?user=bob&password=pw&sslmode=require", "postgresql://db/x?user=bob&password=***&sslmode=require"},
      // JDBC
      {"jdbc:sqlserver://h:1433;databaseName=d;user=u;password=pw;encrypt=true",
       "jdbc:sqlserver://h:1433;databaseName=d;user=u;password=***;encrypt=true"},
      {"jdbc:postgresql://h/d?user=u&password=pw", "jdbc:postgresql://h/d?user=u&password=***"},
      // no password: unchanged
      {"MYPWD=abc;x", "MYPWD=abc;x"},
      {"host=x port=1234 user=pwd", "host=x port=1234 user=pwd"},
      {"/data/orders.dbf", "/data/orders.dbf"},
  };
  for (const auto& [in, shown] : cases) EXPECT_EQ(RedactConStrPasswords(in), shown) << in;
}

}  // namespace
