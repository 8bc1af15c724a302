// A table reader as a record source: a read-only cursor that streams forward. Moving back (Prior,
// Last, bookmarks) reads the table again from its start, which readers of files can always do.
#pragma once

#include <memory>

#include "TableReader.h"

class TReaderDataSet final : public TDataSet {
 public:
  explicit TReaderDataSet(std::unique_ptr<ITableReader> reader);
  std::int64_t RecordCount() const override;
  std::int64_t RecNo() const override { return pos_ > 0 ? pos_ : -1; }
  bool GetFieldValue(int index, TVariant& out) const override;
  ITableReader& Reader() { return *reader_; }

 protected:
  void InternalOpen() override;
  void InternalClose() override {}
  bool InternalFirst() override;
  bool InternalLast() override;
  bool InternalNext() override;
  bool InternalPrior() override;
  TBookmark InternalGetBookmark() const override { return pos_ > 0 ? pos_ : kNoBookmark; }
  bool InternalGotoBookmark(TBookmark b) override;
  bool InternalBookmarkValid(TBookmark b) const override { return b > 0; }

 private:
  // Reads from the start up to record `n` (1-based); false when the table is shorter.
  bool Seek(std::int64_t n);
  void Restore();

  std::unique_ptr<ITableReader> reader_;
  std::int64_t pos_ = 0;  // 1-based number of the current record, 0 before the first
  mutable std::int64_t count_ = -1;
  bool past_end_ = false;
};
