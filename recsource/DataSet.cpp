/*
 * Implements the shared record-cursor logic for every source: the state machine (inactive, browse,
 * edit, insert), the Bof/Eof flags, the event hooks and the notification of linked views. Public
 * calls check state, then call the subclass's Internal* hooks, then set the flags and run the
 * After* handlers. Cursor moves, Refresh and GotoBookmark first post any pending edit through
 * CheckBrowseMode. DataChanged notifications are held back while DisableControls is nested and are
 * sent as one deDataSetChange when the nesting ends. The default edit hooks throw, so a source is
 * read-only until it overrides them.
 */
#include "DataSet.h"

#include <algorithm>

#include "StrUtil.h"


TFieldDef& TFieldDefs::Add(TFieldDef def) {
  defs_.push_back(std::move(def));
  return defs_.back();
}

// Linear, case-insensitive scan; the first match wins when names repeat.
int TFieldDefs::IndexOf(std::string_view name) const {
  for (std::size_t i = 0; i < defs_.size(); ++i)
    if (SameText(defs_[i].Name, name)) return static_cast<int>(i);
  return -1;
}

const TFieldDef& TFieldDefs::Find(std::string_view name) const {
  const int i = IndexOf(name);
  if (i < 0) throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return defs_[static_cast<std::size_t>(i)];
}

// The owner's source decides what is read; the base hook does nothing.
void TFieldDefs::Update() { owner_->InternalInitFieldDefs(); }

TDataSet::TDataSet() = default;
TDataSet::~TDataSet() = default;

// Prefixes the data set's Name when one is set, so "Field 'x' not found" becomes "Orders: Field
// 'x' not found".
void TDataSet::DatabaseError(const std::string& message) const {
  throw EDatabaseError(Name.empty() ? message : Name + ": " + message);
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

// Views hear deUpdateState only on a real change.
void TDataSet::SetState(TDataSetState s) {
  if (state_ == s) return;
  state_ = s;
  DataChanged(TDataEvent::deUpdateState);
}

// Opening an already open data set does nothing. After a successful open the cursor is on the
// first record, Bof is set, and Eof is set only when there are no records.
void TDataSet::Open() {
  if (Active()) return;
  open_abandoned_ = false;
  InternalOpen();
  // InternalOpen called AbandonOpen, so the state stays inactive and no handler or view is told.
  if (open_abandoned_) return;
  // Set directly rather than through SetState, so views receive a single deDataSetChange at the
  // end instead of a state event as well.
  state_ = TDataSetState::dsBrowse;
  const bool has = InternalFirst();
  bof_ = true;
  eof_ = !has;
  Notify(AfterOpen);
  DataChanged();
}

void TDataSet::Close() {
  if (!Active()) return;
  // A pending edit is discarded, not posted, when closing.
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) InternalCancel();
  InternalClose();
  state_ = TDataSetState::dsInactive;
  eof_ = bof_ = true;
  Notify(AfterClose);
  DataChanged();
}

// DatabaseError never returns, so there is no fall-through.
TField& TDataSet::FieldByName(std::string_view name) const {
  if (TField* f = FindField(name)) return *f;
  DatabaseError("Field '" + std::string(name) + "' not found");
}

TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

void TDataSet::CreateFields() {
  fields_.clear();
  for (const TFieldDef& d : FieldDefs) {
    // FieldCount() grows by one each pass, so each field's index matches its position in fields_.
    auto f = std::make_unique<TField>(this, FieldCount(), d.Name, d.DataType, d.Size, d.Required);
    f->SetPrecision(d.Precision);
    fields_.push_back(std::move(f));
  }
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  fields_.push_back(std::move(field));
  return *fields_.back();
}

// Views are told of every move attempt, even when the cursor did not move.
void TDataSet::Scrolled() {
  Notify(AfterScroll);
  DataChanged(TDataEvent::deDataSetScroll);
}

void TDataSet::First() {
  CheckActive();
  CheckBrowseMode();
  const bool has = InternalFirst();
  bof_ = true;
  eof_ = !has;
  Scrolled();
}

// Eof is always true after Last, and Bof is true only when there are no records.
void TDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  const bool has = InternalLast();
  eof_ = true;
  bof_ = !has;
  Scrolled();
}

// At the end, the cursor stays put and Eof becomes true; a later Next then returns before calling
// the source.
void TDataSet::Next() {
  CheckActive();
  CheckBrowseMode();
  if (eof_) return;
  if (InternalNext()) {
    bof_ = false;
  } else {
    eof_ = true;
  }
  Scrolled();
}

void TDataSet::Prior() {
  CheckActive();
  CheckBrowseMode();
  if (bof_) return;
  if (InternalPrior()) {
    eof_ = false;
  } else {
    bof_ = true;
  }
  Scrolled();
}

// On an empty set, Edit starts an insert instead.
void TDataSet::Edit() {
  CheckActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  if (IsEmpty()) {
    Insert();
    return;
  }
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  InternalEdit();
  SetState(TDataSetState::dsEdit);
  Notify(AfterEdit);
}

void TDataSet::Insert() {
  CheckActive();
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  // Saves the current position so Cancel can return there; it is left unset when there is no
  // record to return to.
  insert_return_ = IsEmpty() ? kNoBookmark : InternalGetBookmark();
  InternalInsert(false);
  SetState(TDataSetState::dsInsert);
  eof_ = bof_ = false;
  Notify(AfterInsert);
}

void TDataSet::Append() {
  CheckActive();
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  insert_return_ = IsEmpty() ? kNoBookmark : InternalGetBookmark();
  InternalInsert(true);
  SetState(TDataSetState::dsInsert);
  eof_ = bof_ = false;
  Notify(AfterInsert);
}

// Outside edit or insert this does nothing; a required field left null throws before InternalPost,
// and the data set stays in edit or insert.
void TDataSet::Post() {
  CheckActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  Notify(BeforePost);
  for (const auto& f : fields_)
    if (f->Required() && !f->ReadOnly() && f->IsNull())
      DatabaseError("Field '" + f->DisplayLabel() + "' must have a value");
  InternalPost();
  SetState(TDataSetState::dsBrowse);
  eof_ = bof_ = false;
  Notify(AfterPost);
  DataChanged();
}

// Discards the pending record. After an insert, the cursor goes back to the saved bookmark if it
// is still valid, else to the first record, else the set is left empty.
void TDataSet::Cancel() {
  CheckActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  const bool was_insert = state_ == TDataSetState::dsInsert;
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  if (was_insert) {
    bool has = false;
    if (insert_return_ != kNoBookmark && InternalBookmarkValid(insert_return_))
      has = InternalGotoBookmark(insert_return_);
    if (!has) has = InternalFirst();
    bof_ = eof_ = !has;
  }
  Notify(AfterCancel);
  DataChanged();
}

// Deleting during an insert only cancels the new record. In edit mode the pending changes are
// dropped before the record is removed.
void TDataSet::Delete() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (IsEmpty()) DatabaseError("Cannot perform this operation on an empty dataset");
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  Notify(BeforeDelete);
  if (state_ == TDataSetState::dsEdit) {
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
  }
  const bool has = InternalDelete();
  // A record still current after the delete leaves both flags false; none leaves both true, which
  // reads as empty.
  bof_ = eof_ = !has;
  if (has) bof_ = false;
  Notify(AfterDelete);
  Scrolled();
}

void TDataSet::Refresh() {
  CheckActive();
  CheckBrowseMode();
  InternalRefresh();
  DataChanged();
}

// Cursor moves call this, so navigating away from an edit posts it, and a failed validation throws
// from the move.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Post();
}

TBookmark TDataSet::GetBookmark() const {
  CheckActive();
  return IsEmpty() ? kNoBookmark : InternalGetBookmark();
}

// Throws unless the source both confirms the bookmark and moves to it.
void TDataSet::GotoBookmark(TBookmark b) {
  CheckActive();
  CheckBrowseMode();
  if (b == kNoBookmark || !InternalBookmarkValid(b) || !InternalGotoBookmark(b))
    DatabaseError("Record not found");
  bof_ = eof_ = false;
  Scrolled();
}

bool TDataSet::BookmarkValid(TBookmark b) const {
  return Active() && b != kNoBookmark && InternalBookmarkValid(b);
}

// Calls beyond the matching DisableControls are ignored. Only the last one sends a single
// deDataSetChange, whatever events were held back.
void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ == 0 && change_pending_) {
    change_pending_ = false;
    DataChanged();
  }
}

void TDataSet::AddDataLink(TDataLink* link) {
  if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
}

void TDataSet::RemoveDataLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

void TDataSet::DataChanged(TDataEvent event) {
  // Every event kind is reduced to one pending flag while controls are disabled.
  if (disable_count_ > 0) {
    change_pending_ = true;
    return;
  }
  // A view may unlink itself while being told; walk a copy.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* l : links) l->DataEvent(*this, event);
}

// Nothing changes on identical text; a new text is applied only when the set is open and filtered.
void TDataSet::SetFilter(std::string text) {
  if (text == filter_) return;
  filter_ = std::move(text);
  if (Active() && filtered_) FilterChanged();
}

void TDataSet::SetFiltered(bool v) {
  if (v == filtered_) return;
  filtered_ = v;
  if (Active()) FilterChanged();
}

// Unlike SetFilter, this notifies even when the options are unchanged.
void TDataSet::SetFilterOptions(TFilterOptions o) {
  filter_options_ = o;
  if (Active() && filtered_) FilterChanged();
}

// The set must be in edit or insert mode and the field must be writable; views get deRecordChange
// after the source stores the value.
void TDataSet::SetFieldValue(int index, const TVariant& v) {
  CheckActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
    DatabaseError("Dataset not in edit or insert mode");
  const TField& f = Fields(index);
  if (f.ReadOnly()) DatabaseError("Field '" + f.DisplayLabel() + "' cannot be modified");
  InternalSetFieldValue(index, v);
  DataChanged(TDataEvent::deRecordChange);
}

// Default hooks for sources that allow no editing; each throws the read-only error.
void TDataSet::InternalSetFieldValue(int, const TVariant&) {
  DatabaseError("Cannot modify a read-only dataset");
}
void TDataSet::InternalEdit() { DatabaseError("Cannot modify a read-only dataset"); }
void TDataSet::InternalInsert(bool) { DatabaseError("Cannot modify a read-only dataset"); }
void TDataSet::InternalPost() { DatabaseError("Cannot modify a read-only dataset"); }
bool TDataSet::InternalDelete() { DatabaseError("Cannot modify a read-only dataset"); }
