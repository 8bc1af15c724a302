/*
 * Turns a forward-only table reader into a read-only cursor that keeps a 1-based record number in
 * pos_. Forward moves call the reader's Next directly, while backward moves, Last and bookmarks go
 * through Seek, which rewinds and reads forward again. count_ caches the count once it is learned,
 * and past_end_ marks a reader that has run past the last record while that record stays current.
 */
#include "ReaderDataSet.h"

TReaderDataSet::TReaderDataSet(std::unique_ptr<ITableReader> reader) : reader_(std::move(reader)) {
  SetReadOnly(true);
}

void TReaderDataSet::InternalOpen() {
  FieldDefs.Clear();
  for (const TFieldDef& d : reader_->Fields()) FieldDefs.Add(d);
  CreateFields();
  reader_->Rewind();
  pos_ = 0;
  past_end_ = false;
}

std::int64_t TReaderDataSet::RecordCount() const {
  if (count_ >= 0) return count_;
  const std::int64_t known = reader_->KnownRecordCount();
  if (known >= 0) return count_ = known;
  // Counted once by reading the table; the cursor stays where it was.
  auto* self = const_cast<TReaderDataSet*>(this);
  const std::int64_t at = pos_;
  self->past_end_ = false;
  std::int64_t n = 0;
  self->reader_->Rewind();
  while (self->reader_->Next()) ++n;
  count_ = n;
  self->pos_ = 0;
  if (at > 0) self->Seek(at);
  else self->reader_->Rewind();
  return count_;
}

bool TReaderDataSet::GetFieldValue(int index, TVariant& out) const {
  // After InternalNext hit the end, the reader no longer holds the current record, so it is read
  // again before its value is taken.
  if (past_end_) const_cast<TReaderDataSet*>(this)->Restore();
  if (pos_ <= 0) {
    out.Clear();
    return false;
  }
  reader_->Value(index, out);
  return !out.IsNull();
}

void TReaderDataSet::Restore() {
  past_end_ = false;
  const std::int64_t at = pos_;
  pos_ = 0;
  Seek(at);
}

bool TReaderDataSet::Seek(std::int64_t n) {
  if (n < 1) return false;
  // Going back, starting from no record, or starting past the end needs a fresh read from the
  // start; going forward just reads on from the current record.
  if (n <= pos_ || pos_ == 0 || past_end_) {
    past_end_ = false;
    reader_->Rewind();
    pos_ = 0;
  }
  while (pos_ < n) {
    if (!reader_->Next()) {
      // Running out early proves the table's length, so the count is cached here too.
      count_ = pos_;
      return false;
    }
    ++pos_;
  }
  return true;
}

bool TReaderDataSet::InternalFirst() {
  past_end_ = false;
  reader_->Rewind();
  pos_ = 0;
  if (!reader_->Next()) {
    count_ = 0;
    return false;
  }
  pos_ = 1;
  return true;
}

bool TReaderDataSet::InternalNext() {
  if (past_end_) return false;
  if (!reader_->Next()) {
    count_ = pos_;
    // The reader is past the end while the record before stays current: it is read again only
    // when someone asks for it (a loop up to Eof never does).
    past_end_ = true;
    return false;
  }
  ++pos_;
  return true;
}

bool TReaderDataSet::InternalPrior() {
  if (pos_ <= 1) return false;
  return Seek(pos_ - 1);
}

bool TReaderDataSet::InternalLast() {
  const std::int64_t n = RecordCount();
  return n > 0 && Seek(n);
}

bool TReaderDataSet::InternalGotoBookmark(TBookmark b) { return Seek(b); }
