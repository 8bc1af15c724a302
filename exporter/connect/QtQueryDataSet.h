// A record source over the rows of a query on a Qt SQL connection. Forward-only sources stream:
// rows come from the driver as they are read and only the current one is held, so memory stays
// flat in the row count; a second First() runs the query again. Browse sources keep the rows
// they have read, for grids that move both ways.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <memory>
#include <string>
#include <vector>

#include "DBConnection.h"
#include "DataSet.h"
#include "Params.h"

class TQtQueryDataSet : public TDataSet {
 public:
  // `layer` is the access layer's name in the database list ("ADO", "Interbase", "BDE").
  TQtQueryDataSet(QSqlDatabase db, std::string sql, TParams params, TCursorKind cursor, std::string layer);
  ~TQtQueryDataSet() override;

  // The dialect the text is read in when its parameters are bound.
  TDBDrv Dialect = TDBDrv::ddNoMatter;
  const std::string& SQL() const { return sql_; }
  TParams& Params() { return params_; }
  // Forward-only: -1 until the last row was read. Browse: the rows read (all, after Last).
  std::int64_t RecordCount() const override;
  std::int64_t RecNo() const override { return pos_ + 1; }
  std::string_view AccessLayerName() const override { return layer_; }
  bool GetFieldValue(int index, TVariant& out) const override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool InternalFirst() override;
  bool InternalLast() override;
  bool InternalNext() override;
  bool InternalPrior() override;
  TBookmark InternalGetBookmark() const override;
  bool InternalGotoBookmark(TBookmark b) override;
  bool InternalBookmarkValid(TBookmark b) const override;

 private:
  void Execute();
  // Reads the driver's next row into `row`; false after the last.
  bool Fetch(std::vector<TVariant>& row);

  QSqlDatabase db_;
  std::string sql_;
  TParams params_;
  TCursorKind cursor_;
  std::string layer_;
  std::unique_ptr<QSqlQuery> query_;
  // How each column's value becomes a TVariant (by its field type and the driver's type).
  std::vector<int> converters_;
  std::vector<TVariant> current_;              // forward-only: the current row
  std::vector<std::vector<TVariant>> rows_;    // browse: the rows read so far
  std::int64_t pos_ = -1;                      // 0-based position of the current row
  bool exhausted_ = false;                     // the driver has given its last row
  std::int64_t fetched_ = 0;
};

// The record source's field definition of a column of a Qt SQL result, and the converter that
// reads its values exactly (numeric(p,s) as decimal text, 64-bit integers, UUIDs as text,
// times and time stamps with their fractions).
struct TQtColumnMapping {
  TFieldDef Def;
  int Converter = 0;
};
TQtColumnMapping MapQtColumn(const QSqlDatabase& db, const class QSqlField& field);

// The text with every ":name" parameter (outside literals and comments) replaced by "?" (or by
// "$1", "$2", ... for PostgreSQL's own binding), and the
// names in order of appearance (a name used twice is listed twice). Throws EParserError.
std::string PositionalSQL(const std::string& sql, TDBDrv kind, std::vector<std::string>& names,
                          bool dollar_numbers = false);
