// A forward-only record source over a PostgreSQL query, read straight from the client library
// of the connection: the rows come through a cursor in batches, so memory holds one batch
// whatever the row count; values are converted from the server's text as they are read, with
// numeric(p,s) kept as exact decimal text, 64-bit integers, dates, times and time stamps to the
// microsecond, booleans, UUIDs, binary data and text as UTF-8.
#pragma once

#include <string>
#include <vector>

#include "StreamedQueryDataSet.h"

struct pg_conn;
struct pg_result;

class TPgQueryDataSet final : public TStreamedQueryDataSet {
 public:
  // `connection` is the PGconn of an open connection; it must outlive the data set.
  TPgQueryDataSet(pg_conn* connection, std::string sql, TParams params, std::string layer);
  ~TPgQueryDataSet() override;

  // Rows per batch.
  int BatchSize = 20000;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void Execute() override;
  bool FetchRow() override;
  bool Cell(int index, std::string_view& text, bool& null) const override;

 private:
  void Finish();
  // Reads the next batch; false (the current batch kept) when the cursor has no more rows.
  bool FetchBatch();
  [[noreturn]] void Fail(const std::string& what);

  pg_conn* conn_;
  std::string cursor_;
  pg_result* batch_ = nullptr;
  int batch_rows_ = 0;
  int row_ = -1;            // row of the current record in the batch
  bool exhausted_ = false;  // the cursor has given its last batch
  bool in_transaction_ = false;
};
