// ODBC discovery against the machine's unixODBC with private ini files: the lists equal what
// odbcinst reports, a user definition hides the system's, and data sources made for the test
// servers open and answer through Qt's ODBC driver.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "ConStr.h"
#include "QtCatalogQuery.h"
#include "TableNames.h"
#include "DriverDiscovery.h"
#include "ScratchDir.h"
#include "TestDatabases.h"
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

// The bracketed section names odbcinst prints, in its order.
std::vector<std::string> OdbcinstList(const char* what) {
  std::vector<std::string> names;
  FILE* p = ::popen((std::string("odbcinst -q ") + what + " 2>&1").c_str(), "r");
  if (!p) return {"<odbcinst did not start>"};
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') names.push_back(s.substr(1, s.size() - 2));
    else names.push_back("<unexpected: " + s + ">");
  }
  if (::pclose(p) != 0) names.push_back("<odbcinst failed>");
  return names;
}

// Private driver and data source definitions for the whole run, and unixODBC behind the catalog.
class OdbcFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    try {
      WriteFiles();
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    }
  }
  // A missing server fails every test of the suite, naming what is missing.
  void SetUp() override { ASSERT_EQ(setup_error_, ""); }
  static void WriteFiles() {
    const auto pg = ServerWords("VX_TEST_PG");
    std::ofstream(*dir_ / "odbcinst.ini")
        << "[PostgreSQL Unicode]\nDescription=PostgreSQL\nDriver=psqlodbcw.so\n\n"
        << "[SQLite3]\nDescription=SQLite3\nDriver=libsqlite3odbc.so\n\n"
        << "[MariaDB Unicode]\nDriver=libmaodbc.so\n";
    std::ofstream(*dir_ / "odbc.ini")
        << "[pg_system]\nDriver=PostgreSQL Unicode\nServername=" << pg.at("host") << "\nPort=" << pg.at("port")
        << "\nUsername=" << pg.at("user") << "\nDatabase=" << pg.at("dbname") << "\n\n"
        << "[shared]\nDriver=SQLite3\nDatabase=" << (*dir_ / "system.db") << "\nDBQ=/system/folder\n";
    std::ofstream(*dir_ / "user.ini")
        << "[lite_user]\nDriver=SQLite3\nDatabase=" << (*dir_ / "user.db") << "\n\n"
        << "[shared]\nDriver=SQLite3\nDatabase=" << (*dir_ / "user.db") << "\nDefaultDir=/user/folder\n";
    ::setenv("ODBCSYSINI", dir_->path().c_str(), 1);
    ::setenv("ODBCINI", (*dir_ / "user.ini").c_str(), 1);
    UseUnixODBC();
  }
  static std::string setup_error_;
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static ScratchDir* dir_;
};
ScratchDir* OdbcFiles::dir_ = nullptr;
std::string OdbcFiles::setup_error_;

TEST_F(OdbcFiles, ListsEqualOdbcinst) {
  const auto drivers = GetODBCDrivers();
  EXPECT_EQ(drivers, OdbcinstList("-d"));
  EXPECT_EQ(drivers, (std::vector<std::string>{"PostgreSQL Unicode", "SQLite3", "MariaDB Unicode"}));
  const auto sources = GetODBCDataSources();
  EXPECT_EQ(sources, OdbcinstList("-s"));
  for (const char* name : {"pg_system", "lite_user", "shared"})
    EXPECT_NE(std::find(sources.begin(), sources.end(), name), sources.end()) << name;
}

TEST_F(OdbcFiles, DataSourceFacts) {
  struct Case {
    const char* name;
    bool exists;
    const char* driver;
    const char* folder;
  };
  const Case cases[] = {
      {"pg_system", true, "PostgreSQL Unicode", ""},
      {"PG_SYSTEM", true, "PostgreSQL Unicode", ""},  // names ignore case
      {"lite_user", true, "SQLite3", ""},
      {"shared", true, "SQLite3", "/user/folder"},  // the user's definition hides the system's
      {"nowhere", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsODBCDataSource(c.name), c.exists) << c.name;
    EXPECT_EQ(GetODBCDataSourceDriver(c.name), c.driver) << c.name;
    EXPECT_EQ(GetODBCDataSourceFolder(c.name), c.folder) << c.name;
  }
  EXPECT_EQ(GetADODriverName("DSN=pg_system;UID=x;"), "PostgreSQL Unicode");
  EXPECT_EQ(FindODBCDriver("sqlite3"), "SQLite3");
  std::vector<std::string> list;
  EXPECT_TRUE(ListODBCDriversWithWords({"unicode"}, list));
  EXPECT_EQ(list, (std::vector<std::string>{"PostgreSQL Unicode", "MariaDB Unicode"}));
  // The system definition is read when the user has none; a new data source is seen at once.
  std::ofstream(*dir_ / "odbc.ini", std::ios::app) << "\n[late]\nDriver=SQLite3\nDBQ=/late/file.db\n";
  EXPECT_TRUE(IsODBCDataSource("late"));
  EXPECT_EQ(GetODBCDataSourceFolder("late"), "/late/file.db");
}

// Runs "select 1 + 1" through Qt's ODBC driver, which takes a bare data source name or a string
// with "DRIVER=" (it would read "DSN=x;" as the name "DSN=x;"); the error text when it fails.
std::string Answer(const std::string& con_str, int* value) {
  std::string err;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QODBC", "odbc_probe");
    db.setDatabaseName(QString::fromStdString(con_str));
    if (!db.open()) {
      err = db.lastError().text().toStdString();
    } else {
      QSqlQuery q(db);
      if (!q.exec("select 1 + 1") || !q.next()) err = q.lastError().text().toStdString() + " (no row)";
      else *value = q.value(0).toInt();
    }
  }
  QSqlDatabase::removeDatabase("odbc_probe");
  return err;
}

TEST_F(OdbcFiles, DataSourcesOpenAndAnswer) {
  for (const char* dsn : {"pg_system", "lite_user"}) {
    int value = 0;
    EXPECT_EQ(Answer(dsn, &value), "") << dsn;
    EXPECT_EQ(value, 2) << dsn;
  }
}

// A login whose user name and password hold every character that delimits connection-string
// pieces reaches MariaDB through its ODBC driver; the wrong password is refused, so the login
// is really checked.
TEST_F(OdbcFiles, HostileLoginThroughDriver) {
  TTestDatabase admin(TTestServer::MariaDB);
  const auto my = ServerWords("VX_TEST_MARIADB");
  const std::string user = "vx;u}{=" + std::to_string(::getpid());
  const std::string password = "p;w}}d\"=x{';Database=mysql;";
  std::string sql_password;  // as an SQL literal body: the apostrophe doubled
  for (char c : password) sql_password += c == '\'' ? std::string("''") : std::string(1, c);
  ASSERT_EQ(admin.Exec("CREATE USER '" + user + "'@'localhost' IDENTIFIED BY '" + sql_password + "'"), "");
  ASSERT_EQ(admin.Exec("GRANT ALL ON " + my.at("dbname") + ".* TO '" + user + "'@'localhost'"), "");
  const std::string base = "Driver={MariaDB Unicode};Socket=" + my.at("socket") + ";Database=" + my.at("dbname") + ";";
  struct Case {
    std::string password;
    bool opens;
  };
  const Case cases[] = {{password, true}, {password + "x", false}, {"p", false}};
  for (const auto& c : cases) {
    std::string con = SetConStrLogin(base, user, c.password, true, true);
    ASSERT_EQ(GetConStrUserID(con), user) << con;
    ASSERT_EQ(GetConStrPassword(con), c.password) << con;
    // MariaDB's driver (3.1) refuses a string that ends with ";" through the wide-character
    // connect that Qt uses ("Error while parsing DSN").
    con.pop_back();
    int value = 0;
    const std::string err = Answer(con, &value);
    EXPECT_EQ(err.empty(), c.opens) << c.password << ": " << err;
    if (!c.opens) {
      EXPECT_NE(err.find("Access denied"), std::string::npos) << err;
    }
    EXPECT_EQ(value, c.opens ? 2 : 0) << c.password;
  }
  admin.Exec("DROP USER '" + user + "'@'localhost'");
}

// The current catalog of an ODBC connection comes from the driver, and a table named without its
// database is found under it.
TEST_F(OdbcFiles, CurrentCatalogThroughDriver) {
  TTestDatabase my_db(TTestServer::MariaDB);
  const std::string table = "orders_" + std::to_string(::getpid());
  ASSERT_EQ(my_db.Exec("CREATE TABLE " + table + " (id INTEGER)"), "");
  QSqlQuery which(my_db.Db());  // the test database is a private one, made current by "use"
  ASSERT_TRUE(which.exec("SELECT DATABASE()") && which.next());
  const std::string name = which.value(0).toString().toStdString();
  const auto my = ServerWords("VX_TEST_MARIADB");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QODBC", "odbc_catalog");
    db.setDatabaseName(QString::fromStdString("Driver={MariaDB Unicode};Socket=" + my.at("socket") +
                                              ";Database=" + name + ";UID=" + my.at("user")));
    ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
    TQtCatalogQuery q(db);
    EXPECT_EQ(q.CurrentCatalog(), name);
    EXPECT_TRUE(ADOTableExists(q, TDBDrv::ddMYSQL, table));
    EXPECT_TRUE(ADOTableExists(q, TDBDrv::ddMYSQL, name + "." + table));
    EXPECT_FALSE(ADOTableExists(q, TDBDrv::ddMYSQL, "nothing"));
    QSqlDatabase pg = QSqlDatabase::addDatabase("QODBC", "odbc_catalog_pg");
    pg.setDatabaseName("pg_system");
    ASSERT_TRUE(pg.open()) << pg.lastError().text().toStdString();
    EXPECT_EQ(TQtCatalogQuery(pg).CurrentCatalog(), ServerWords("VX_TEST_PG").at("dbname"));
  }
  QSqlDatabase::removeDatabase("odbc_catalog");
  QSqlDatabase::removeDatabase("odbc_catalog_pg");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
