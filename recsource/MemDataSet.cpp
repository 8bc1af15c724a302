/*
 * Holds all records in memory as rows of values, each with an id that never changes, and moves a
 * cursor index over them. Navigation goes through Seek, which skips rows the filter handler
 * rejects; Accepts runs that handler with the cursor set to the candidate row for the call. Edit
 * and insert work on a separate buffer that reads return instead of the row. InternalPost copies
 * that buffer back or inserts it, and InternalCancel drops it. Bookmarks are row ids, found again
 * by scanning.
 */
#include "MemDataSet.h"

void TMemDataSet::AppendRow(std::vector<TVariant> values) {
  // Pads missing values with nulls or drops extras, so the row matches the field definitions.
  values.resize(static_cast<std::size_t>(FieldDefs.Count()));
  rows_.push_back({next_id_++, std::move(values)});
}

void TMemDataSet::InternalOpen() {
  CreateFields();
  // Rows appended before the definitions changed are resized again here.
  for (Row& r : rows_) r.values.resize(static_cast<std::size_t>(FieldDefs.Count()));
  cur_ = -1;
}

void TMemDataSet::InternalClose() {
  DestroyFields();
  cur_ = -1;
}

bool TMemDataSet::Accepts(std::size_t row) {
  // in_filter_ makes nested calls from inside the handler accept every row instead of recursing.
  if (!Filtered() || !OnFilterRecord || in_filter_) return true;
  // The handler reads fields of the current record, so show it the candidate.
  const std::int64_t saved = cur_;
  cur_ = static_cast<std::int64_t>(row);
  in_filter_ = true;
  bool ok = false;
  try {
    ok = OnFilterRecord(*this);
  } catch (...) {
    // The cursor is restored on both paths, so a throwing handler leaves the position unchanged.
    cur_ = saved;
    in_filter_ = false;
    throw;
  }
  cur_ = saved;
  in_filter_ = false;
  return ok;
}

std::int64_t TMemDataSet::Seek(std::int64_t from, int step) {
  // Walks from `from` in the step's direction and returns the first accepted index, or -1 once it
  // leaves the rows; on an empty set a start of -1 returns -1 at once.
  for (std::int64_t i = from; i >= 0 && i < static_cast<std::int64_t>(rows_.size()); i += step)
    if (Accepts(static_cast<std::size_t>(i))) return i;
  return -1;
}

bool TMemDataSet::InternalFirst() {
  cur_ = Seek(0, 1);
  return cur_ >= 0;
}

bool TMemDataSet::InternalLast() {
  cur_ = Seek(static_cast<std::int64_t>(rows_.size()) - 1, -1);
  return cur_ >= 0;
}

bool TMemDataSet::InternalNext() {
  if (cur_ < 0) return false;
  const std::int64_t n = Seek(cur_ + 1, 1);
  if (n < 0) return false;
  cur_ = n;
  return true;
}

bool TMemDataSet::InternalPrior() {
  if (cur_ < 0) return false;
  const std::int64_t p = Seek(cur_ - 1, -1);
  if (p < 0) return false;
  cur_ = p;
  return true;
}

std::int64_t TMemDataSet::RecordCount() const {
  if (!Filtered() || !OnFilterRecord) return static_cast<std::int64_t>(rows_.size());
  // Accepts moves the cursor and restores it, hence the cast; each call runs the handler once per
  // row.
  auto* self = const_cast<TMemDataSet*>(this);
  std::int64_t n = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (self->Accepts(i)) ++n;
  return n;
}

std::int64_t TMemDataSet::RecNo() const {
  // Record numbers are one-based; the result is -1 while inserting or with no current row.
  if (State() == TDataSetState::dsInsert || cur_ < 0) return -1;
  return cur_ + 1;
}

bool TMemDataSet::GetFieldValue(int index, TVariant& out) const {
  const auto i = static_cast<std::size_t>(index);
  // During edit or insert, reads come from the buffer, so unposted changes are visible.
  if (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) {
    if (i >= buffer_.size()) return false;
    out = buffer_[i];
    return true;
  }
  if (cur_ < 0 || i >= rows_[static_cast<std::size_t>(cur_)].values.size()) return false;
  out = rows_[static_cast<std::size_t>(cur_)].values[i];
  return true;
}

void TMemDataSet::InternalSetFieldValue(int index, const TVariant& v) {
  buffer_.at(static_cast<std::size_t>(index)) = v;
}

void TMemDataSet::InternalEdit() { buffer_ = rows_.at(static_cast<std::size_t>(cur_)).values; }

void TMemDataSet::InternalInsert(bool append) {
  buffer_.assign(static_cast<std::size_t>(FieldCount()), TVariant());
  // Inserts before the current row, or at the end when appending or when no row is current.
  insert_at_ = (append || cur_ < 0) ? static_cast<std::int64_t>(rows_.size()) : cur_;
}

void TMemDataSet::InternalPost() {
  if (State() == TDataSetState::dsInsert) {
    rows_.insert(rows_.begin() + insert_at_, Row{next_id_++, buffer_});
    cur_ = insert_at_;
  } else {
    rows_.at(static_cast<std::size_t>(cur_)).values = buffer_;
  }
  buffer_.clear();
}

void TMemDataSet::InternalCancel() { buffer_.clear(); }

bool TMemDataSet::InternalDelete() {
  rows_.erase(rows_.begin() + cur_);
  // After the erase, the following row sits at cur_, so the search goes forward from it and then
  // backward.
  std::int64_t n = Seek(cur_, 1);
  if (n < 0) n = Seek(cur_ - 1, -1);
  cur_ = n;
  return cur_ >= 0;
}

TBookmark TMemDataSet::InternalGetBookmark() const {
  // Uses the row's id rather than its index, so a bookmark survives rows shifting around it.
  return cur_ < 0 ? kNoBookmark : rows_[static_cast<std::size_t>(cur_)].id;
}

std::int64_t TMemDataSet::IndexOfId(std::int64_t id) const {
  // Ids grow with insertion order but inserts may land anywhere; a scan keeps this simple.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].id == id) return static_cast<std::int64_t>(i);
  return -1;
}

bool TMemDataSet::InternalGotoBookmark(TBookmark b) {
  const std::int64_t i = IndexOfId(b);
  if (i < 0) return false;
  cur_ = i;
  return true;
}

bool TMemDataSet::InternalBookmarkValid(TBookmark b) const { return IndexOfId(b) >= 0; }

void TMemDataSet::FilterChanged() {
  const bool has = InternalFirst();
  // Passes true and whether no row passed the filter.
  SetCursorFlags(true, !has);
  DataChanged();
}
