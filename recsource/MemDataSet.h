// A record source held in memory: rows of values under field definitions given before Open.
// Used by tests and wherever a small result is built by the program itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "DataSet.h"

class TMemDataSet : public TDataSet {
 public:
  // Definitions must be added (FieldDefs.Add) before Open; rows may be added any time.
  void AppendRow(std::vector<TVariant> values);
  std::int64_t RecordCount() const override;
  std::int64_t RecNo() const override;

  bool GetFieldValue(int index, TVariant& out) const override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool InternalFirst() override;
  bool InternalLast() override;
  bool InternalNext() override;
  bool InternalPrior() override;
  bool CanModifyData() const override { return true; }
  void InternalSetFieldValue(int index, const TVariant& v) override;
  void InternalEdit() override;
  void InternalInsert(bool append) override;
  void InternalPost() override;
  void InternalCancel() override;
  bool InternalDelete() override;
  TBookmark InternalGetBookmark() const override;
  bool InternalGotoBookmark(TBookmark b) override;
  bool InternalBookmarkValid(TBookmark b) const override;
  void FilterChanged() override;

 private:
  struct Row {
    std::int64_t id;
    std::vector<TVariant> values;
  };
  bool Accepts(std::size_t row);
  // The nearest accepted row at or after (forward) / at or before (backward) `from`.
  std::int64_t Seek(std::int64_t from, int step);
  std::int64_t IndexOfId(std::int64_t id) const;

  std::vector<Row> rows_;
  std::int64_t next_id_ = 1;
  std::int64_t cur_ = -1;  // index into rows_, -1 when none
  std::vector<TVariant> buffer_;  // the record being edited or inserted
  std::int64_t insert_at_ = -1;
  bool in_filter_ = false;
};
