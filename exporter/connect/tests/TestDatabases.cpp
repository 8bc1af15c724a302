/*
 * Builds one private database per test on a chosen server and removes it again in the destructor.
 * Each TTestDatabase takes a name made from the process id and a counter, used both as the Qt
 * connection name and as the database name. PostgreSQL and MariaDB databases are created and
 * dropped through a short-lived admin connection, Firebird gets a file made by isql-fb in its own
 * directory, and SQLite a file in a fresh temporary directory. Server details come from
 * environment variables of space-separated key=value words. The query helpers open their own
 * Firebird transaction, so DDL and reads end in a real commit.
 */
#include "TestDatabases.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace {

// Splits the text at whitespace and keeps each word holding an '=', the first '=' separating key
// from value: "host=a port=5432" gives host a and port 5432. Words without '=' are skipped, and a
// repeated key keeps its last value. An unset or empty variable throws, naming the command that
// sets it.
std::map<std::string, std::string> Words(const char* variable) {
  const char* text = std::getenv(variable);
  if (!text || !*text)
    throw std::runtime_error(std::string(variable) +
                             " is not set: start the test servers with "
                             "eval \"$(bash scripts/test-servers.sh start)\"");
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    const auto eq = w.find('=');
    if (eq != std::string::npos) out[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return out;
}

std::string Dir(const char* variable) {
  const char* text = std::getenv(variable);
  if (!text || !*text)
    throw std::runtime_error(std::string(variable) +
                             " is not set: start the test servers with "
                             "eval \"$(bash scripts/test-servers.sh start)\"");
  return text;
}

// The process id keeps concurrent test programs apart and the counter keeps databases within one
// program apart: pid 4242 gives vx_t4242_0, then vx_t4242_1. The result holds only letters, digits
// and underscores, and it is pasted into SQL unquoted.
QString UniqueName() {
  static std::atomic<int> counter{0};
  return QString("vx_t%1_%2").arg(::getpid()).arg(counter++);
}

void Open(QSqlDatabase& db, const char* what) {
  if (!db.open())
    throw std::runtime_error(std::string("cannot open the ") + what + " test database: " +
                             db.lastError().text().toStdString());
}

}  // namespace

const char* ServerName(TTestServer server) {
  switch (server) {
    case TTestServer::PostgreSQL: return "PostgreSQL";
    case TTestServer::MariaDB: return "MariaDB";
    case TTestServer::Firebird: return "Firebird";
    case TTestServer::SQLite: return "SQLite";
  }
  return "?";
}

// connection_ is declared before name_ in the class, so it is initialised first and name_ can copy
// it.
TTestDatabase::TTestDatabase(TTestServer server) : server_(server), connection_(UniqueName()), name_(connection_) {
  switch (server) {
    case TTestServer::PostgreSQL: {
      const auto w = Words("VX_TEST_PG");
      // The database is created before the test connection is added, because that connection names
      // it as its database.
      AdminExec("create database " + name_, true);
      db_ = QSqlDatabase::addDatabase("QPSQL", connection_);
      db_.setHostName(QString::fromStdString(w.at("host")));
      db_.setPort(std::stoi(w.at("port")));
      db_.setUserName(QString::fromStdString(w.at("user")));
      db_.setDatabaseName(name_);
      Open(db_, "PostgreSQL");
      break;
    }
    case TTestServer::MariaDB: {
      const auto w = Words("VX_TEST_MARIADB");
      db_ = QSqlDatabase::addDatabase("QMYSQL", connection_);
      db_.setConnectOptions("UNIX_SOCKET=" + QString::fromStdString(w.at("socket")));
      db_.setUserName(QString::fromStdString(w.at("user")));
      db_.setDatabaseName(QString::fromStdString(w.at("dbname")));
      Open(db_, "MariaDB");
      QSqlQuery q(db_);
      // Qt asks for utf8mb4 only when the client library's version looks like MySQL's own;
      // MariaDB's connector numbers itself 3.x, so the connection would stay latin1.
      if (!q.exec("set names utf8mb4")) throw std::runtime_error("set names failed");
      // The database is created and then selected on the connection opened on the configured
      // dbname, so every later statement goes to the private database.
      if (!q.exec("create database " + name_ + " character set utf8mb4") || !q.exec("use " + name_))
        throw std::runtime_error("create database: " + q.lastError().text().toStdString());
      break;
    }
    case TTestServer::Firebird: {
      // Each Firebird database gets its own subdirectory named after it, so the destructor removes
      // the file together with its directory.
      dir_ = Dir("VX_TEST_FB_DIR") + "/" + name_.toStdString();
      std::filesystem::create_directories(dir_);
      const QString file = QString::fromStdString(dir_) + "/t.fdb";
      QProcess isql;
      isql.start("isql-fb", {"-q", "-user", "SYSDBA"});
      isql.write(("create database '" + file + "' default character set utf8;\nquit;\n").toUtf8());
      isql.closeWriteChannel();
      // Up to 60 seconds are allowed; a timeout, a nonzero exit or a missing file afterwards all
      // throw, carrying isql's error output.
      if (!isql.waitForFinished(60000) || isql.exitCode() != 0 || !std::filesystem::exists(file.toStdString()))
        throw std::runtime_error("isql-fb could not create " + file.toStdString() + ": " +
                                 isql.readAllStandardError().toStdString());
      db_ = QSqlDatabase::addDatabase("QIBASE", connection_);
      db_.setDatabaseName(file);
      db_.setUserName("SYSDBA");
      Open(db_, "Firebird");
      break;
    }
    case TTestServer::SQLite: {
      char tmpl[] = "/tmp/vx-sqlite-XXXXXX";
      // mkdtemp replaces the X's in the buffer with the name of the directory it created, so tmpl
      // then holds that path.
      if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
      dir_ = tmpl;
      db_ = QSqlDatabase::addDatabase("QSQLITE", connection_);
      db_.setDatabaseName(QString::fromStdString(dir_) + "/t.db");
      Open(db_, "SQLite");
      break;
    }
  }
}

// db_ is closed and replaced by an empty handle before removeDatabase, so no copy of the
// connection is still in use when Qt removes it. The drop runs with must false and inside a try,
// so the destructor does not throw; the Firebird or SQLite directory is removed last.
TTestDatabase::~TTestDatabase() {
  db_.close();
  db_ = QSqlDatabase();
  QSqlDatabase::removeDatabase(connection_);
  try {
    if (server_ == TTestServer::PostgreSQL || server_ == TTestServer::MariaDB)
      AdminExec("drop database if exists " + name_, false);
  } catch (const std::exception&) {
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

// Runs a statement on the server's own database, beside the test's.
void TTestDatabase::AdminExec(const QString& sql, bool must) {
  // The admin connection takes its own name, derived from the test's, and lives only in the inner
  // block, so no QSqlDatabase copy remains when removeDatabase runs.
  const QString name = connection_ + "_admin";
  std::string err;
  {
    QSqlDatabase admin;
    if (server_ == TTestServer::PostgreSQL) {
      const auto w = Words("VX_TEST_PG");
      admin = QSqlDatabase::addDatabase("QPSQL", name);
      admin.setHostName(QString::fromStdString(w.at("host")));
      admin.setPort(std::stoi(w.at("port")));
      admin.setUserName(QString::fromStdString(w.at("user")));
      // PostgreSQL connects to the database named in the variable, while MariaDB connects without
      // choosing a database.
      admin.setDatabaseName(QString::fromStdString(w.at("dbname")));
    } else {
      const auto w = Words("VX_TEST_MARIADB");
      admin = QSqlDatabase::addDatabase("QMYSQL", name);
      admin.setConnectOptions("UNIX_SOCKET=" + QString::fromStdString(w.at("socket")));
      admin.setUserName(QString::fromStdString(w.at("user")));
    }
    if (!admin.open()) err = admin.lastError().text().toStdString();
    else if (!QSqlQuery(admin).exec(sql)) err = "failed: " + sql.toStdString();
  }
  QSqlDatabase::removeDatabase(name);
  // With must false every failure is dropped; the destructor relies on this.
  if (must && !err.empty()) throw std::runtime_error("test database: " + err);
}

std::string TTestDatabase::Exec(const std::string& sql) {
  // Firebird applies DDL at a real commit; Qt's own autocommit only commits retaining.
  const bool own = server_ == TTestServer::Firebird && db_.transaction();
  // Empty means success, and callers compare against the empty string.
  std::string err;
  {
    QSqlQuery q(db_);
    if (!q.exec(QString::fromStdString(sql))) {
      // A failure whose text is empty still reports as "failed", so it is not mistaken for
      // success.
      err = q.lastError().text().toStdString();
      if (err.empty()) err = "failed";
    }
  }
  // own is true only for Firebird when a transaction could be begun; every other server stays on
  // Qt's autocommit.
  if (own) {
    if (err.empty() && !db_.commit()) err = "commit: " + db_.lastError().text().toStdString();
    // Any failure, a failed commit included, rolls back, so the connection is not left inside the
    // transaction.
    if (!err.empty()) db_.rollback();
  }
  return err;
}

std::optional<std::vector<std::string>> TTestDatabase::SelectColumns(const std::string& sql) {
  // The query lives in an inner scope so that its statement is finished before the commit.
  const bool own = server_ == TTestServer::Firebird && db_.transaction();
  std::optional<std::vector<std::string>> out;
  {
    QSqlQuery q(db_);
    if (q.exec(QString::fromStdString(sql))) {
      // A successful query gives a present vector even with no columns; only a failure leaves the
      // optional empty.
      out.emplace();
      const QSqlRecord r = q.record();
      for (int i = 0; i < r.count(); ++i) out->push_back(r.fieldName(i).toStdString());
    }
  }
  if (own) db_.commit();
  return out;
}

long long TTestDatabase::CountRows(const std::string& quoted_table) {
  const bool own = server_ == TTestServer::Firebird && db_.transaction();
  // Stays -1 when the count cannot run or returns no row.
  long long n = -1;
  {
    QSqlQuery q(db_);
    if (q.exec(QString::fromStdString("select count(*) from " + quoted_table)) && q.next())
      n = q.value(0).toLongLong();
  }
  if (own) db_.commit();
  return n;
}

std::vector<std::string> TTestDatabase::Columns(const std::string& table) {
  QString sql;
  switch (server_) {
    case TTestServer::PostgreSQL:
      sql = "select column_name from information_schema.columns where table_schema = 'public' "
            "and table_name = ? order by ordinal_position";
      break;
    case TTestServer::MariaDB:
      sql = "select column_name from information_schema.columns where table_schema = database() "
            "and table_name = ? order by ordinal_position";
      break;
    case TTestServer::Firebird:
      // trim removes the padding that Firebird keeps in its fixed-width catalog names.
      sql = "select trim(rdb$field_name) from rdb$relation_fields where rdb$relation_name = ? "
            "order by rdb$field_position";
      break;
    case TTestServer::SQLite:
      sql = "select name from pragma_table_info(?) order by cid";
      break;
  }
  return FirstColumn(sql, QString::fromStdString(table));
}

std::vector<std::string> TTestDatabase::FirstColumn(const QString& sql, const QString& bound) {
  std::vector<std::string> out;
  QSqlQuery q(db_);
  // The comma operator binds the value only after a successful prepare and then runs the query; a
  // failure at either step throws with the driver's text.
  const bool ok = q.prepare(sql) && (q.addBindValue(bound), q.exec());
  if (!ok) throw std::runtime_error("catalog query: " + q.lastError().text().toStdString());
  while (q.next()) out.push_back(q.value(0).toString().toStdString());
  return out;
}

std::vector<std::string> TTestDatabase::Tables() {
  QString sql;
  switch (server_) {
    case TTestServer::PostgreSQL:
      sql = "select c.relname from pg_class c join pg_namespace n on n.oid = c.relnamespace "
            "where n.nspname = 'public' and c.relname like ? order by 1";
      break;
    case TTestServer::MariaDB:
      sql = "select table_name from information_schema.tables where table_schema = database() "
            "and table_name like ? order by 1";
      break;
    case TTestServer::Firebird:
      sql = "select trim(rdb$relation_name) from rdb$relations where rdb$system_flag = 0 "
            "and rdb$relation_name like ? order by 1";
      break;
    case TTestServer::SQLite:
      sql = "select name from sqlite_master where name like ? order by 1";
      break;
  }
  // The pattern % matches every name, so the bound LIKE filters nothing and each query keeps the
  // same parameter shape.
  return FirstColumn(sql, "%");
}
