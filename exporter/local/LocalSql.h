// SQL over the tables of a folder database: an in-memory SQLite whose tables are virtual tables
// over the table readers, so a query reads the files themselves (no copy is loaded first).
// Tables are named by their file name ("orders.csv", quoted or bare) or without the extension
// when that is unambiguous ("orders"; a dBase table wins over a text file of the same name).
#pragma once

#include <memory>
#include <string>

#include "LocalDatabase.h"

struct sqlite3;

class TLocalSql {
 public:
  explicit TLocalSql(std::shared_ptr<const TLocalDatabase> database);
  ~TLocalSql();
  TLocalSql(const TLocalSql&) = delete;
  TLocalSql& operator=(const TLocalSql&) = delete;

  // The query's result as a read-only record source that streams its rows. Throws
  // ELocalTableError with SQLite's message, or the reader's message naming file and line.
  std::unique_ptr<TDataSet> OpenQuery(const std::string& sql);
  // The SQLite connection, for callers that step statements themselves (benchmarks).
  sqlite3* Handle();
  // The statement as SQLite runs it: bare "name.ext" table names quoted.
  std::string Prepared(const std::string& sql);

  struct Engine;

 private:
  std::shared_ptr<Engine> engine_;
};
