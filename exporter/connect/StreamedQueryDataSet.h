// A forward-only record source over a server query whose rows come from the server's client
// library as they are read, in the servers' text form: the concrete sources run the query,
// step to its next row and hand out a cell's text; this class keeps the position, tells the
// end, and turns each text into a value by its column's kind (or, for writers, straight into
// the text the value would give). A second First() runs the query again; Prior is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DataSet.h"
#include "Params.h"

class TStreamedQueryDataSet : public TDataSet {
 public:
  // How a column's text becomes a value.
  enum class TTextKind : std::uint8_t {
    Integer,   // 64-bit; beyond them (unsigned) exact decimal text
    Float,     // with "NaN", "Infinity" and "-Infinity"
    Decimal,   // exact decimal text; "NaN" a float
    Boolean,   // "t" or "1"
    Date,      // ISO; anything else (infinity, zero dates, BC) null
    Time,      // ISO; a span beyond a day or negative kept as its text
    DateTime,  // ISO; anything else null
    HexBytes,  // "\x0aff"
    Bytes,
    Bits,      // big-endian bytes of an integer
    Text,
  };

  const std::string& SQL() const { return sql_; }
  // -1 until the last row was read.
  std::int64_t RecordCount() const override { return ended_ ? pos_ + 1 : -1; }
  std::int64_t RecNo() const override { return pos_ + 1; }
  std::string_view AccessLayerName() const override { return layer_; }
  bool GetFieldValue(int index, TVariant& out) const final;
  // Writers take most values' text straight from the client library's row.
  bool AppendFieldText(int index, const TValueTextFormat& format, std::string& out) const final;

 protected:
  // `layer` is the access layer's name in the database list ("ADO", "Interbase", "BDE").
  TStreamedQueryDataSet(std::string sql, TParams params, std::string layer)
      : sql_(std::move(sql)), params_(std::move(params)), layer_(std::move(layer)) {}

  // Runs the query (again), before its first row.
  virtual void Execute() = 0;
  // Steps to the next row; false after the last, and then the row that was current stays
  // readable.
  virtual bool FetchRow() = 0;
  // The current row's text of column `index`; false when there is none; `null` tells a null.
  virtual bool Cell(int index, std::string_view& text, bool& null) const = 0;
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
  // The kind of each column, set by InternalOpen.
  std::vector<TTextKind> kinds_;

 private:
  std::string layer_;
  std::int64_t pos_ = -1;  // 0-based position of the current row
  bool ended_ = false;     // the last row was read
};
