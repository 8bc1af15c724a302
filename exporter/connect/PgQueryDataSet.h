// A forward-only record source over a PostgreSQL query, read straight from the client library
// of the connection: the rows come through a cursor in batches, so memory holds one batch
// whatever the row count; values are converted from the server's text as they are read, with
// numeric(p,s) kept as exact decimal text, 64-bit integers, dates, times and time stamps to the
// microsecond, booleans, UUIDs, binary data and text as UTF-8.
#pragma once

#include <string>
#include <vector>

#include "DataSet.h"
#include "Params.h"

struct pg_conn;
struct pg_result;

class TPgQueryDataSet : public TDataSet {
 public:
  // `connection` is the PGconn of an open connection; it must outlive the data set.
  TPgQueryDataSet(pg_conn* connection, std::string sql, TParams params, std::string layer);
  ~TPgQueryDataSet() override;

  // Rows per batch.
  int BatchSize = 20000;
  const std::string& SQL() const { return sql_; }
  // -1 until the last row was read.
  std::int64_t RecordCount() const override;
  std::int64_t RecNo() const override { return pos_ + 1; }
  std::string_view AccessLayerName() const override { return layer_; }
  bool GetFieldValue(int index, TVariant& out) const override;
  // Writers take most values' text straight from the client library's buffer.
  bool AppendFieldText(int index, const TValueTextFormat& format, std::string& out) const override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool InternalFirst() override;
  bool InternalLast() override;
  bool InternalNext() override;
  bool InternalPrior() override;

 private:
  void Start();
  void Finish();
  bool FetchBatch();
  // The current row's cell of column `index`, or false when there is none; `null` tells a null.
  bool Cell(int index, std::string_view& text, bool& null) const;
  [[noreturn]] void Fail(const std::string& what);

  pg_conn* conn_;
  std::string sql_;
  TParams params_;
  std::string layer_;
  std::string cursor_;
  pg_result* batch_ = nullptr;
  int batch_rows_ = 0;
  int row_ = -1;          // row of the current record in the batch
  std::int64_t pos_ = -1;  // 0-based position of the current record
  bool exhausted_ = false;
  bool in_transaction_ = false;
  std::vector<unsigned> types_;  // the columns' type oids
};
