// A forward-only record source over a MariaDB/MySQL query, read straight from the client
// library of the connection: the server sends the rows as they are read (the client keeps
// none of them beyond the current one), so memory stays flat whatever the row count. Values
// are converted from the server's text as they are read: decimals kept as exact decimal text,
// 64-bit integers (unsigned ones beyond them as exact text), dates, times and time stamps to
// the microsecond, binary data, and text as UTF-8.
#pragma once

#include <string>
#include <vector>

#include "StreamedQueryDataSet.h"

struct st_mysql;
struct st_mysql_res;

class TMyQueryDataSet final : public TStreamedQueryDataSet {
 public:
  // `connection` is the MYSQL of an open connection whose character set is utf8mb4; it must
  // outlive the data set. A connection reads one result at a time: another statement on it
  // first ends this source's result (see EndStreamedResult). The text runs as it is: a query
  // with parameters goes through the Qt driver's prepared statements.
  TMyQueryDataSet(st_mysql* connection, std::string sql, std::string layer);
  ~TMyQueryDataSet() override;


 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void Execute() override;
  bool FetchRow() override;
  bool Cell(int index, std::string_view& text, bool& null) const override;

 private:
  friend void EndStreamedResult(st_mysql* connection);
  void Finish();
  [[noreturn]] void Fail(const std::string& what);

  st_mysql* conn_;
  st_mysql_res* result_ = nullptr;
  // The current row, copied out of the client's buffer (which the next read reuses): the
  // bytes of its cells one after the other, and where each starts (-1: null).
  std::string row_;
  std::vector<std::ptrdiff_t> starts_;
  std::vector<std::size_t> lengths_;
};

// Ends the result a source is still reading on the connection (that source then has no more
// rows), so the connection can run another statement; nothing when none is being read.
void EndStreamedResult(st_mysql* connection);
