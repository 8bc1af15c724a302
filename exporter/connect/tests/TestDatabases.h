// Private databases on the throwaway servers of scripts/test-servers.sh, for tests that need a
// real database. Each call makes a fresh database (or file) that no other test sees, and drops
// it when the handle goes. A missing server variable fails the test, naming the variable.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class TTestServer { PostgreSQL, MariaDB, Firebird, SQLite };

class TTestDatabase {
 public:
  // Throws std::runtime_error when the server is not there or the database cannot be made.
  explicit TTestDatabase(TTestServer server);
  ~TTestDatabase();
  TTestDatabase(const TTestDatabase&) = delete;
  TTestDatabase& operator=(const TTestDatabase&) = delete;

  QSqlDatabase& Db() { return db_; }
  TTestServer Server() const { return server_; }
  // Runs one statement; returns the database's error text, empty on success.
  std::string Exec(const std::string& sql);
  // Runs a query and returns the names of its columns as the driver reports them; nothing when
  // it fails. Leaves no statement open (Firebird drops no table that one still uses).
  std::optional<std::vector<std::string>> SelectColumns(const std::string& sql);
  // The number of rows of a table, -1 when the count fails.
  long long CountRows(const std::string& quoted_table);
  // The names of the user tables, exactly as the catalog holds them.
  std::vector<std::string> Tables();
  // The column names of a table (named as stored), exactly as the catalog holds them. Read
  // from the catalog: Qt's SQLite driver drops double quotes from the names it reports.
  std::vector<std::string> Columns(const std::string& table);

 private:
  void AdminExec(const QString& sql, bool must);
  std::vector<std::string> FirstColumn(const QString& sql, const QString& bound);

  TTestServer server_;
  QString connection_;
  QString name_;  // database name or file
  std::string dir_;
  QSqlDatabase db_;
};

// "PostgreSQL", "MariaDB", ... for test names and messages.
const char* ServerName(TTestServer server);
