#include "DbfTable.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>

#include "CodePage.h"
#include "CompanionFile.h"
#include "StrUtil.h"
#include "TableFiles.h"
#include "ValueText.h"

using namespace tablefiles;

namespace {
// Large enough that the calls cost little per record, small enough to stay in the cache.
constexpr std::size_t kWriteBehindBytes = 256 * 1024;
// An index is rebuilt into a copy beside it (RebuildIndexFileAside) only while its table is
// held exclusively, and the copy itself is held exclusively while it grows. With the table
// open for writing here no rebuild of it is running, so a copy that nobody holds was left by
// one that died: it is removed, or it would lie there until the next rebuild.
void RemoveDeadIndexCopy(const std::string& index_path) {
  const std::string copy = FindFileNoCase(TempNameFor(index_path, "idx"));
  if (copy.empty()) return;
  TPagedFile probe(copy);
  try {
    probe.OpenFile(TPagedFileMode::pfExclusiveOpen);
  } catch (const EDbfError&) {
    return;  // held: a rebuild is alive (or the folder forbids it; then it stays)
  }
  std::remove(copy.c_str());
  probe.CloseFile();
}

}  // namespace

class TDbfTable::TMasterLink final : public TDataLink {
 public:
  explicit TMasterLink(TDbfTable& detail) : detail_(detail) {}
  void DataEvent(TDataSet&, TDataEvent event) override {
    if (event != TDataEvent::deUpdateState) detail_.MasterChanged();
  }

 private:
  TDbfTable& detail_;
};

TDbfTable::TDbfTable() = default;

TDbfTable::~TDbfTable() {
  if (master_) master_->RemoveDataLink(master_link_.get());
  try {
    Close();
  } catch (...) {
    // Closing writes pending headers; a destructor has no one to tell.
  }
}

std::string TDbfTable::Version() { return "6.09"; }

void TDbfTable::SetTableName(const std::string& name) {
  if (Active()) throw EDbfError("Cannot change the table name of an open table.", FullFileName());
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) {
    table_name_ = name;
  } else {
    table_name_ = name.substr(slash + 1);
    SetFilePath(name.substr(0, slash + 1));
  }
}

void TDbfTable::SetFilePath(const std::string& path) {
  file_path_ = path;
  if (!file_path_.empty() && file_path_.back() != '/') file_path_.push_back('/');
}

std::string TDbfTable::FilePathFull() const {
  std::string full = std::filesystem::absolute(file_path_.empty() ? std::string(".") : file_path_)
                         .lexically_normal()
                         .string();
  if (full.empty() || full.back() != '/') full.push_back('/');
  return full;
}

std::string TDbfTable::FullFileName() const { return FilePathFull() + table_name_; }

void TDbfTable::SetTableLevel(int level) {
  if (level == 3 || level == 4 || level == 7 || level == 25) table_level_ = level;
}

void TDbfTable::SetShowDeleted(bool v) {
  if (v == show_deleted_) return;
  show_deleted_ = v;
  ++view_generation_;
  if (!Active()) return;
  CheckBrowseMode();
  First();
}

std::int64_t TDbfTable::RecordCount() const { return dbf_ ? dbf_->RecordCount() : 0; }

std::int64_t TDbfTable::RecNo() const {
  if (State() == TDataSetState::dsInsert || cur_no_ <= 0) return -1;
  if (!active_) return cur_no_;
  if (seq_no_ != cur_no_) {
    seq_ = IndexSequence();
    seq_no_ = cur_no_;
  }
  return seq_;
}

std::int64_t TDbfTable::IndexSequence() const {
  // The tree keeps no counts: the place is counted, once after a jump (walks keep the number
  // up to date step by step), among the entries of the records the cursor shows. An index
  // of every record (not distinct, not limited to a range) holds one entry per record, so
  // it is counted from both ends at once: the first and the last screens cost the same in a
  // table of any size.
  std::int64_t shown_total = 0;
  // Counting reads records through the table's own window; no cursor moves.
  const std::vector<bool>& shown = const_cast<TDbfTable*>(this)->ShownRecords(shown_total);
  const std::int64_t count = dbf_->RecordCount();
  const auto counted = [&](std::uint32_t r) { return r >= 1 && r <= count && (shown.empty() || shown[r]); };
  TIndexPath path;
  if (has_range_) active_->LowerBound(path, reinterpret_cast<const unsigned char*>(range_low_.data()), low_prefix_);
  else active_->First(path);
  const bool every_record = !has_range_ && !active_->Options().Unique && !active_->Options().Primary;
  TIndexPath back;
  if (every_record) active_->Last(back);
  bool forward = true, backward = every_record && back.Valid();
  const unsigned char* key;
  std::uint32_t r;
  const std::uint32_t want = static_cast<std::uint32_t>(cur_no_);
  const std::int64_t limit = 2 * count + 64;
  // Shown entries passed before the record (from the start) and after it (from the end).
  std::int64_t before = 0, after = 0;
  for (std::int64_t steps = 0; steps < limit && (forward || backward); ++steps) {
    if (forward) {
      forward = active_->Entry(path, key, r);
      if (forward && r == want) return before + 1;
      if (forward && counted(r)) ++before;
      forward = forward && active_->Next(path);
    }
    if (backward) {
      backward = active_->Entry(back, key, r);
      if (backward && r == want) return shown_total - after - (counted(r) ? 1 : 0) + 1;
      if (backward && counted(r)) ++after;
      backward = backward && active_->Prior(back);
    }
  }
  return -1;
}

const std::vector<bool>& TDbfTable::ShownRecords(std::int64_t& total) {
  const std::int64_t count = dbf_->RecordCount();
  const bool filtering = Filtered() && (filter_parser_ || OnFilterRecord);
  if (show_deleted_ && !filtering) {
    shown_.clear();
    total = count;
    return shown_;
  }
  // A handler may answer differently each time; in shared modes other programs write too,
  // so there the count serves only the moment it was made in, as the read-ahead window does.
  constexpr auto kSharedLifetime = std::chrono::milliseconds(16);
  const auto now = std::chrono::steady_clock::now();
  const bool fresh = shown_valid_ && !(Filtered() && OnFilterRecord) && shown_writes_ == dbf_->WriteCount() &&
                     shown_records_ == count && shown_generation_ == view_generation_ &&
                     (!dbf_->IsShared() || now - shown_time_ < kSharedLifetime);
  if (!fresh) {
    shown_.assign(static_cast<std::size_t>(count + 1), false);
    shown_count_ = 0;
    // Large reads of whole records, each looked at where it lies: a million records cost
    // about as much as copying them once.
    const auto size = static_cast<std::size_t>(dbf_->RecordSize());
    const std::int64_t per_read = std::max<std::int64_t>(1, static_cast<std::int64_t>((std::size_t{1} << 20) / size));
    std::vector<char> records(static_cast<std::size_t>(per_read) * size);
    const bool handler = Filtered() && OnFilterRecord;
    std::vector<char> copy(handler ? size : 0);
    for (std::int64_t first = 1; first <= count;) {
      const std::int64_t want = std::min(per_read, count - first + 1);
      const std::int64_t got = dbf_->ReadRecords(first, want, records.data());
      for (std::int64_t k = 0; k < got; ++k) {
        const char* rec = records.data() + static_cast<std::size_t>(k) * size;
        bool shown;
        if (handler) {
          std::memcpy(copy.data(), rec, size);
          shown = ReadAccepted(first + k, copy);
        } else {
          shown = ShownWithoutHandler(rec);
        }
        if (!shown) continue;
        shown_[static_cast<std::size_t>(first + k)] = true;
        ++shown_count_;
      }
      if (got < want) break;
      first += got;
    }
    // Nothing hidden: the entries count as they stand.
    if (shown_count_ == count) shown_.clear();
    shown_valid_ = true;
    shown_writes_ = dbf_->WriteCount();
    shown_records_ = count;
    shown_generation_ = view_generation_;
    shown_time_ = now;
  }
  total = shown_count_;
  return shown_;
}

bool TDbfTable::Editing() const {
  return State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert;
}

const char* TDbfTable::CurrentBuffer() const {
  if (Editing() && !in_filter_) return edit_.data();
  return cur_no_ > 0 ? cur_.data() : nullptr;
}

const TDbfFieldDefs& TDbfTable::NativeFieldDefs() const {
  if (!dbf_) throw EDbfError("The table is not open.", FullFileName());
  return dbf_->FieldDefs();
}

// ---------------------------------------------------------------------------------------
// Opening and closing

void TDbfTable::RequireFileStorage() const {
  if (Storage == TDbfStorage::stoMemory)
    throw EDbfError("This operation needs a table stored in a file.", FullFileName());
}

void TDbfTable::InternalOpen() {
  const bool memory = Storage == TDbfStorage::stoMemory;
  if (table_name_.empty() && !memory) throw EDbfError("No table name given.");
  const std::string path = FullFileName();
  if (memory ? MemoryStream().empty() : !Exists(path) && OpenMode != TDbfOpenMode::omNormal) {
    bool allow = true;
    if (BeforeAutoCreate) BeforeAutoCreate(*this, allow);
    if (!allow) {
      AbandonOpen();
      return;
    }
    CreateTableFile();
  }
  const TPagedFileMode mode = memory        ? TPagedFileMode::pfMemoryOpen
                              : ReadOnly()  ? TPagedFileMode::pfReadOnly
                              : Exclusive   ? TPagedFileMode::pfExclusiveOpen
                                            : TPagedFileMode::pfReadWriteOpen;
  auto file = std::make_unique<TDbfFile>(path);
  if (memory) {
    file->SetMemoryStream(&MemoryStream());
    file->SetMemoMemoryStream(&MemoMemoryStream());
  }
  file->SetDateTimeHandling(DateTimeHandling);
  if (OnTranslate)
    file->SetTranslator([this](std::string_view in, std::string& out, bool to_table) { OnTranslate(*this, in, out, to_table); });
  if (!file->Open(mode)) {
    // The header describes no records at all: nothing to show, and not an error.
    AbandonOpen();
    return;
  }
  // A rewrite killed between putting the new memo file and the new table in place is
  // finished before anything is read; the other leftovers of one are removed.
  if (!memory && file->IsWritable() && FinishInterruptedRewrite(path) && !file->Open(mode)) {
    AbandonOpen();
    return;
  }
  if (WriteBehind) file->SetWriteBehind(kWriteBehindBytes);  // honoured by exclusive opens only
  dbf_ = std::move(file);
  // A production index the header promises but the folder lacks: by default the promise is
  // dropped; a caller that keeps it gets no open table.
  if (!memory && dbf_->TableLevel() != 25 && dbf_->ProductionIndexFlag() &&
      dbf_->ProductionIndexFileName().empty()) {
    bool keep = false;
    if (OnIndexMissing) OnIndexMissing(*this, keep);
    if (keep) {
      dbf_->Close();
      dbf_.reset();
      AbandonOpen();
      return;
    }
    // In memory only: the header reaches the file when a record or the structure changes.
    if (dbf_->Header().size() > 28) dbf_->Header()[28] = 0;
  }
  table_level_ = dbf_->TableLevel();
  language_id_ = dbf_->LanguageId();

  // Character conversion.
  language_read_only_ = false;
  if (!dbf_->ConversionAvailable()) {
    const TDbfLanguageAction action = OnLanguageWarning ? OnLanguageWarning(*this) : TDbfLanguageAction::laReadOnly;
    switch (action) {
      case TDbfLanguageAction::laReadOnly: break;
      case TDbfLanguageAction::laForceOEM: dbf_->SetUseCodePage(codepage::OemCodePage()); break;
      case TDbfLanguageAction::laForceANSI: dbf_->SetUseCodePage(codepage::AnsiCodePage()); break;
      case TDbfLanguageAction::laDefault: dbf_->SetUseCodePage(0); break;
    }
    language_read_only_ = !dbf_->ConversionAvailable();
  }
  if (!dbf_->ConversionAvailable()) translation_ = TDbfTranslationMode::tmNotAvailable;
  else if (dbf_->UseCodePage() == 0 || dbf_->UseCodePage() == codepage::AnsiCodePage()) translation_ = TDbfTranslationMode::tmNoneNeeded;
  else if (dbf_->UseCodePage() == codepage::OemCodePage()) translation_ = TDbfTranslationMode::tmOem;
  else translation_ = TDbfTranslationMode::tmInstalled;

  // Record-source fields; a repeated name gets the smallest free number from 2 on.
  FieldDefs.Clear();
  const TDbfFieldDefs& defs = dbf_->FieldDefs();
  for (const TDbfFieldDef& d : defs) {
    std::string name = d.FieldName();
    if (FieldDefs.IndexOf(name) >= 0) {
      for (int n = 2;; ++n) {
        const std::string candidate = d.FieldName() + std::to_string(n);
        if (FieldDefs.IndexOf(candidate) < 0 && defs.IndexOf(candidate) < 0) {
          name = candidate;
          break;
        }
      }
    }
    TFieldDef def;
    def.Name = name;
    def.DataType = d.FieldType();
    def.Required = d.Required();
    if (IsTextType(def.DataType) || def.DataType == TFieldType::ftBCD ||
        def.DataType == TFieldType::ftBytes || def.DataType == TFieldType::ftFMTBcd)
      def.Size = d.Size();
    if (IsRealType(def.DataType)) def.Precision = d.Precision();
    FieldDefs.Add(def);
  }
  CreateFields();
  blobs_.clear();
  // Without its memo file a memo cannot be stored: such fields are read-only from the start
  // rather than failing when the edit is posted.
  const bool no_memo_file = dynamic_cast<const TNullMemoFile*>(dbf_->MemoFile()) != nullptr;
  for (int i = 0; i < defs.Count(); ++i) {
    if (Fields(i).DataType() == TFieldType::ftAutoInc) Fields(i).SetReadOnly(true);
    if (no_memo_file && defs[i].IsBlob()) Fields(i).SetReadOnly(true);
    blobs_.push_back(defs[i].IsBlob() ? std::make_unique<TDbfBlobStream>(i) : nullptr);
  }
  cur_.assign(static_cast<std::size_t>(dbf_->RecordLength()), ' ');
  scratch_ = cur_;
  cur_no_ = 0;
  try {
    OpenIndexes();
  } catch (...) {
    InternalClose();
    throw;
  }
  // A filter that does not parse is dropped, so that the table still opens.
  if (Filtered() || !Filter().empty()) CompileFilter(true);
  SetMasterRange();
}

void TDbfTable::InternalClose() {
  ++view_generation_;
  if (edit_locked_ && dbf_) dbf_->UnlockRecord(cur_no_);
  edit_locked_ = false;
  blobs_.clear();
  filter_parser_.reset();
  DestroyFields();
  CloseIndexes();
  cur_no_ = 0;
  peek_no_ = 0;
  cur_.clear();
  edit_.clear();
  // Last, and gone even when closing fails: a table that writes behind reports its last
  // writes here.
  if (const std::unique_ptr<TDbfFile> file = std::move(dbf_)) file->Close();
}

bool TDbfTable::CanModifyData() const {
  return dbf_ && dbf_->IsWritable() && !language_read_only_ && !index_read_only_;
}

// ---------------------------------------------------------------------------------------
// The cursor

bool TDbfTable::ShownWithoutHandler(const char* rec) {
  if (!show_deleted_ && rec[0] == '*') return false;
  return !(Filtered() && filter_parser_ && filter_parser_->Evaluate(rec).i == 0);
}

bool TDbfTable::ReadAccepted(std::int64_t n, std::vector<char>& buf) {
  if (!ShownWithoutHandler(buf.data())) return false;
  if (!Filtered() || !OnFilterRecord) return true;
  // The handler reads the fields of the current record: show it the candidate.
  std::swap(cur_, buf);
  const std::int64_t saved = cur_no_;
  cur_no_ = n;
  in_filter_ = true;
  bool ok = false;
  try {
    ok = OnFilterRecord(*this);
  } catch (...) {
    std::swap(cur_, buf);
    cur_no_ = saved;
    in_filter_ = false;
    throw;
  }
  std::swap(cur_, buf);
  cur_no_ = saved;
  in_filter_ = false;
  return ok;
}

std::int64_t TDbfTable::WalkAhead(std::int64_t n, int step, char* out, std::int64_t last) {
  // A handler may read the table and so move the window: it sees a copy, one of this walk's
  // own, as it may walk the table too.
  const bool handler = Filtered() && OnFilterRecord;
  std::vector<char> copy(handler ? cur_.size() : 0);
  const auto size = static_cast<std::size_t>(dbf_->RecordSize());
  // One walk over records passed by takes a small part of the window's lifetime: the age
  // is checked on its first record and then every so many records.
  constexpr int kAgeCheckEvery = 64;
  int since_check = 0;
  // The walk ends where the file's whole records end, which the read tells.
  for (std::int64_t i = n; i >= 1 && (last <= 0 || i <= last); i += step) {
    const char* rec = dbf_->RecordAhead(i, step, since_check == 0);
    if (rec == nullptr) break;
    if (++since_check == kAgeCheckEvery) since_check = 0;
    if (handler) {
      std::memcpy(copy.data(), rec, size);
      if (!ReadAccepted(i, copy)) continue;
      rec = copy.data();
    } else if (!ShownWithoutHandler(rec)) {
      continue;
    }
    if (out != nullptr) std::memcpy(out, rec, size);
    return i;
  }
  return 0;
}

std::int64_t TDbfTable::Seek(std::int64_t n, int step) {
  const std::int64_t i = WalkAhead(n, step, cur_.data());
  if (i != 0) cur_no_ = i;
  return i;
}

bool TDbfTable::InternalFirst() {
  index_direction_ = 0;
  if (active_) {
    if (has_range_) active_->LowerBound(ipath_, reinterpret_cast<const unsigned char*>(range_low_.data()), low_prefix_);
    else active_->First(ipath_);
    from_seq_ = 0;
    if (IndexSettle(1)) return true;
  } else if (Seek(1, 1)) {
    return true;
  }
  cur_no_ = 0;
  return false;
}

bool TDbfTable::InternalLast() {
  index_direction_ = 0;
  if (active_) {
    active_->Last(ipath_);
    from_seq_ = -1;
    if (IndexSettle(-1)) return true;
  } else if (Seek(dbf_->RecordCount(), -1)) {
    return true;
  }
  cur_no_ = 0;
  return false;
}

bool TDbfTable::InternalNext() { return cur_no_ > 0 && StepFrom(1); }

bool TDbfTable::InternalPrior() { return cur_no_ > 0 && StepFrom(-1); }

bool TDbfTable::StepFrom(int step) {
  if (active_) return IndexStepFrom(step);
  return Seek(cur_no_ + step, step) != 0;
}

bool TDbfTable::MoveTo(std::int64_t n) {
  scratch_.resize(cur_.size());
  if (n < 1 || !dbf_->ReadRecord(n, scratch_.data())) return false;
  std::swap(cur_, scratch_);
  cur_no_ = n;
  return true;
}

void TDbfTable::InternalRefresh() {
  // Memos are kept by their block, which another program may have rewritten in place.
  for (auto& s : blobs_)
    if (s && !s->Modified()) s->Forget();
  if (cur_no_ > 0 && MoveTo(cur_no_) && ReadAccepted(cur_no_, cur_)) return;
  const bool has = InternalFirst();
  SetCursorFlags(true, !has);
}

TBookmark TDbfTable::InternalGetBookmark() const { return cur_no_ > 0 ? cur_no_ : kNoBookmark; }

bool TDbfTable::InternalGotoBookmark(TBookmark b) { return MoveTo(b); }

bool TDbfTable::InternalBookmarkValid(TBookmark b) const {
  return dbf_ && b >= 1 && b <= dbf_->RecordCount();
}

// ---------------------------------------------------------------------------------------
// Values

bool TDbfTable::DecodeField(const char* buf, int index, TDbfBlobStream* stream, TVariant& out) const {
  if (!buf || !dbf_ || index < 0 || index >= dbf_->FieldCount()) {
    out.Clear();
    return false;
  }
  if (dbf_->FieldDefs()[index].IsBlob() && stream) {
    if (!(Editing() && stream->Modified() && buf == edit_.data())) dbf_->ReadBlob(index, buf, *stream);
    if (stream->Size() == 0) {
      out.Clear();
      return false;
    }
    if (dbf_->FieldDefs()[index].NativeFieldType() == 'M') out.SetString(stream->Data());
    else out.SetBytes(stream->Data());
    return true;
  }
  return dbf_->GetFieldData(index, buf, out);
}

bool TDbfTable::GetFieldValue(int index, TVariant& out) const {
  TDbfBlobStream* stream = (index >= 0 && static_cast<std::size_t>(index) < blobs_.size())
                               ? blobs_[static_cast<std::size_t>(index)].get() : nullptr;
  return DecodeField(CurrentBuffer(), index, stream, out);
}

bool TDbfTable::AppendFieldText(int index, const TValueTextFormat& format, std::string& out) const {
  const char* buf = CurrentBuffer();
  // Blob fields are not read here: their values live in the blob streams.
  if (!buf || !dbf_ || index < 0 || index >= dbf_->FieldCount()) return false;
  return dbf_->AppendFieldText(index, buf, format, out);
}

void TDbfTable::ForEachShownRecord(const std::function<bool(std::int64_t)>& visit) {
  if (!dbf_) return;
  std::vector<char> buf(cur_.size());
  if (active_) {
    TIndexPath path;
    if (has_range_) active_->LowerBound(path, reinterpret_cast<const unsigned char*>(range_low_.data()), low_prefix_);
    else active_->First(path);
    const std::int64_t count = dbf_->RecordCount();
    const unsigned char* key;
    std::uint32_t r;
    for (bool more = active_->Entry(path, key, r); more; more = active_->Next(path) && active_->Entry(path, key, r)) {
      int side = 0;
      if (!InRange(key, side)) {
        if (side > 0) return;
        continue;
      }
      if (r < 1 || r > count || !dbf_->ReadRecord(r, buf.data())) continue;
      if (ReadAccepted(r, buf) && !visit(r)) return;
    }
    return;
  }
  for (std::int64_t n = WalkAhead(1, 1, nullptr); n != 0; n = WalkAhead(n + 1, 1, nullptr))
    if (!visit(n)) return;
}

bool TDbfTable::Peek(std::int64_t n) {
  if (peek_no_ == n) return true;
  peek_.resize(cur_.size());
  if (!dbf_ || !dbf_->ReadRecord(n, peek_.data())) {
    peek_no_ = 0;
    return false;
  }
  peek_no_ = n;
  return true;
}

bool TDbfTable::GetFieldValueOf(std::int64_t n, int index, TVariant& out) {
  if (n == cur_no_ && cur_no_ > 0 && State() != TDataSetState::dsInsert) return GetFieldValue(index, out);
  if (!Peek(n)) {
    out.Clear();
    return false;
  }
  // One stream serves every blob field of the peeked record, so it must read each time.
  peek_blob_.Forget();
  return DecodeField(peek_.data(), index, &peek_blob_, out);
}

std::int64_t TDbfTable::NextShownRecord(std::int64_t from, int step) {
  if (!dbf_) return 0;
  step = step > 0 ? 1 : -1;
  const std::int64_t count = dbf_->RecordCount();
  std::vector<char> buf(cur_.size());
  if (!active_) return from + step > count ? 0 : WalkAhead(from + step, step, nullptr, count);
  // Index order: find the record's entry with a path of our own, so the cursor stays put.
  TIndexPath path;
  const unsigned char* key;
  std::uint32_t r;
  if (from <= 0) {
    if (step < 0) return 0;
    if (has_range_) active_->LowerBound(path, reinterpret_cast<const unsigned char*>(range_low_.data()), low_prefix_);
    else active_->First(path);
  } else if (from > count) {
    if (step > 0) return 0;
    active_->Last(path);
  } else {
    if (!dbf_->ReadRecord(from, buf.data()) || !active_->MakeKey(buf.data(), key, false)) return 0;
    const std::string k(reinterpret_cast<const char*>(key), static_cast<std::size_t>(active_->KeyLength()));
    const bool on_record = active_->Refind(path, reinterpret_cast<const unsigned char*>(k.data()), static_cast<std::uint32_t>(from));
    if (!path.Valid()) {
      // Every key is below the record's: only a step back finds anything.
      if (step > 0) return 0;
      active_->Last(path);
    } else if (on_record || step < 0) {
      // Not found again, the path stands on the entry after the record's place.
      if (!(step > 0 ? active_->Next(path) : active_->Prior(path))) return 0;
    }
  }
  std::int64_t steps = 0;
  while (active_->Entry(path, key, r)) {
    int side = 0;
    if (!InRange(key, side)) {
      if (side == step) return 0;
    } else if (r >= 1 && r <= count && dbf_->ReadRecord(r, buf.data()) && ReadAccepted(r, buf)) {
      return r;
    }
    if (++steps > 2 * count + 64) throw EDbfError(index_messages::kCorrupt, active_->File().FileName(), "the walk does not end");
    if (!(step > 0 ? active_->Next(path) : active_->Prior(path))) return 0;
  }
  return 0;
}

double TDbfTable::OrderPosition(std::int64_t n) {
  const std::int64_t count = RecordCount();
  if (count <= 1 || n < 1) return 0;
  if (!active_) return n >= count ? 1.0 : static_cast<double>(n - 1) / static_cast<double>(count - 1);
  // In index order the place of the record's entry in the tree tells where it stands: each
  // level adds its share of the page's entries, scaled by the levels above.
  std::vector<char> buf(cur_.size());
  const unsigned char* key;
  if (!dbf_->ReadRecord(n, buf.data()) || !active_->MakeKey(buf.data(), key, false)) return 0;
  const std::string k(reinterpret_cast<const char*>(key), static_cast<std::size_t>(active_->KeyLength()));
  TIndexPath path;
  active_->Refind(path, reinterpret_cast<const unsigned char*>(k.data()), static_cast<std::uint32_t>(n));
  if (!path.Valid()) return 1.0;
  double position = 0, scale = 1;
  for (const TIndexPath::Level& level : path.levels) {
    const int entries = std::max(1, level.page.leaf ? level.page.Count() : level.page.Count() + 1);
    position += scale * level.idx / entries;
    scale /= entries;
  }
  return std::clamp(position, 0.0, 1.0);
}

std::int64_t TDbfTable::RecordAtPosition(double fraction) {
  const std::int64_t count = RecordCount();
  if (count == 0) return 0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  if (!active_ || fraction <= 0 || fraction >= 1) {
    if (active_) return fraction <= 0 ? NextShownRecord(0, 1) : NextShownRecord(count + 1, -1);
    const std::int64_t n = 1 + static_cast<std::int64_t>(std::llround(fraction * static_cast<double>(count - 1)));
    if (std::int64_t after = NextShownRecord(n - 1, 1)) return after;
    return NextShownRecord(n, -1);
  }
  // In index order, narrow down on the records' positions: physical numbers say nothing
  // about the order, so probe evenly spread records and keep the closest.
  std::int64_t best = 0;
  double best_gap = 2;
  for (int probe = 0; probe < 64; ++probe) {
    const std::int64_t n = 1 + (count - 1) * probe / 63;
    const double gap = std::fabs(OrderPosition(n) - fraction);
    if (gap < best_gap) {
      best_gap = gap;
      best = n;
    }
  }
  std::vector<char> buf(cur_.size());
  if (dbf_->ReadRecord(best, buf.data()) && ReadAccepted(best, buf)) {
    int side = 0;
    const unsigned char* key;
    if (active_->MakeKey(buf.data(), key, false) && InRange(key, side)) return best;
  }
  if (std::int64_t after = NextShownRecord(best, 1)) return after;
  return NextShownRecord(best, -1);
}

bool TDbfTable::IsRecordDeleted(std::int64_t n) {
  if (n == cur_no_ && cur_no_ > 0) return RecordIsDeleted();
  return !Peek(n) || peek_[0] == '*';
}

void TDbfTable::InternalSetFieldValue(int index, const TVariant& v) {
  if (TDbfBlobStream* stream = blobs_.at(static_cast<std::size_t>(index)).get()) {
    std::string value;
    if (!v.IsNull()) value = (v.kind() == TVariant::Kind::String || v.kind() == TVariant::Kind::Bytes) ? v.str() : Fields(index).AsString();
    stream->Assign(std::move(value));
    stream->Seek(stream->Size());
    stream->SetModified(true);
    return;
  }
  dbf_->SetFieldData(index, edit_.data(), v);
}

TDbfBlobStream& TDbfTable::CreateBlobStream(int field_index, bool for_writing) {
  if (!dbf_) throw EDbfError("The table is not open.", FullFileName());
  TDbfBlobStream* stream = blobs_.at(static_cast<std::size_t>(field_index)).get();
  if (!stream) throw EDbfError("Field is not a memo, binary or general field.", FullFileName(), Fields(field_index).FieldName());
  if (for_writing && !Editing()) throw EDbfError(kNotEditing, FullFileName());
  if (const char* buf = CurrentBuffer(); buf && !(Editing() && stream->Modified()))
    dbf_->ReadBlob(field_index, buf, *stream);
  stream->Seek(0);
  return *stream;
}

void TDbfTable::ResetBlobStreams() {
  for (auto& s : blobs_)
    if (s) {
      s->Forget();
      s->SetModified(false);
    }
}

void TDbfTable::CommitBlobs() {
  for (std::size_t i = 0; i < blobs_.size(); ++i)
    if (blobs_[i] && blobs_[i]->Modified()) {
      // A stream written through CreateBlobStream ends where the writer stopped.
      if (blobs_[i]->Position() < blobs_[i]->Size() && blobs_[i]->Position() == 0) blobs_[i]->Seek(blobs_[i]->Size());
      dbf_->CommitBlob(static_cast<int>(i), edit_.data(), *blobs_[i]);
    }
}

// ---------------------------------------------------------------------------------------
// Editing

void TDbfTable::InternalEdit() {
  if (!dbf_->LockRecord(cur_no_, false)) throw EDbfError(dbf_messages::kRecordLocked, FullFileName());
  edit_locked_ = true;
  edit_.resize(cur_.size());
  if (!dbf_->ReadRecord(cur_no_, edit_.data())) {
    dbf_->UnlockRecord(cur_no_);
    edit_locked_ = false;
    throw EDbfError("Record not found.", FullFileName(), std::to_string(cur_no_));
  }
  before_edit_ = edit_;
  if (dbf_->LockField() >= 0) {
    dbf_->StampLockField(edit_.data());
    dbf_->WriteRecord(cur_no_, edit_.data());
  }
  ResetBlobStreams();
}

void TDbfTable::InternalInsert(bool) {
  // New records always go to the end of the file.
  edit_.resize(cur_.size());
  dbf_->InitRecord(edit_.data());
  for (auto& s : blobs_)
    if (s) {
      s->Clear();
      s->Forget();
      s->SetModified(false);
    }
}

void TDbfTable::InternalPost() {
  peek_no_ = 0;
  seq_no_ = 0;  // the record may have moved in the order
  cur_key_no_ = 0;
  CommitBlobs();
  if (State() == TDataSetState::dsInsert) {
    // Every key is made, and a distinct index refuses the record, before anything is
    // written: a key that cannot be stored stops the append here, not halfway.
    for (TIndexTag* tag : AllTags()) {
      const unsigned char* key;
      if (!tag->MakeKey(edit_.data(), key, true) || !tag->Options().Primary) continue;
      if (const std::uint32_t holder = tag->FindKey(key)) {
        std::string message = index_messages::kKeyViolation;
        message += "\nIndex: " + (tag->File().IsMultiple() ? tag->Name() : tag->File().FileName().substr(tag->File().FileName().find_last_of('/') + 1));
        message += DbfFormat("\nRecord=%u Key='%s'.", holder, tag->KeyDisplay(key).c_str());
        throw EDbfKeyViolation(message, FullFileName());
      }
    }
    // Marked while the record is in the table but not yet in every index: a crash in
    // between is found by the next open, which adds the missing keys.
    const bool indexed = !index_files_.empty();
    if (indexed) dbf_->SetAppendPending(true);
    const std::int64_t n = dbf_->AppendRecord(edit_.data());
    InsertKeys(n, edit_.data());
    if (indexed) dbf_->SetAppendPending(false);
    cur_ = edit_;
    cur_no_ = n;
  } else {
    UpdateKeys(cur_no_, before_edit_.data(), edit_.data());
    dbf_->WriteRecord(cur_no_, edit_.data());
    cur_ = edit_;
    if (edit_locked_) dbf_->UnlockRecord(cur_no_);
    edit_locked_ = false;
  }
  ResetBlobStreams();
}

void TDbfTable::InternalCancel() {
  if (edit_locked_) dbf_->UnlockRecord(cur_no_);
  edit_locked_ = false;
  ResetBlobStreams();
}

bool TDbfTable::InternalDelete() {
  if (!dbf_->LockRecord(cur_no_, false)) throw EDbfError(dbf_messages::kRecordLocked, FullFileName());
  struct Unlock {
    TDbfFile* f;
    std::int64_t n;
    ~Unlock() { f->UnlockRecord(n); }
  } unlock{dbf_.get(), cur_no_};
  scratch_.resize(cur_.size());
  if (!dbf_->ReadRecord(cur_no_, scratch_.data())) throw EDbfError("Record not found.", FullFileName(), std::to_string(cur_no_));
  scratch_[0] = '*';
  peek_no_ = 0;
  for (TIndexTag* tag : AllTags()) tag->RecordDeleted(cur_no_, scratch_.data());
  dbf_->StampLockField(scratch_.data());
  dbf_->WriteRecord(cur_no_, scratch_.data());
  cur_ = scratch_;
  if (show_deleted_) return true;
  if (StepFrom(1)) return true;
  if (StepFrom(-1)) return true;
  cur_no_ = 0;
  return false;
}

bool TDbfTable::RecordIsDeleted() const {
  const char* buf = CurrentBuffer();
  return !buf || buf[0] == '*';
}

void TDbfTable::RecallRecord() {
  if (!Active()) throw EDbfError("The table is not open.", FullFileName());
  if (!Editing()) Edit();
  if (edit_[0] == '*') {
    peek_no_ = 0;
    // A distinct index takes the key back, or refuses the recall; the indexes told before
    // the refusal forget the record again.
    const std::vector<TIndexTag*> tags = AllTags();
    for (std::size_t i = 0; i < tags.size(); ++i) {
      try {
        tags[i]->RecordRecalled(cur_no_, edit_.data());
      } catch (...) {
        for (std::size_t j = 0; j < i; ++j) tags[j]->RecordDeleted(cur_no_, edit_.data());
        throw;
      }
    }
    edit_[0] = ' ';
    dbf_->WriteRecord(cur_no_, edit_.data());
    cur_[0] = ' ';
  }
}

// ---------------------------------------------------------------------------------------
// Filters

void TDbfTable::FilterChanged() {
  // A text that already failed has been reported; changing only the options (or switching
  // filtering) must not report it again, or no later text would ever get compiled.
  ++view_generation_;
  if (!failed_filter_.empty() && Filter() == failed_filter_) filter_parser_.reset();
  else CompileFilter(false);
  const bool has = InternalFirst();
  SetCursorFlags(true, !has);
  DataChanged();
}

void TDbfTable::CompileFilter(bool drop_on_error) {
  ++view_generation_;
  filter_parser_.reset();
  if (Filter().empty()) return;
  // Filters compare text as the user sees it, not as the table stores it.
  auto parser = std::make_unique<TDbfParser>(*dbf_, TStringFieldMode::smConverted);
  parser->SetCaseInsensitive(FilterOptions().CaseInsensitive);
  parser->SetPartialMatch(!FilterOptions().NoPartialCompare);
  try {
    parser->Parse(Filter());
    if (parser->ResultType() != TExpressionType::etBoolean)
      throw EParserException("The filter \"" + Filter() + "\" is not a condition.");
  } catch (const std::exception&) {
    if (!drop_on_error) {
      failed_filter_ = Filter();
      throw;
    }
    SetFilter("");
    return;
  }
  failed_filter_.clear();
  filter_parser_ = std::move(parser);
}

// ---------------------------------------------------------------------------------------
// Searching

std::vector<int> TDbfTable::ResolveFieldList(std::string_view names) const {
  std::vector<int> out;
  for (const std::string_view name : SplitFieldNames(names)) out.push_back(FieldByName(name).Index());
  return out;
}

bool TDbfTable::MatchesValues(const std::vector<int>& fields, const std::vector<TVariant>& values,
                              TLocateOptions options) {
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const TField& f = Fields(fields[k]);
    const TVariant& want = k < values.size() ? values[k] : TVariant();
    const TFieldType t = f.DataType();
    if (IsTextType(t) || IsMemoType(t)) {
      std::string have(TrimBlanks(f.AsString()));
      std::string_view key;
      std::string key_text;
      if (want.kind() == TVariant::Kind::String) {
        key = want.str();
      } else if (!want.IsNull()) {
        std::string s;
        AppendValueText(s, TFieldType::ftString, want, FormatSettings, false);
        key_text = std::move(s);
        key = key_text;
      }
      if (options.PartialKey) {
        if (key.empty()) continue;
        if (have.size() < key.size()) return false;
        have.resize(key.size());
      }
      if (options.CaseInsensitive ? !SameText(have, key) : have != key) return false;
      continue;
    }
    if (want.IsNull() || f.IsNull()) {
      if (want.IsNull() != f.IsNull()) return false;
      continue;
    }
    if (t == TFieldType::ftBoolean) {
      if (f.AsBoolean() != (want.kind() == TVariant::Kind::Boolean ? want.boolean() : want.integer() != 0)) return false;
      continue;
    }
    double w = 0;
    switch (want.kind()) {
      case TVariant::Kind::Integer: w = static_cast<double>(want.integer()); break;
      case TVariant::Kind::Currency: w = static_cast<double>(want.currency()) / 10000.0; break;
      case TVariant::Kind::Float: case TVariant::Kind::DateTime: w = want.real(); break;
      case TVariant::Kind::Boolean: w = want.boolean() ? 1 : 0; break;
      default: {
        const TVariant parsed = TextToValue(t, want.str(), FormatSettings);
        if (parsed.IsNull()) return false;
        w = parsed.kind() == TVariant::Kind::Integer ? static_cast<double>(parsed.integer())
            : parsed.kind() == TVariant::Kind::Currency ? static_cast<double>(parsed.currency()) / 10000.0
                                                         : parsed.real();
      }
    }
    const double have = IsDateTimeType(t) ? f.AsDateTime() : f.AsFloat();
    if (std::fabs(have - w) > 1e-9 * std::max(1.0, std::fabs(w))) return false;
  }
  return !OnCompareRecord || OnCompareRecord(*this);
}

bool TDbfTable::Locate(std::string_view key_fields, const std::vector<TVariant>& values,
                       TLocateOptions options) {
  CheckBrowseMode();
  const std::vector<int> fields = ResolveFieldList(key_fields);
  const std::int64_t saved_no = cur_no_;
  const std::vector<char> saved = cur_;
  if (bool found = false; LocateByIndex(fields, values, options, found)) {
    if (found) {
      SetCursorFlags(false, false);
      DataChanged(TDataEvent::deDataSetScroll);
      if (AfterScroll) AfterScroll(*this);
      return true;
    }
    cur_no_ = saved_no;
    cur_ = saved;
    return false;
  }
  for (std::int64_t n = Seek(1, 1); n != 0; n = Seek(n + 1, 1)) {
    if (MatchesValues(fields, values, options)) {
      SetCursorFlags(false, false);
      DataChanged(TDataEvent::deDataSetScroll);
      if (AfterScroll) AfterScroll(*this);
      return true;
    }
  }
  cur_no_ = saved_no;
  cur_ = saved;
  return false;
}

std::optional<std::vector<TVariant>> TDbfTable::Lookup(std::string_view key_fields,
                                                       const std::vector<TVariant>& values,
                                                       std::string_view result_fields) {
  CheckBrowseMode();
  const std::vector<int> fields = ResolveFieldList(key_fields);
  const std::vector<int> results = ResolveFieldList(result_fields);
  const std::int64_t saved_no = cur_no_;
  const std::vector<char> saved = cur_;
  std::optional<std::vector<TVariant>> found;
  for (std::int64_t n = Seek(1, 1); n != 0; n = Seek(n + 1, 1)) {
    if (MatchesValues(fields, values, TLocateOptions{})) {
      std::vector<TVariant> out;
      for (int r : results) out.push_back(Fields(r).Value());
      found = std::move(out);
      break;
    }
  }
  cur_no_ = saved_no;
  cur_ = saved;
  return found;
}

// ---------------------------------------------------------------------------------------
// Master-detail

void TDbfTable::SetMasterSource(TDataSet* master) {
  for (TDataSet* m = master; m != nullptr;) {
    if (m == this) throw EDbfError("Circular datalinks are not allowed", FullFileName());
    const auto* t = dynamic_cast<TDbfTable*>(m);
    m = t ? t->master_ : nullptr;
  }
  if (master_) master_->RemoveDataLink(master_link_.get());
  master_ = master;
  if (master_) {
    if (!master_link_) master_link_ = std::make_unique<TMasterLink>(*this);
    master_->AddDataLink(master_link_.get());
    MasterChanged();
  } else if (Active() && has_range_) {
    ClearKeyRange();
  }
}

void TDbfTable::SetMasterFields(const std::string& names) {
  master_fields_ = names;
  MasterChanged();
}

bool TDbfTable::SetMasterRange() {
  if (!master_ || master_fields_.empty() || !active_ || !master_->Active()) return false;
  const std::vector<std::string_view> names = SplitFieldNames(master_fields_);
  if (names.empty()) return false;
  TVariant key;
  if (names.size() == 1) {
    key = master_->FieldByName(names[0]).Value();
  } else {
    std::string text;
    for (const std::string_view name : names) {
      const TField& f = master_->FieldByName(name);
      std::string part = f.AsString();
      if (IsTextType(f.DataType()) && static_cast<int>(part.size()) < f.Size())
        part.resize(static_cast<std::size_t>(f.Size()), ' ');
      text += part;
    }
    key = TVariant::String(text);
  }
  // Whole keys: a master "Ann" must not show the details of "Anna".
  range_low_ = KeyOf(*active_, key, false, low_prefix_);
  range_high_ = range_low_;
  high_prefix_ = low_prefix_;
  has_range_ = true;
  return true;
}

void TDbfTable::MasterChanged() {
  if (!Active() || State() != TDataSetState::dsBrowse || !SetMasterRange()) return;
  const bool has = InternalFirst();
  SetCursorFlags(true, !has);
  DataChanged();
}

// ---------------------------------------------------------------------------------------
// Indexes


bool TDbfTable::IsFileIndexName(const std::string& name) {
  const std::string base = FileBase(name);
  const std::size_t dot = base.find_last_of('.');
  return dot != std::string::npos && dot + 1 < base.size();
}

std::string TDbfTable::IndexPath(const std::string& name) const {
  if (name.find('/') != std::string::npos) return name;
  const std::string exact = FilePathFull() + name;
  const std::string found = FindFileNoCase(exact);
  return found.empty() ? exact : found;
}

TIndexFile* TDbfTable::ProductionIndex() const {
  for (const auto& f : index_files_)
    if (f->IsMultiple() && StemOf(FileBase(f->FileName())) == StemOf(FileBase(FullFileName()))) return f.get();
  for (const auto& f : index_files_)
    if (f->IsMultiple() && UpperAscii(StemOf(FileBase(f->FileName()))) == UpperAscii(StemOf(FileBase(FullFileName()))))
      return f.get();
  return nullptr;
}

void TDbfTable::SetProductionFlag(bool on) {
  const unsigned char v = on ? 1 : 0;
  if (dbf_->Header().size() > 28) dbf_->Header()[28] = v;
  dbf_->WriteAt(28, &v, 1);
}

std::vector<TIndexTag*> TDbfTable::AllTags() const {
  std::vector<TIndexTag*> out;
  for (const auto& f : index_files_)
    for (int i = 0; i < f->TagCount(); ++i) out.push_back(&f->Tag(i));
  return out;
}

const TDbfTable::TIndexNameEntry* TDbfTable::FindIndexName(std::string_view name) const {
  const std::string want = UpperAscii(Trim(name));
  for (const auto& e : index_names_)
    if (UpperAscii(e.name) == want) return &e;
  for (const auto& e : index_names_)
    if (!e.file->IsMultiple() && UpperAscii(FileBase(e.name)) == UpperAscii(FileBase(std::string(Trim(name))))) return &e;
  return nullptr;
}

TIndexFile* TDbfTable::OpenIndexFile(const std::string& path, const std::string& listed_name) {
  auto file = std::make_unique<TIndexFile>(path, *dbf_);
  try {
    file->Open(index_mode_);
  } catch (const EDbfError& e) {
    // A damaged index never keeps the records from being read: opened read-only, the table
    // opens without it and says which index was left out. A table opened for writing
    // refuses instead, since that index would go stale, unless it is opened to repair it.
    if (dbf_->IsWritable() && !LeaveDamagedIndexesClosed) throw;
    if (dbf_->IsWritable()) index_read_only_ = true;
    damaged_indexes_.push_back({path, e.Message(), e.Detail()});
    return nullptr;
  }
  const TLocaleError error = file->LocaleError(dbf_->LanguageId());
  if (error != TLocaleError::leNone) {
    const TLocaleSolution answer = OnLocaleError ? OnLocaleError(*this, error, path) : TLocaleSolution::lsNotOpen;
    switch (answer) {
      case TLocaleSolution::lsNotOpen:
        // Left closed it would go stale as records change: the table stays unmodifiable.
        index_read_only_ = true;
        file->Close();
        return nullptr;
      case TLocaleSolution::lsNoEdit: index_read_only_ = true; break;
      case TLocaleSolution::lsBinary: file->UseBinaryOrder(); break;
    }
  }
  // An index whose keys cannot be computed here would go stale: read-only.
  if (!file->Maintainable()) index_read_only_ = true;
  TIndexFile* raw = file.get();
  index_files_.push_back(std::move(file));
  if (raw->IsMultiple()) {
    for (int i = 0; i < raw->TagCount(); ++i) index_names_.push_back({raw->Tag(i).Name(), raw, &raw->Tag(i)});
  } else if (raw->TagCount() > 0) {
    index_names_.push_back({listed_name, raw, &raw->Tag(0)});
  }
  return raw;
}

void TDbfTable::OpenIndexes() {
  index_read_only_ = false;
  damaged_indexes_.clear();
  active_ = nullptr;
  if (Storage == TDbfStorage::stoMemory) {
    if (!IndexDefs.empty()) RequireFileStorage();
    if (!index_name_.empty()) ActivateIndex(index_name_);  // names the missing index
    return;
  }
  // Index files follow the mode the table was opened in, also when they are opened while
  // the table is held exclusively for a moment (creating an index).
  index_mode_ = !dbf_->IsWritable() ? TPagedFileMode::pfReadOnly
                : dbf_->IsShared()  ? TPagedFileMode::pfReadWriteOpen
                                    : TPagedFileMode::pfExclusiveOpen;
  if (dbf_->IsWritable()) {
    RemoveDeadIndexCopy(dbf_->TableLevel() != 25 && dbf_->ProductionIndexFlag() && !dbf_->ProductionIndexFileName().empty()
                            ? dbf_->ProductionIndexFileName()
                            : CompanionName(FullFileName(), ".mdx"));
    for (const TDbfIndexDef& d : IndexDefs)
      if (IsFileIndexName(d.IndexFile)) RemoveDeadIndexCopy(IndexPath(d.IndexFile));
  }
  if (dbf_->TableLevel() != 25 && dbf_->ProductionIndexFlag()) {
    const std::string mdx = dbf_->ProductionIndexFileName();
    if (!mdx.empty()) {
      if (TIndexFile* f = OpenIndexFile(mdx, FileBase(mdx))) {
        for (int i = 0; i < f->TagCount(); ++i) {
          const TIndexTag& t = f->Tag(i);
          const bool listed = std::any_of(IndexDefs.begin(), IndexDefs.end(), [&](const TDbfIndexDef& d) {
            return UpperAscii(d.IndexFile) == UpperAscii(t.Name());
          });
          if (!listed) {
            IndexDefs.push_back({t.Name(), t.Expression(), t.Options()});
            added_defs_.push_back(t.Name());
          }
        }
      }
    }
  }
  for (const TDbfIndexDef& d : IndexDefs) {
    if (!IsFileIndexName(d.IndexFile) || FindIndexName(d.IndexFile)) continue;
    const std::string path = IndexPath(d.IndexFile);
    if (UpperAscii(ExtOf(path)) == ".MDX" && ProductionIndex() &&
        UpperAscii(FileBase(path)) == UpperAscii(FileBase(ProductionIndex()->FileName())))
      continue;
    OpenIndexFile(path, d.IndexFile);
  }
  interrupted_append_ = false;
  if (dbf_->AppendPending() && !index_files_.empty()) RepairInterruptedAppend();
  active_ = nullptr;
  if (!index_name_.empty()) {
    if (!damaged_indexes_.empty() && !FindIndexName(index_name_)) {
      // The order asked for is that of a damaged index: physical order instead.
      index_name_.clear();
      return;
    }
    ActivateIndex(index_name_);
  }
}

void TDbfTable::RepairInterruptedAppend() {
  // Another program may be appending right now (its mark is this one): only a table no one
  // else has open is repaired; otherwise the interruption is only reported.
  const bool shared = dbf_->IsShared();
  if (!dbf_->IsWritable() || index_read_only_ || (shared && !dbf_->TryExclusive())) {
    interrupted_append_ = true;
    return;
  }
  struct Restore {
    TDbfFile* f;
    bool shared;
    ~Restore() {
      if (shared) {
        try {
          f->EndExclusive();
        } catch (...) {
        }
      }
    }
  } restore{dbf_.get(), shared};
  // A crash in the middle of an append may have cut a page split short as well as left the
  // record out: only indexes built anew from the records are sure to be whole again.
  RebuildHeldIndexes({});
  dbf_->SetAppendPending(false);
}

void TDbfTable::CloseIndexFiles() {
  active_ = nullptr;
  ipath_ = TIndexPath();
  index_names_.clear();
  cur_key_no_ = 0;
  cur_key_tag_ = nullptr;
  for (auto& f : index_files_) f->Close();
  index_files_.clear();
}

void TDbfTable::CloseIndexes() {
  CloseIndexFiles();
  for (const std::string& name : added_defs_)
    IndexDefs.erase(std::remove_if(IndexDefs.begin(), IndexDefs.end(),
                                   [&](const TDbfIndexDef& d) { return d.IndexFile == name; }),
                    IndexDefs.end());
  added_defs_.clear();
  index_read_only_ = false;
}

void TDbfTable::ActivateIndex(const std::string& name) {
  if (name.empty()) {
    active_ = nullptr;
    return;
  }
  const TIndexNameEntry* e = FindIndexName(name);
  if (!e) throw EDbfError(DbfFormat(index_messages::kNotExists, name.c_str()), FullFileName());
  // An index whose keys cannot be computed here is still walked and searched by the keys it
  // stores; it only must not be written through, and its table cannot be modified.
  if (!e->tag->Maintainable() && CanModifyData())
    throw EDbfError(DbfFormat(index_messages::kCannotOpen, name.c_str()), e->file->FileName(), e->tag->UnusableReason());
  active_ = e->tag;
}

void TDbfTable::SetIndexName(const std::string& name) {
  if (!Active()) {
    index_name_ = name;
    return;
  }
  CheckBrowseMode();
  ActivateIndex(std::string(Trim(name)));
  index_name_ = std::string(Trim(name));
  has_range_ = false;
  SetMasterRange();
  ipath_ = TIndexPath();
  const bool has = InternalFirst();
  SetCursorFlags(true, !has);
  DataChanged();
}

std::string TDbfTable::IndexFieldNames() const { return active_ ? active_->Expression() : std::string(); }

void TDbfTable::SetIndexFieldNames(const std::string& expression) {
  const std::string want = UpperAscii(Trim(expression));
  if (want.empty()) {
    SetIndexName("");
    return;
  }
  if (!Active()) {
    for (const TDbfIndexDef& d : IndexDefs)
      if (UpperAscii(Trim(d.SortField)) == want) {
        index_name_ = d.IndexFile;
        return;
      }
    throw EDbfError(DbfFormat(index_messages::kNotExists, expression.c_str()), FullFileName());
  }
  for (const auto& e : index_names_)
    if (UpperAscii(Trim(e.tag->Expression())) == want) {
      SetIndexName(e.name);
      return;
    }
  throw EDbfError(DbfFormat(index_messages::kNotExists, expression.c_str()), FullFileName());
}

void TDbfTable::ListIndexNames(std::vector<std::string>& list) const {
  list.clear();
  for (const auto& e : index_names_) list.push_back(e.name);
}

// ---- walking in index order

bool TDbfTable::InRange(const unsigned char* key, int& side) const {
  side = 0;
  if (!has_range_) return true;
  const auto& order = active_->Order();
  if (order.ComparePrefix(key, reinterpret_cast<const unsigned char*>(range_low_.data()), low_prefix_) < 0) {
    side = -1;
    return false;
  }
  if (order.ComparePrefix(key, reinterpret_cast<const unsigned char*>(range_high_.data()), high_prefix_) > 0) {
    side = 1;
    return false;
  }
  return true;
}

bool TDbfTable::IndexSettle(int step) {
  const std::int64_t count = dbf_->RecordCount();
  if (step != index_direction_) {
    index_direction_ = step;
    index_steps_ = 0;
  }
  scratch_.resize(cur_.size());
  const unsigned char* key;
  std::uint32_t r;
  while (active_->Entry(ipath_, key, r)) {
    int side = 0;
    if (!InRange(key, side) && side == step) return false;
    if (side == 0 && r >= 1 && r <= count && dbf_->ReadRecord(r, scratch_.data()) && ReadAccepted(r, scratch_)) {
      std::swap(cur_, scratch_);
      cur_no_ = r;
      cur_key_.assign(reinterpret_cast<const char*>(key), static_cast<std::size_t>(active_->KeyLength()));
      cur_key_no_ = r;
      cur_key_tag_ = active_;
      seq_ = from_seq_ >= 0 ? from_seq_ + step : 0;
      seq_no_ = from_seq_ >= 0 ? r : 0;
      return true;
    }
    if (++index_steps_ > 2 * count + 64) throw EDbfError(index_messages::kCorrupt, active_->File().FileName(), "the walk does not end");
    if (!(step > 0 ? active_->Next(ipath_) : active_->Prior(ipath_))) return false;
  }
  return false;
}

bool TDbfTable::IndexStepFrom(int step) {
  const unsigned char* key;
  std::uint32_t r;
  // The path is trusted only while it still stands on the current record of an index this
  // process alone changes; otherwise the record's key is looked up again.
  const bool fresh = !dbf_->IsShared() && ipath_.stamp == active_->ChangeCount() && active_->Entry(ipath_, key, r) &&
                     r == static_cast<std::uint32_t>(cur_no_);
  if (step != index_direction_) {
    index_direction_ = step;
    index_steps_ = 0;
  }
  // Every step counts toward the walk's limit, also one that has to find its place again.
  if (++index_steps_ > 2 * dbf_->RecordCount() + 64)
    throw EDbfError(index_messages::kCorrupt, active_->File().FileName(), "the walk does not end");
  // The next shown record's place follows from the current one's, while that is known and
  // the record still counts (one just deleted, or edited out of the filter, no longer does).
  from_seq_ = (seq_no_ == cur_no_ && seq_ > 0 && ShownWithoutHandler(cur_.data())) ? seq_ : -1;
  bool on_record = fresh;
  if (!fresh) {
    bool keyless;
    on_record = RefindCurrent(keyless);
    if (keyless) return false;  // a record its index leaves out has no place to step from
    if (!ipath_.Valid()) {
      // Every key is below the current one: only a step back finds anything.
      if (step > 0) return false;
      active_->Last(ipath_);
      from_seq_ = -1;
      const std::vector<char> keep = cur_;
      const std::int64_t keep_no = cur_no_;
      // The last entry may be this very record, whose key was not found where it is: a
      // damaged index. Landing on it again would repeat it forever; step past it.
      if (IndexSettle(-1) && (cur_no_ != keep_no || (active_->Prior(ipath_) && IndexSettle(-1)))) return true;
      cur_ = keep;
      cur_no_ = keep_no;
      return false;
    }
  }
  const std::vector<char> keep = cur_;
  const std::int64_t keep_no = cur_no_;
  // Not found again: the path already stands on the entry after the record's place.
  const bool moved = (on_record || step < 0) ? (step > 0 ? active_->Next(ipath_) : active_->Prior(ipath_)) : true;
  if (moved && IndexSettle(step)) return true;
  cur_ = keep;
  cur_no_ = keep_no;
  return false;
}

bool TDbfTable::RefindCurrent(bool& keyless) {
  keyless = false;
  // By the key the index holds for the record when the walk knows it, else by the key this
  // engine computes from the record.
  const auto recno = static_cast<std::uint32_t>(cur_no_);
  const bool stored = cur_key_no_ == cur_no_ && cur_key_tag_ == active_;
  if (stored && active_->Refind(ipath_, reinterpret_cast<const unsigned char*>(cur_key_.data()), recno)) return true;
  const unsigned char* key;
  if (!active_->Maintainable()) {
    // No key can be computed: the record's entry is looked for from the start.
    TIndexPath path;
    active_->First(path);
    std::uint32_t r;
    const std::int64_t limit = 2 * dbf_->RecordCount() + 64;
    for (std::int64_t i = 0; i < limit && active_->Entry(path, key, r); ++i) {
      if (r == recno) {
        ipath_ = std::move(path);
        cur_key_.assign(reinterpret_cast<const char*>(key), static_cast<std::size_t>(active_->KeyLength()));
        cur_key_no_ = cur_no_;
        cur_key_tag_ = active_;
        return true;
      }
      if (!active_->Next(path)) break;
    }
    ipath_ = TIndexPath();
    keyless = true;
    return false;
  }
  if (active_->MakeKey(cur_.data(), key, false)) {
    const std::string k(reinterpret_cast<const char*>(key), static_cast<std::size_t>(active_->KeyLength()));
    if (active_->Refind(ipath_, reinterpret_cast<const unsigned char*>(k.data()), recno)) {
      cur_key_ = k;
      cur_key_no_ = cur_no_;
      cur_key_tag_ = active_;
      return true;
    }
    if (!stored) return false;
  } else if (!stored) {
    ipath_ = TIndexPath();
    keyless = true;
    return false;
  }
  // Gone: go on from where the stored key stood.
  active_->Refind(ipath_, reinterpret_cast<const unsigned char*>(cur_key_.data()), recno);
  return false;
}

std::string TDbfTable::KeyOf(TIndexTag& tag, const TVariant& value, bool partial, std::size_t& prefix) const {
  prefix = static_cast<std::size_t>(tag.KeyLength());
  switch (value.kind()) {
    case TVariant::Kind::Integer: return tag.KeyFromNumber(static_cast<double>(value.integer()));
    case TVariant::Kind::Float:
    case TVariant::Kind::DateTime: return tag.KeyFromNumber(value.real());
    case TVariant::Kind::Currency: return tag.KeyFromNumber(static_cast<double>(value.currency()) / 10000.0);
    case TVariant::Kind::Boolean: return tag.KeyFromNumber(value.boolean() ? 1 : 0);
    case TVariant::Kind::Null: return tag.KeyFromText("", partial, prefix);
    default: break;
  }
  if (!OnTranslate) return tag.KeyFromText(value.str(), partial, prefix);
  // The key is made in the table's code page; the handler's bytes reach it unchanged
  // through that page, whose bytes all round-trip.
  std::string bytes, text;
  OnTranslate(const_cast<TDbfTable&>(*this), value.str(), bytes, true);
  dbf_->ReadingPage().AppendToUtf8(text, bytes);
  return tag.KeyFromText(text, partial, prefix);
}

bool TDbfTable::SearchKey(const TVariant& value, TSearchKeyMode mode, bool partial) {
  if (!Active()) throw EDbfError("The table is not open.", FullFileName());
  if (!active_) throw EDbfError("No index is selected.", FullFileName());
  CheckBrowseMode();
  std::size_t prefix;
  const std::string key = KeyOf(*active_, value, partial, prefix);
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  TIndexPath saved_path = ipath_;
  const std::vector<char> saved = cur_;
  const std::int64_t saved_no = cur_no_;
  const std::string saved_key = cur_key_;
  const std::int64_t saved_key_no = cur_key_no_;
  active_->LowerBound(ipath_, k, prefix);
  from_seq_ = -1;
  index_direction_ = 0;
  bool found = IndexSettle(1);
  if (found && mode == TSearchKeyMode::skExact) {
    const unsigned char* at;
    std::uint32_t r;
    found = active_->Entry(ipath_, at, r) && active_->Order().ComparePrefix(at, k, prefix) == 0;
  }
  if (!found) {
    ipath_ = std::move(saved_path);
    cur_ = saved;
    cur_no_ = saved_no;
    cur_key_ = saved_key;
    cur_key_no_ = saved_key_no;
    return false;
  }
  SetCursorFlags(false, false);
  DataChanged(TDataEvent::deDataSetScroll);
  if (AfterScroll) AfterScroll(*this);
  return true;
}

void TDbfTable::SetKeyRange(const TVariant& low, const TVariant& high) {
  if (!active_) throw EDbfError("No index is selected.", FullFileName());
  CheckBrowseMode();
  range_low_ = KeyOf(*active_, low, true, low_prefix_);
  range_high_ = KeyOf(*active_, high, true, high_prefix_);
  has_range_ = true;
  const bool has = InternalFirst();
  SetCursorFlags(true, !has);
  DataChanged();
}

void TDbfTable::ClearKeyRange() {
  if (!has_range_) return;
  has_range_ = false;
  if (!Active()) return;
  const bool has = InternalFirst();
  SetCursorFlags(true, !has);
  DataChanged();
}

bool TDbfTable::LocateByIndex(const std::vector<int>& fields, const std::vector<TVariant>& values,
                              TLocateOptions options, bool& found) {
  found = false;
  // An index holds text as stored, so only a case-sensitive search of one field can use it,
  // and only an index that lists every record (a unique one keeps one record per key).
  if (fields.size() != 1 || values.size() != 1 || options.CaseInsensitive || values[0].IsNull()) return false;
  const std::string field = UpperAscii(Fields(fields[0]).FieldName());
  TIndexTag* use = nullptr;
  if (active_ && UpperAscii(Trim(active_->Expression())) == field) use = active_;
  for (TIndexTag* t : AllTags())
    if (!use && UpperAscii(Trim(t->Expression())) == field) use = t;
  if (!use || use->Options().Unique || !use->Maintainable()) return false;
  const bool is_text = use->KeyType() == 'C';
  if (is_text != (values[0].kind() == TVariant::Kind::String)) return false;
  std::size_t prefix;
  const std::string key = KeyOf(*use, values[0], options.PartialKey, prefix);
  if (options.PartialKey && prefix == 0) return false;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  TIndexPath path;
  use->LowerBound(path, k, prefix);
  const std::int64_t count = dbf_->RecordCount();
  std::vector<char> buf(cur_.size());
  const unsigned char* at;
  std::uint32_t r;
  for (bool more = use->Entry(path, at, r); more; more = use->Next(path) && use->Entry(path, at, r)) {
    if (use->Order().ComparePrefix(at, k, prefix) != 0) break;
    if (r < 1 || r > count || !dbf_->ReadRecord(r, buf.data()) || !ReadAccepted(r, buf)) continue;
    std::swap(cur_, buf);
    const std::int64_t saved_no = cur_no_;
    cur_no_ = r;
    if (MatchesValues(fields, values, options)) {
      if (use == active_) {
        ipath_ = path;
        cur_key_.assign(reinterpret_cast<const char*>(at), static_cast<std::size_t>(use->KeyLength()));
        cur_key_no_ = r;
        cur_key_tag_ = use;
      }
      found = true;
      return true;
    }
    cur_no_ = saved_no;
    std::swap(cur_, buf);
  }
  return true;
}

// ---- keeping the indexes up to date

void TDbfTable::InsertKeys(std::int64_t n, const char* record) {
  const std::vector<TIndexTag*> tags = AllTags();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    try {
      tags[i]->InsertKey(n, record);
    } catch (...) {
      // The record is in the file already: take its keys out again and mark it deleted, so
      // that no index and no reader sees half of it.
      for (std::size_t j = 0; j < i; ++j) {
        try {
          tags[j]->DeleteKey(n, record);
        } catch (...) {
        }
      }
      std::vector<char> dead(record, record + dbf_->RecordLength());
      dead[0] = '*';
      try {
        dbf_->WriteRecord(n, dead.data());
      } catch (...) {
      }
      try {
        throw;
      } catch (const EDbfError&) {
        throw;
      } catch (const std::exception& e) {
        throw EDbfWriteError(index_messages::kIndexWriteError, FullFileName(), e.what());
      }
    }
  }
}

void TDbfTable::UpdateKeys(std::int64_t n, const char* old_record, const char* record) {
  const std::vector<TIndexTag*> tags = AllTags();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    try {
      tags[i]->UpdateKey(n, old_record, record);
    } catch (...) {
      for (std::size_t j = 0; j < i; ++j) {
        try {
          tags[j]->UpdateKey(n, record, old_record);
        } catch (...) {
        }
      }
      throw;
    }
  }
}

// ---- creating, dropping, attaching, rebuilding

void TDbfTable::CreateIndexFile(const std::string& path, const std::string& tag, const std::string& expression,
                                TIndexOptions options) {
  TIndexFile file(path, *dbf_);
  try {
    file.Create(TPagedFileMode::pfExclusiveCreate);
    file.AddTag(tag, expression, options);
    file.RebuildAll();
    file.Close();
  } catch (...) {
    // A half-made index must not be found and opened later.
    file.Close();
    std::remove(path.c_str());
    throw;
  }
}

void TDbfTable::MakeIndex(const std::string& name, const std::string& expression, TIndexOptions options) {
  RequireFileStorage();
  if (!Active()) throw EDbfError("The table is not open.", FullFileName());
  CheckBrowseMode();
  if (!dbf_->IsWritable() || language_read_only_) throw EDbfError("Cannot modify a read-only dataset", FullFileName());
  const std::string trimmed(Trim(name));
  if (trimmed.empty()) throw EDbfError("An index needs a name.", FullFileName());
  if (FindIndexName(trimmed)) throw EDbfError(DbfFormat(index_messages::kAlreadyExists, trimmed.c_str()), FullFileName());
  const bool was_shared = dbf_->IsShared();
  if (was_shared) {
    if (!dbf_->TryExclusive()) throw EDbfError(index_messages::kExclusiveRequired, FullFileName());
    // Other programs cannot come in now; index files opened shared follow on reopen.
  }
  struct Restore {
    TDbfTable* t;
    bool shared;
    ~Restore() {
      if (shared) {
        try {
          t->dbf_->EndExclusive();
        } catch (...) {
        }
      }
    }
  } restore{this, was_shared};
  const std::string saved_index = index_name_;
  if (IsFileIndexName(trimmed) && UpperAscii(ExtOf(trimmed)) != ".MDX") {
    const std::string path = IndexPath(trimmed);
    // Creating the index file truncates it: it must never be the table or its memo file.
    const auto same_file = [](const std::string& a, const std::string& b) {
      std::error_code ec;
      return !b.empty() && std::filesystem::equivalent(a, b, ec);
    };
    if (same_file(path, FullFileName()) || (dbf_->MemoFile() && same_file(path, dbf_->MemoFile()->FileName())))
      throw EDbfError("An index cannot take the name of the table or its memo file.", FullFileName(), path);
    CreateIndexFile(path, trimmed, expression, options);
    OpenIndexFile(path, trimmed);
    IndexDefs.push_back({trimmed, expression, options});
  } else {
    const std::string tag_name = IsFileIndexName(trimmed) ? StemOf(trimmed) : trimmed;
    TIndexFile* mdx = ProductionIndex();
    if (!mdx) {
      const std::string path = CompanionName(FullFileName(), ".mdx");
      CreateIndexFile(path, tag_name, expression, options);
      SetProductionFlag(true);
      mdx = OpenIndexFile(path, FileBase(path));
      if (!mdx) throw EDbfError(DbfFormat(index_messages::kCannotOpen, path.c_str()), path);
    } else {
      TIndexTag& tag = mdx->AddTag(tag_name, expression, options);
      try {
        mdx->RebuildTag(tag);
      } catch (...) {
        try {
          mdx->DeleteTag(tag.Name());
        } catch (...) {
        }
        throw;
      }
      index_names_.push_back({tag.Name(), mdx, &tag});
    }
    TIndexTag* tag = mdx->FindTag(tag_name);
    IndexDefs.push_back({tag ? tag->Name() : UpperAscii(tag_name), expression, options});
  }
  // The lists hold pointers into the files; a new tag may have moved nothing, but the active
  // index is looked up again by name to be sure.
  if (!saved_index.empty()) ActivateIndex(saved_index);
}

void TDbfTable::DropIndex(const std::string& name) {
  if (!Active()) throw EDbfError("The table is not open.", FullFileName());
  CheckBrowseMode();
  const TIndexNameEntry* e = FindIndexName(name);
  if (!e) throw EDbfError(DbfFormat(index_messages::kNotExists, name.c_str()), FullFileName());
  TIndexFile* file = e->file;
  const std::string listed = e->name;
  const bool was_active = active_ == e->tag;
  if (was_active) {
    active_ = nullptr;
    index_name_.clear();
    has_range_ = false;
  }
  TIndexTag* tag = e->tag;
  index_names_.erase(index_names_.begin() + (e - index_names_.data()));
  IndexDefs.erase(std::remove_if(IndexDefs.begin(), IndexDefs.end(),
                                 [&](const TDbfIndexDef& d) { return UpperAscii(d.IndexFile) == UpperAscii(listed); }),
                  IndexDefs.end());
  added_defs_.erase(std::remove(added_defs_.begin(), added_defs_.end(), listed), added_defs_.end());
  bool remove_file = !file->IsMultiple();
  if (file->IsMultiple()) {
    file->DeleteTag(tag->Name());
    remove_file = file->TagCount() == 0;
  }
  if (remove_file) {
    const std::string path = file->FileName();
    const bool production = file == ProductionIndex();
    file->Close();
    index_files_.erase(std::remove_if(index_files_.begin(), index_files_.end(),
                                      [&](const std::unique_ptr<TIndexFile>& f) { return f.get() == file; }),
                       index_files_.end());
    std::remove(path.c_str());
    if (production) SetProductionFlag(false);
  }
  if (was_active) {
    const bool has = InternalFirst();
    SetCursorFlags(true, !has);
    DataChanged();
  }
}

void TDbfTable::AttachIndexFile(const std::string& file_name) {
  RequireFileStorage();
  if (!Active()) throw EDbfError("The table is not open.", FullFileName());
  if (FindIndexName(file_name)) return;
  const std::string path = IndexPath(file_name);
  TIndexFile* f = OpenIndexFile(path, file_name);
  if (!f) return;
  if (f->IsMultiple()) {
    for (int i = 0; i < f->TagCount(); ++i) IndexDefs.push_back({f->Tag(i).Name(), f->Tag(i).Expression(), f->Tag(i).Options()});
  } else {
    IndexDefs.push_back({file_name, f->Tag(0).Expression(), f->Tag(0).Options()});
  }
}

void TDbfTable::RebuildIndexFileAside(const std::string& path, TDbfFile& table, const TDbfProgress& progress,
                                      bool drop_unmaintainable) {
  // The new index is built in a copy under a temporary name and takes the file's name only
  // when whole: a reader, or an open after a crash, finds the old index or the new one,
  // never a file cut short. A copy left by a crash is removed first.
  const std::string temp = TempNameFor(path, "idx");
  std::remove(temp.c_str());
  std::error_code ec;
  if (!std::filesystem::copy_file(path, temp, std::filesystem::copy_options::overwrite_existing, ec))
    throw EDbfError(index_messages::kIndexWriteError, path, "cannot copy to " + temp + ": " + ec.message());
  bool empty = false;
  try {
    TIndexFile index(temp, table);
    index.Open(TPagedFileMode::pfExclusiveOpen);
    if (drop_unmaintainable && index.IsMultiple()) {
      // Keys that no longer compile (a field removed) cannot be kept: such tags go.
      for (int i = index.TagCount() - 1; i >= 0; --i)
        if (!index.Tag(i).Maintainable()) index.DeleteTag(index.Tag(i).Name());
      empty = index.TagCount() == 0;
    }
    if (!empty) index.RebuildAll(progress);
    index.Close();
  } catch (...) {
    std::remove(temp.c_str());
    throw;
  }
  if (empty) {
    std::remove(temp.c_str());
    std::remove(path.c_str());
    return;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    throw EDbfError(index_messages::kIndexWriteError, path, "cannot rename " + temp);
  }
}

void TDbfTable::BuildIndexFileAside(const std::string& path, TDbfFile& table, const std::vector<TIndexDefinition>& defs,
                                    const TDbfProgress& progress, std::string& skipped) {
  // As a rebuild: the damaged file stays until the new one is whole.
  const std::string temp = TempNameFor(path, "idx");
  std::remove(temp.c_str());
  try {
    TIndexFile index(temp, table);
    index.Create(TPagedFileMode::pfExclusiveCreate);
    for (const TIndexDefinition& d : defs) {
      try {
        index.AddTag(d.Name, d.Expression, d.Options);
      } catch (const EDbfError& e) {
        skipped += (skipped.empty() ? "" : "; ") + d.Name + " (" + d.Expression + "): " + e.Message();
      }
    }
    if (index.TagCount() == 0)
      throw EDbfError(DbfFormat(index_messages::kCannotRebuildDamaged, path.c_str()), path,
                      skipped.empty() ? "no index definition can be read from it" : skipped);
    index.RebuildAll(progress);
    index.Close();
  } catch (...) {
    std::remove(temp.c_str());
    throw;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    throw EDbfError(index_messages::kIndexWriteError, path, "cannot rename " + temp);
  }
}

void TDbfTable::RepairDamagedIndexes() {
  std::exception_ptr first;
  std::string skipped;
  for (const TDamagedIndex& damaged : damaged_indexes_) {
    const std::string& path = damaged.FileName;
    std::vector<TIndexDefinition> defs = ReadableIndexDefinitions(path);
    // What the file no longer tells, the table's list of indexes may: the expression of a
    // separate index file, the tags of the production index.
    const bool multiple = UpperAscii(ExtOf(path)) == ".MDX";
    const bool production = multiple && UpperAscii(StemOf(FileBase(path))) == UpperAscii(StemOf(FileBase(FullFileName())));
    for (const TDbfIndexDef& d : IndexDefs) {
      if (Trim(d.SortField).empty()) continue;
      std::string name;
      if (!IsFileIndexName(d.IndexFile)) {
        if (!production) continue;
        name = UpperAscii(Trim(d.IndexFile));
      } else if (multiple || UpperAscii(FileBase(IndexPath(d.IndexFile))) != UpperAscii(FileBase(path))) {
        continue;
      } else {
        name = FileBase(path);
      }
      const bool known = multiple ? std::any_of(defs.begin(), defs.end(),
                                                [&](const TIndexDefinition& x) { return UpperAscii(x.Name) == name; })
                                  : !defs.empty();
      if (!known) defs.push_back({name, std::string(Trim(d.SortField)), d.Options});
    }
    try {
      BuildIndexFileAside(path, *dbf_, defs, OnProgress, skipped);
    } catch (const EDbfCancelled&) {
      first = std::current_exception();
      break;
    } catch (const EDbfError&) {
      if (!first) first = std::current_exception();
    }
  }
  // The files are whole again (or as damaged as before): open every index anew, the
  // production index's tags joining IndexDefs again.
  const std::string order = index_name_;
  CloseIndexes();
  OpenIndexes();
  if (index_name_.empty() && !order.empty() && FindIndexName(order)) {
    ActivateIndex(order);
    index_name_ = order;
  }
  if (first) std::rethrow_exception(first);
  if (!skipped.empty())
    throw EDbfError(index_messages::kSomeIndexesNotRebuilt, FullFileName(), skipped);
}

void TDbfTable::RebuildHeldIndexes(const TDbfProgress& progress) {
  // The same files are opened again under the names they are listed by.
  std::vector<std::pair<std::string, std::string>> reopen;
  for (const auto& f : index_files_) {
    std::string listed = FileBase(f->FileName());
    for (const auto& e : index_names_)
      if (e.file == f.get() && !f->IsMultiple()) listed = e.name;
    reopen.emplace_back(f->FileName(), listed);
  }
  CloseIndexFiles();
  std::exception_ptr first;
  for (const auto& [p, listed] : reopen) {
    try {
      RebuildIndexFileAside(p, *dbf_, progress, false);
    } catch (const EDbfCancelled&) {
      first = std::current_exception();
      break;
    } catch (const EDbfError&) {
      if (!first) first = std::current_exception();
    }
  }
  for (const auto& [p, listed] : reopen) OpenIndexFile(p, listed);
  if (!index_name_.empty() && FindIndexName(index_name_)) ActivateIndex(index_name_);
  if (first) std::rethrow_exception(first);
}

void TDbfTable::RebuildIndexes() {
  if (!Active()) throw EDbfError("The table is not open.", FullFileName());
  CheckBrowseMode();
  if (!dbf_->IsWritable()) throw EDbfError("Cannot modify a read-only dataset", FullFileName());
  if (!damaged_indexes_.empty() && dbf_->IsShared())
    throw EDbfError(index_messages::kExclusiveRequired, FullFileName(), "to rebuild damaged index files");
  if (!dbf_->IsShared()) {
    // Ours alone: each file is rebuilt aside and put in place whole, then opened again.
    try {
      RebuildHeldIndexes(OnProgress);
      if (!damaged_indexes_.empty()) RepairDamagedIndexes();
    } catch (...) {
      ipath_ = TIndexPath();
      InternalRefresh();
      throw;
    }
    ipath_ = TIndexPath();
    InternalRefresh();
    DataChanged();
    return;
  }
  // Shared: other programs have the files open, so each file is rebuilt in place, its new
  // trees going after the pages in use and switched to only when whole.
  std::exception_ptr first;
  for (auto& f : index_files_) {
    try {
      f->RebuildAll(OnProgress);
    } catch (const EDbfCancelled&) {
      // Files rebuilt so far hold the same keys as before; the rest are untouched.
      ipath_ = TIndexPath();
      InternalRefresh();
      throw;
    } catch (const EDbfError&) {
      if (!first) first = std::current_exception();
    }
  }
  ipath_ = TIndexPath();
  InternalRefresh();
  DataChanged();
  if (first) std::rethrow_exception(first);
}
