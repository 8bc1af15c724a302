// One way to read a table file of any kind: its field definitions, then its records one after the
// other. Values are fetched per field of the current record, so a reader converts only what its
// caller asks for. Every reader fails with ELocalTableError naming the file and the place.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DataSet.h"

class ELocalTableError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

class ITableReader {
 public:
  virtual ~ITableReader() = default;
  virtual const std::vector<TFieldDef>& Fields() const = 0;
  // Moves to the next record (the first after Rewind or creation); false past the last one.
  virtual bool Next() = 0;
  // Field `index` of the current record. Throws ELocalTableError when the value does not fit
  // the field's type (never a silent NULL: nothing is lost without a word).
  virtual void Value(int index, TVariant& out) = 0;
  // Starts again before the first record.
  virtual void Rewind() = 0;
  // How many records the table holds when known without reading them, else -1.
  virtual std::int64_t KnownRecordCount() const { return -1; }
};

// A reader over an open record source (a table of our table engine): reads its records through
// the source's cursor.
class TDataSetReader final : public ITableReader {
 public:
  explicit TDataSetReader(std::unique_ptr<TDataSet> source);
  const std::vector<TFieldDef>& Fields() const override { return fields_; }
  bool Next() override;
  void Value(int index, TVariant& out) override;
  void Rewind() override { started_ = false; }
  std::int64_t KnownRecordCount() const override { return source_->RecordCount(); }

 private:
  std::unique_ptr<TDataSet> source_;
  std::vector<TFieldDef> fields_;
  bool started_ = false;
};
