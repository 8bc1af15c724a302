// The cursor moves of a forward-only record source over a server query whose rows come from
// the server's client library as they are read: the concrete sources run the query and step
// to its next row, this class keeps the position and tells the end. A second First() runs the
// query again; Prior is refused.
#pragma once

#include <string>

#include "DataSet.h"
#include "Params.h"

class TStreamedQueryDataSet : public TDataSet {
 public:
  const std::string& SQL() const { return sql_; }
  // -1 until the last row was read.
  std::int64_t RecordCount() const override { return ended_ ? pos_ + 1 : -1; }
  std::int64_t RecNo() const override { return pos_ + 1; }
  std::string_view AccessLayerName() const override { return layer_; }

 protected:
  // `layer` is the access layer's name in the database list ("ADO", "Interbase", "BDE").
  TStreamedQueryDataSet(std::string sql, TParams params, std::string layer)
      : sql_(std::move(sql)), params_(std::move(params)), layer_(std::move(layer)) {}

  // Runs the query (again), before its first row.
  virtual void Execute() = 0;
  // Steps to the next row; false after the last, and then the row that was current stays
  // readable.
  virtual bool FetchRow() = 0;
  // Whether a row is current.
  bool OnRow() const { return pos_ >= 0; }
  // Closes the source from a derived destructor, whatever the close throws.
  void CloseQuietly() noexcept;

  bool InternalFirst() override;
  bool InternalLast() override;
  bool InternalNext() override;
  bool InternalPrior() override;
  // The derived InternalOpen calls this after Execute; InternalClose after its own clean-up.
  void ResetPosition() {
    pos_ = -1;
    ended_ = false;
  }

  std::string sql_;
  TParams params_;

 private:
  std::string layer_;
  std::int64_t pos_ = -1;  // 0-based position of the current row
  bool ended_ = false;     // the last row was read
};
