// Opening databases by name on the real servers: the name forms, reuse of an open connection,
// the prompt loop through scripted callbacks, a second user, the error messages, the BDE's
// aliases and the login data a connection string already carries. ODBC data sources live in a
// private odbc.ini.
#include <gtest/gtest.h>

#include <QProcess>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "AliasRegistry.h"
#include "ConStr.h"
#include "ExportUtil.h"
#include "OpenDatabase.h"
#include "ScratchDir.h"
#include "SqlConnection.h"
#include "TestDatabases.h"
#include "StrUtil.h"
#include "UnixODBC.h"

namespace {

std::map<std::string, std::string> ServerWords(const char* variable) {
  const char* text = std::getenv(variable);
  if (!text || !*text) throw std::runtime_error(std::string(variable) + " is not set: start the test servers");
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;)
    if (const auto eq = w.find('='); eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
  return out;
}

void Sql(const std::string& file, const std::string& sql) {
  QProcess p;
  p.start("sqlite3", {QString::fromStdString(file), QString::fromStdString(sql)});
  ASSERT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
}

// The test's own ODBC definitions and alias file; a MariaDB user with a password.
class Opening : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    try {
      const auto pg = ServerWords("VX_TEST_PG");
      const auto my = ServerWords("VX_TEST_MARIADB");
      user_ = "vx_bob_" + std::to_string(::getpid());
      mariadb_ = std::make_unique<TTestDatabase>(TTestServer::MariaDB);
      const std::string err = mariadb_->Exec("create user '" + user_ + "'@'localhost' identified by 'Right-1'");
      if (!err.empty()) throw std::runtime_error(err);
      mariadb_->Exec("grant all on *.* to '" + user_ + "'@'localhost'");
      lite_ = *dir_ / "lite.db";
      std::ofstream(*dir_ / "odbcinst.ini") << "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n\n"
                                             << "[SQLite3]\nDriver=libsqlite3odbc.so\n\n"
                                             << "[MariaDB Unicode]\nDriver=libmaodbc.so\n";
      std::ofstream(*dir_ / "odbc.ini") << "[vx_pg]\nDriver=PostgreSQL Unicode\nServername=" << pg.at("host")
                                        << "\nPort=" << pg.at("port") << "\nUsername=" << pg.at("user")
                                        << "\nDatabase=" << pg.at("dbname") << "\n\n"
                                        << "[vx_maria]\nDriver=MariaDB Unicode\nSocket=" << my.at("socket")
                                        << "\nDatabase=" << my.at("dbname") << "\n\n"
                                        << "[vx_lite]\nDriver=SQLite3\nDatabase=" << lite_ << "\n";
      ::setenv("ODBCSYSINI", dir_->path().c_str(), 1);
      ::setenv("ODBCINI", (*dir_ / "odbc.ini").c_str(), 1);
      UseUnixODBC();
      std::filesystem::create_directories(*dir_ / "tables");
      std::ofstream(*dir_ / "aliases.ini") << "[Sales]\nTYPE=STANDARD\nPATH=" << (*dir_ / "tables")
                                           << "\nPASSWORD=never-read\n\n[LiteDSN]\nTYPE=ODBC\nODBC DSN=vx_lite\n";
      TBDESession::Instance().SetAliasFile(*dir_ / "aliases.ini");
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    if (mariadb_) mariadb_->Exec("drop user if exists '" + user_ + "'@'localhost'");
    mariadb_.reset();
    delete dir_;
  }
  void SetUp() override { ASSERT_EQ(setup_error_, ""); }

  static ScratchDir* dir_;
  static std::string setup_error_, user_, lite_;
  static std::unique_ptr<TTestDatabase> mariadb_;
};
ScratchDir* Opening::dir_ = nullptr;
std::string Opening::setup_error_, Opening::user_, Opening::lite_;
std::unique_ptr<TTestDatabase> Opening::mariadb_;

// A scripted login prompt: answers in turn, then cancels; records what it was shown.
struct ScriptedLogin {
  std::vector<std::pair<std::string, std::string>> answers;
  std::vector<std::string> errors_shown;
  bool save = false;
  TGetConnectionParamsEvent Event() {
    return [this](void*, TDBConnection*, TDBInfoBaseType, const std::string&, const std::string& err, bool,
                  std::string& user, std::string& password, bool& save_pw, bool& cancelled) {
      errors_shown.push_back(err);
      if (errors_shown.size() > answers.size()) {
        cancelled = true;
        return;
      }
      user = answers[errors_shown.size() - 1].first;
      password = answers[errors_shown.size() - 1].second;
      save_pw = save;
    };
  }
};

TEST_F(Opening, NameFormsOfTheADOLayer) {
  Sql(lite_, "create table if not exists t(a int); insert into t values (1);");
  struct Case {
    std::string name, ext;
    TDBInfoNameType kind;
    std::string drv;  // the entry's driver
  };
  const std::vector<Case> cases = {
      {"<constr>Driver={SQLite3};Database=" + lite_ + ";", "", TDBInfoNameType::dntConString, "SQLite3"},
      {"<CONNECTIONSTRING>Driver={SQLite3};Database=" + lite_ + ";", "", TDBInfoNameType::dntConString, "SQLite3"},
      {"vx_lite", "", TDBInfoNameType::dntAlias, "SQLite3"},
      {"<DSN>vx_pg", "", TDBInfoNameType::dntAlias, "PostgreSQL Unicode"},
      {"sqlite:" + lite_, "", TDBInfoNameType::dntAlias, ""},
  };
  for (const Case& c : cases) {
    TmoxDBInfoList list;
    TConnectionOwner owner;
    TOpenADOArgs a;
    a.DBName = c.name;
    a.ext = c.ext;
    a.DBList = &list;
    a.ParentForm = &owner;
    ASSERT_TRUE(OpenADODatabase(a)) << c.name;
    ASSERT_TRUE(a.DBObj && a.DBObj->Connected()) << c.name;
    EXPECT_EQ(a.DBKind, c.kind) << c.name;
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).NameType, c.kind) << c.name;
    if (!c.drv.empty()) {
      EXPECT_EQ(list.Items(0).Drv, c.drv) << c.name;
    }
    EXPECT_EQ(list.Items(0).Ref, a.DBObj);
    if (c.kind == TDBInfoNameType::dntConString) {
      EXPECT_EQ(a.ConnectionString, c.name.substr(c.name.find('>') + 1));
    }
  }
}

TEST_F(Opening, TableFilesNameTheirFolderAndTextTablesOpenThroughTheLocalProvider) {
  std::ofstream(*dir_ / "tables/t.csv") << "a,b\n1,\"x, y\"\n";
  for (const std::string hint : {"", ".csv", ".txt"}) {
    TmoxDBInfoList list;
    TConnectionOwner owner;
    TOpenADOArgs a;
    a.DBName = *dir_ / "tables/t.csv";
    a.ext = hint;
    a.DBList = &list;
    a.ParentForm = &owner;
    std::string asked;
    a.OnGetADOConnectionString = [&](void*, const std::string&, std::string& cs, bool& cancelled) {
      asked = cs;
      cancelled = true;
    };
    // The text driver's string opens the folder without asking; the file is a table of it.
    ASSERT_TRUE(OpenADODatabase(a)) << hint;
    EXPECT_EQ(asked, "");
    EXPECT_EQ(a.DBKind, TDBInfoNameType::dntFolder);
    ASSERT_NE(a.DBObj, nullptr);
    EXPECT_EQ(a.DBObj->Folder(), *dir_ / "tables");
    const std::string& cs = a.DBObj->ConnectionString;
    EXPECT_NE(cs.find("Driver={Microsoft Text Driver (*.txt; *.csv)};DefaultDir=" + *dir_ / "tables"), std::string::npos)
        << cs;
    EXPECT_EQ(cs.find("Extensions=asc,csv,tab,txt;") != std::string::npos, !hint.empty()) << hint << ": " << cs;
    auto t = a.DBObj->OpenTable("t.csv", TCursorKind::ForwardOnly);
    t->First();
    EXPECT_EQ(t->FieldByName("b").AsString(), "x, y");
    EXPECT_EQ(list.Count(), 1);
  }
}

TEST_F(Opening, XmlFolderWithoutDriverIsAcceptedWithoutConnection) {
  TmoxDBInfoList list;
  TConnectionOwner owner;
  TOpenADOArgs a;
  a.DBName = *dir_ / "tables";
  a.ext = ".xml";
  a.DBList = &list;
  a.ParentForm = &owner;
  ASSERT_TRUE(OpenADODatabase(a));
  EXPECT_EQ(a.DBObj, nullptr);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0).Drv, "XML");
  EXPECT_EQ(list.Items(0).DBDrv, TDBDrv::ddXML);
  EXPECT_EQ(list.Items(0).Ref, nullptr);
  EXPECT_TRUE(owner.Connections().empty());
}

TEST_F(Opening, ErrorMessages) {
  std::ofstream(*dir_ / "data.foo") << "x";
  {
    TOpenADOArgs a;
    a.DBName = "<FILE>" + *dir_ / "data.foo";
    TConnectionOwner owner;
    a.ParentForm = &owner;
    try {
      OpenADODatabase(a);
      ADD_FAILURE() << "no error";
    } catch (const EConnectError& e) {
      EXPECT_STREQ(e.what(), "ConErr-00001: Format not found.");
    }
    EXPECT_TRUE(owner.Connections().empty()) << "the connection made is freed";
  }
  {
    TOpenBDEArgs a;
    a.DBName = *dir_ / "no-such-folder";
    try {
      OpenBDEDatabase(a);
      ADD_FAILURE() << "no error";
    } catch (const EConnectError& e) {
      EXPECT_EQ(std::string(e.what()), "ConErr-00002: Unknown database:\r\n" + *dir_ / "no-such-folder");
    }
  }
}

TEST_F(Opening, ReuseOfAnOpenConnection) {
  TmoxExportUtil u;
  int prompts = 0;
  u.LoginDialog = [&](auto&&...) {
    ++prompts;
    return false;
  };
  TDBInfoNameType kind = TDBInfoNameType::dntUnknown;
  TDBDrv drv = TDBDrv::ddNoMatter;
  std::string cs, err;
  int index = -1;
  TDBConnection* obj = nullptr;
  ASSERT_TRUE(u.ADOConnect(nullptr, "vx_pg", "", "", "", true, kind, drv, cs, index, obj, err)) << err;
  TDBConnection* first = obj;
  const int count = u.DBInfoList.Count();
  kind = TDBInfoNameType::dntUnknown;
  drv = TDBDrv::ddNoMatter;
  index = -1;
  obj = nullptr;
  ASSERT_TRUE(u.ADOConnect(nullptr, "vx_pg", "", "", "", true, kind, drv, cs, index, obj, err)) << err;
  EXPECT_EQ(obj, first);
  EXPECT_EQ(u.DBInfoList.Count(), count);
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(u.Connections().Connections().size(), 1u);
}

TEST_F(Opening, PromptLoopWrongThenRightThenCancel) {
  for (const std::string name : {"vx_maria"}) {
    TmoxDBInfoList list;
    TConnectionOwner owner;
    ScriptedLogin login;
    login.answers = {{user_, "Wrong-2"}, {user_, "Right-1"}};
    TOpenADOArgs a;
    a.DBName = name;
    a.UserName = user_;
    a.DBList = &list;
    a.ParentForm = &owner;
    a.OnGetConnectionParams = login.Event();
    ASSERT_TRUE(OpenADODatabase(a)) << (login.errors_shown.empty() ? "" : login.errors_shown.back());
    ASSERT_EQ(login.errors_shown.size(), 2u);
    EXPECT_NE(login.errors_shown[0], "");
    EXPECT_NE(login.errors_shown[1], "");
    for (const std::string& e : login.errors_shown) EXPECT_EQ(e.find("Wrong-2"), std::string::npos) << e;
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).UserID(), user_);
    EXPECT_EQ(list.Items(0).TempPassword, "Right-1");
    EXPECT_EQ(list.Items(0).Password(), "") << "not saved without the box";
    EXPECT_EQ(list.Items(0).ConString().find("Right-1"), std::string::npos) << list.Items(0).ConString();

    // Cancel: nothing recorded, nothing left open.
    TmoxDBInfoList list2;
    TConnectionOwner owner2;
    ScriptedLogin none;
    TOpenADOArgs b;
    b.DBName = name;
    b.UserName = user_;
    b.DBList = &list2;
    b.ParentForm = &owner2;
    b.OnGetConnectionParams = none.Event();
    EXPECT_FALSE(OpenADODatabase(b));
    EXPECT_EQ(b.DBObj, nullptr);
    EXPECT_EQ(list2.Count(), 0);
    EXPECT_TRUE(owner2.Connections().empty());
  }
}

TEST_F(Opening, SilentUtilityFailsWithTheDriversMessage) {
  TmoxExportUtil u;
  u.Silent = true;
  bool asked = false;
  u.LoginDialog = [&](auto&&...) { return asked = true; };
  TDBInfoNameType kind = TDBInfoNameType::dntUnknown;
  TDBDrv drv = TDBDrv::ddNoMatter;
  std::string cs, err;
  int index = -1;
  TDBConnection* obj = nullptr;
  EXPECT_FALSE(u.ADOConnect(nullptr, "vx_maria", user_, "Wrong-3", "", true, kind, drv, cs, index, obj, err));
  EXPECT_FALSE(asked);
  EXPECT_NE(err, "");
  EXPECT_EQ(err.find("Wrong-3"), std::string::npos) << err;
}

TEST_F(Opening, ADifferentUserGetsAnEntryOfItsOwn) {
  TmoxDBInfoList list;
  TConnectionOwner owner;
  TOpenADOArgs a;
  a.DBName = "vx_maria";
  a.UserName = user_;
  a.Password = "Right-1";
  a.DBList = &list;
  a.ParentForm = &owner;
  ASSERT_TRUE(OpenADODatabase(a));
  ASSERT_EQ(list.Count(), 1);
  // Log in again as root (the socket's own user) with NeedRelog: a new entry, the old one stays.
  ScriptedLogin login;
  login.answers = {{"root", ""}};
  TOpenADOArgs b;
  b.DBName = "vx_maria";
  b.DBList = &list;
  b.ParentForm = &owner;
  b.NeedRelog = true;
  b.dbIndex = 0;
  b.OnGetConnectionParams = login.Event();
  // The entry's open connection is reused unless it is closed first.
  static_cast<TDBConnection*>(list.Items(0).Ref)->Close();
  ASSERT_TRUE(OpenADODatabase(b)) << (login.errors_shown.empty() ? "" : login.errors_shown.back());
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0).UserID(), user_);
  EXPECT_EQ(list.Items(1).UserID(), "root");
  EXPECT_EQ(b.dbIndex, 1);
}

TEST_F(Opening, LoginDataAlreadyInTheStringAreReadByKey) {
  // A password "1" is not found in "Port=1234": it is put in as a key of its own.
  TmoxDBInfoList list;
  TConnectionOwner owner;
  TOpenADOArgs a;
  a.DBName = "<constr>Driver={SQLite3};Database=" + lite_ + ";Port=1234;";
  a.Password = "1";
  a.UserName = "u";
  a.DBList = &list;
  a.ParentForm = &owner;
  ASSERT_TRUE(OpenADODatabase(a));
  EXPECT_EQ(GetConStrPassword(a.DBObj->ConnectionString), "1") << RedactConStrPasswords(a.DBObj->ConnectionString);
  EXPECT_EQ(GetConStrUserID(a.DBObj->ConnectionString), "u");
  EXPECT_EQ(GetConStrPassword(list.Items(0).ConString()), "") << "recorded without the password";
  // Already there under its key: not put in twice.
  TOpenADOArgs b;
  b.DBName = "<constr>Driver={SQLite3};Database=" + lite_ + ";PWD=1;UID=u";
  b.Password = "1";
  b.UserName = "u";
  b.ParentForm = &owner;
  ASSERT_TRUE(OpenADODatabase(b));
  const std::string up = AsciiUpperCase(b.DBObj->ConnectionString);
  EXPECT_EQ(up.find("PWD="), up.rfind("PWD=")) << up;
}

TEST_F(Opening, BDEAliasesFoldersAndTemporaryAliases) {
  TmoxExportUtil u;
  u.Silent = true;
  TDBInfoNameType kind = TDBInfoNameType::dntUnknown;
  TDBDrv drv = TDBDrv::ddNoMatter;
  std::string bde, err;
  int index = -1;
  TDBConnection* obj = nullptr;
  // A standard alias of the file: a folder of tables; its PASSWORD key is never read.
  ASSERT_TRUE(u.BDEConnect(nullptr, "Sales", "", "", "", true, kind, drv, bde, index, obj, err)) << err;
  EXPECT_EQ(kind, TDBInfoNameType::dntAlias);
  EXPECT_EQ(obj->Folder(), *dir_ / "tables");
  EXPECT_EQ(TBDESession::Instance().FindAlias("Sales")->Param("PASSWORD"), "");
  // An ODBC alias.
  kind = TDBInfoNameType::dntUnknown;
  drv = TDBDrv::ddUnknown;
  index = -1;
  obj = nullptr;
  ASSERT_TRUE(u.BDEConnect(nullptr, "<ALIAS>LiteDSN", "", "", "", true, kind, drv, bde, index, obj, err)) << err;
  EXPECT_TRUE(obj->Connected());
  // A Firebird file gets a temporary alias with SYSDBA as its user, reused the second time.
  TTestDatabase fb(TTestServer::Firebird);
  const std::string fdb = fb.Db().databaseName().toStdString();
  std::string alias1, alias2;
  for (std::string* alias : {&alias1, &alias2}) {
    kind = TDBInfoNameType::dntUnknown;
    drv = TDBDrv::ddNoMatter;
    index = -1;
    obj = nullptr;
    ASSERT_TRUE(u.BDEConnect(nullptr, fdb, "", "", "", true, kind, drv, *alias, index, obj, err)) << err;
    EXPECT_EQ(kind, TDBInfoNameType::dntFile);
  }
  EXPECT_TRUE(alias1.starts_with("InterBaseDatabase")) << alias1;
  EXPECT_EQ(alias1, alias2);
  EXPECT_EQ(TBDESession::Instance().FindAlias(alias1)->Param("USERNAME"), "SYSDBA");
  EXPECT_EQ(u.TempAliases, std::vector<std::string>{alias1});
  u.CloseSession();
  EXPECT_FALSE(TBDESession::Instance().IsAlias(alias1)) << "temporary aliases end with the session";
}

TEST_F(Opening, FirebirdThroughTheInterBaseLayer) {
  TTestDatabase fb(TTestServer::Firebird);
  ASSERT_EQ(fb.Exec("create table items (id bigint, price numeric(12,3), label varchar(20))"), "");
  ASSERT_EQ(fb.Exec("insert into items values (9000000000, 12.345, 'Säge')"), "");
  const std::string fdb = fb.Db().databaseName().toStdString();
  TmoxExportUtil u;
  u.Silent = true;
  TDBInfoNameType kind = TDBInfoNameType::dntUnknown;
  TDBDrv drv = TDBDrv::ddNoMatter;
  std::string err;
  int index = -1;
  TDBConnection* obj = nullptr;
  ASSERT_TRUE(u.IBConnect(nullptr, fdb, "SYSDBA", "", "", true, kind, drv, index, obj, err)) << err;
  EXPECT_EQ(kind, TDBInfoNameType::dntFile);
  EXPECT_EQ(u.CurrentDBInfo->Drv, "Interbase");
  std::vector<std::string> tables;
  u.GetTableList(obj, drv, kind, fdb, TDBInfoBaseType::dbtIB, tables, err);
  EXPECT_EQ(err, "");
  EXPECT_NE(std::find(tables.begin(), tables.end(), "ITEMS"), tables.end());
  std::string t = "ITEMS", ext, sql;
  ASSERT_TRUE(u.OpenTable(t, 0, "", nullptr, nullptr, nullptr, ext, sql, err)) << err;
  EXPECT_EQ(u.DS->FieldByName("ID").AsString(), "9000000000");
  EXPECT_EQ(u.DS->FieldByName("PRICE").AsString(), "12.345");
  EXPECT_EQ(u.DS->FieldByName("LABEL").AsString(), "Säge");
}

}  // namespace
