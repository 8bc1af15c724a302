// The table's maintenance: creating, copying, emptying, packing and restructuring tables,
// and building again the index files of a rewritten table. Each rewrite builds the new
// table beside the old one and puts it in place only when it is whole.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CodePage.h"
#include "CompanionFile.h"
#include "DbfTable.h"
#include "StrUtil.h"
#include "TableFiles.h"
#include "ValueText.h"

using namespace tablefiles;

namespace {
// The name a rewritten table takes once it is whole ("people~new.dbf"), before the swap.
constexpr const char* kReadyKind = "new";
}  // namespace

void TDbfTable::CreateTableFile(const TDbfFieldDefs* defs) {
  if (Active()) throw EDbfError("The table must be closed to create it.", FullFileName());
  const TXBaseVersion version = VersionOfLevel(table_level_);
  TDbfFieldDefs fields(version);
  if (defs) {
    fields = *defs;
    fields.SetVersion(version);
  } else {
    for (const TFieldDef& d : FieldDefs) {
      TDbfFieldDef& f = fields.Add(d.Name, d.DataType, d.Size, d.Required);
      if (d.Precision > 0) f.SetPrecision(d.Precision);
    }
  }
  const std::string path = FullFileName();
  TDbfFile file(path);
  if (Storage == TDbfStorage::stoMemory) {
    file.SetMemoryStream(&MemoryStream());
    file.SetMemoMemoryStream(&MemoMemoryStream());
    MemoMemoryStream().clear();
    try {
      file.Create(TPagedFileMode::pfMemoryCreate, version, fields, language_id_ != 0 ? language_id_ : -1, 512);
      file.Close();
    } catch (...) {
      file.Close();
      MemoryStream().clear();
      MemoMemoryStream().clear();
      throw;
    }
    return;
  }
  std::string memo;
  try {
    file.Create(TPagedFileMode::pfExclusiveCreate, version, fields, language_id_ != 0 ? language_id_ : -1, 512);
    if (file.MemoFile()) memo = file.MemoFile()->FileName();
    file.Close();
    CreateIndexDefs();
  } catch (...) {
    // A half-made table must not stay behind looking like a table.
    if (file.MemoFile()) memo = file.MemoFile()->FileName();
    file.Close();
    std::remove(path.c_str());
    if (!memo.empty()) std::remove(memo.c_str());
    for (const TDbfIndexDef& d : IndexDefs)
      if (IsFileIndexName(d.IndexFile)) std::remove(IndexPath(d.IndexFile).c_str());
    std::remove(CompanionName(path, ".mdx").c_str());
    throw;
  }
}

void TDbfTable::CreateIndexDefs() {
  if (IndexDefs.empty()) return;
  const TDbfIndexDefs defs = IndexDefs;
  const ExclusiveWhile exclusive(Exclusive);
  IndexDefs.clear();  // each index lists itself again as it is made
  try {
    Open();
    for (const TDbfIndexDef& d : defs) MakeIndex(d.IndexFile, d.SortField, d.Options);
    Close();
  } catch (...) {
    if (Active()) Close();
    IndexDefs = defs;
    throw;
  }
  IndexDefs = defs;
}

void TDbfTable::CopyFrom(TDataSet& source, const std::string& file_name, bool date_time_as_string, int level) {
  if (Active()) throw EDbfError("The table must be closed to copy into it.", FullFileName());
  if (!source.Active()) throw EDbfError("The data set to copy from is not open.", file_name);
  SetTableName(file_name);
  if (level != 0) SetTableLevel(level);
  const std::string target = FullFileName();
  // Room for the longest date-time text of the usual formats, with a margin for others.
  constexpr int kDateTimeTextSize = 30;
  std::vector<bool> as_text;
  FieldDefs.Clear();
  for (int i = 0; i < source.FieldCount(); ++i) {
    const TField& f = source.Fields(i);
    const bool text = date_time_as_string && (f.DataType() == TFieldType::ftDateTime ||
                                              f.DataType() == TFieldType::ftTime ||
                                              f.DataType() == TFieldType::ftTimeStamp);
    as_text.push_back(text);
    TFieldDef d;
    d.Name = f.FieldName();
    d.DataType = text ? TFieldType::ftString : f.DataType();
    d.Size = text ? kDateTimeTextSize : f.Size();
    d.Precision = text ? 0 : f.Precision();
    d.Required = f.Required();
    FieldDefs.Add(d);
  }
  // Built beside the target under a free name; the target's name is taken last. A memory
  // table has no name to keep: it is built in place.
  const bool memory = Storage == TDbfStorage::stoMemory;
  const std::string building = memory ? target : TempNameFor(target);
  if (!memory) FinishInterruptedRewrite(target);  // what a copy that was killed left
  SetTableName(building);
  auto remove_building = [&] {
    if (Active()) Close();
    if (memory) {
      MemoryStream().clear();
      MemoMemoryStream().clear();
      return;
    }
    const std::string memo = ExistingMemo(building);
    std::remove(building.c_str());
    if (!memo.empty()) std::remove(memo.c_str());
  };
  const TBookmark at = source.GetBookmark();
  // Indexes are made on the finished table under its own name.
  const TDbfIndexDefs index_defs = std::move(IndexDefs);
  IndexDefs.clear();
  bool in_place = false;  // the copy holds the target's name: a later failure keeps it
  source.DisableControls();
  try {
    CreateTableFile();
    {
      const ExclusiveWhile exclusive(Exclusive);
      Open();
    }
    const std::int64_t total = source.RecordCount();
    std::int64_t done = 0;
    std::string text;
    for (source.First(); !source.Eof(); source.Next()) {
      if (OnProgress && done % 1024 == 0 && !OnProgress(done, total)) throw EDbfCancelled(target);
      Append();
      for (int i = 0; i < source.FieldCount(); ++i) {
        const TField& from = source.Fields(i);
        TField& to = Fields(i);
        if (to.ReadOnly() || from.IsNull()) continue;  // autoincrement values count on their own
        if (as_text[static_cast<std::size_t>(i)]) {
          text = from.AsString();
          if (OnCopyDateTimeAsString) OnCopyDateTimeAsString(*this, from, text);
          to.SetAsString(text);
        } else {
          to.SetValue(from.Value());
        }
      }
      Post();
      ++done;
    }
    Close();
    // The finished table and its memo file replace the target's together.
    if (!memory) ReplaceTableFiles(building, target);
    SetTableName(target);
    in_place = true;
    IndexDefs = index_defs;
    if (!memory) CreateIndexDefs();
  } catch (...) {
    if (State() == TDataSetState::dsInsert) Cancel();
    if (!in_place) remove_building();
    IndexDefs = index_defs;
    SetTableName(target);
    source.EnableControls();
    if (source.BookmarkValid(at)) source.GotoBookmark(at);
    throw;
  }
  SetTableName(target);
  source.EnableControls();
  if (source.BookmarkValid(at)) source.GotoBookmark(at);
}

void TDbfTable::EmptyTable() {
  if (!Active()) throw EDbfError("The table is not open.", FullFileName());
  // Other programs may be reading records that would vanish under them.
  if (dbf_->IsShared()) throw EDbfError(kExclusiveRequired, FullFileName());
  if (!CanModify()) throw EDbfError("Cannot modify a read-only dataset", FullFileName());
  if (Editing()) Cancel();
  dbf_->Truncate(dbf_->HeaderSize());
  dbf_->WriteFileHeader();
  for (auto& f : index_files_) f->RebuildAll();
  cur_no_ = 0;
  peek_no_ = 0;
  SetCursorFlags(true, true);
  DataChanged();
}

void TDbfTable::PackRecords() {
  RequireFileStorage();
  if (!Active()) throw EDbfError("The table is not open.", FullFileName());
  if (dbf_->IsShared()) throw EDbfError(kExclusiveRequired, FullFileName());
  CheckBrowseMode();
  if (!CanModify()) throw EDbfError("Cannot modify a read-only dataset", FullFileName());
  Close();
  try {
    ChangeStructure(nullptr, true);
  } catch (...) {
    Open();
    throw;
  }
  Open();
}

void TDbfTable::ChangeStructure(const TDbfFieldDefs* new_defs, bool pack) {
  RequireFileStorage();
  if (Active()) throw EDbfError("The table must be closed to change its structure.", FullFileName());
  if (!new_defs && !pack) return;
  const std::string path = FullFileName();
  TDbfFile old(path);
  if (!old.Open(TPagedFileMode::pfExclusiveOpen)) return;  // no records to rewrite
  if (old.IsShared()) throw EDbfError(kExclusiveRequired, path);
  // Only now, holding the table alone, is nobody else's rewrite under way.
  if (FinishInterruptedRewrite(path) && !old.Open(TPagedFileMode::pfExclusiveOpen)) return;
  if (new_defs && old.TableLevel() == 7) {
    // A letter the level cannot read back would leave a table that does not open.
    for (const TDbfFieldDef& d : *new_defs)
      if (FieldTypeOfLetter(d.NativeFieldType(), d.Size(), d.Precision(), TXBaseVersion::xBaseVII) == TFieldType::ftUnknown)
        throw EDbfError(DbfFormat(dbf_messages::kInvalidFieldTypeFor, std::string(1, d.NativeFieldType()).c_str(),
                                  d.FieldName().c_str()),
                        path);
  }
  if (new_defs && old.TableLevel() != 7) {
    // Only fields that are new or changed must be of the classic types; unchanged fields
    // of other types come along as they are.
    for (const TDbfFieldDef& d : *new_defs) {
      const int src = d.CopyFrom();
      const bool unchanged = src >= 0 && src < old.FieldCount() &&
                             old.FieldDefs()[src].NativeFieldType() == d.NativeFieldType() &&
                             old.FieldDefs()[src].Size() == d.Size() &&
                             old.FieldDefs()[src].Precision() == d.Precision();
      if (!unchanged && std::string_view("CDFLMN").find(d.NativeFieldType()) == std::string_view::npos)
        throw EDbfError(DbfFormat(dbf_messages::kInvalidFieldTypeFor, std::string(1, d.NativeFieldType()).c_str(),
                                  d.FieldName().c_str()),
                        path);
    }
  }
  const std::string production = old.TableLevel() != 25 && old.ProductionIndexFlag() ? old.ProductionIndexFileName() : std::string();
  RebuildTable(old, new_defs, pack);
  RecreateIndexFiles(production);
}

namespace {

// Copies a numeric field's text aligned on the decimal point: the decimals are cut or filled
// with zeros, and an integer part that does not fit the new field is refused.
bool CopyNumeric(std::string_view from, char* to, int width, int decimals, std::string& why) {
  const std::string_view text = TrimBlanks(from);
  std::memset(to, ' ', static_cast<std::size_t>(width));
  if (text.empty()) return true;
  const std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view frac = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  std::string out(whole.empty() ? "0" : whole);
  if (decimals > 0) {
    out.push_back('.');
    for (int i = 0; i < decimals; ++i) out.push_back(i < static_cast<int>(frac.size()) ? frac[static_cast<std::size_t>(i)] : '0');
  }
  if (static_cast<int>(out.size()) > width) {
    why = "the value " + std::string(text) + " does not fit";
    return false;
  }
  std::memcpy(to + width - static_cast<int>(out.size()), out.data(), out.size());
  return true;
}

}  // namespace

void TDbfTable::RebuildTable(TDbfFile& old, const TDbfFieldDefs* new_defs, bool pack) {
  const std::string path = old.FileName();
  const std::string old_memo = old.MemoFile() ? old.MemoFile()->FileName() : std::string();
  TDbfFieldDefs defs(old.Version());
  if (new_defs) {
    defs = *new_defs;
    defs.SetVersion(old.Version());
  } else {
    defs = old.FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) defs[i].SetCopyFrom(i);
  }
  for (TDbfFieldDef& d : defs) {
    const int src = d.CopyFrom();
    if (src >= 0 && src < old.FieldCount() && old.FieldDefs()[src].NativeFieldType() == '+')
      d.SetAutoIncNext(old.FieldDefs()[src].AutoIncNext());
  }

  // Built under a clearly temporary name, never one that looks like a numbered backup.
  const std::string temp = TempNameFor(path);
  RemoveWithMemo(temp);
  const int block_size = old.MemoFile() ? old.MemoFile()->BlockSize() : 512;
  std::string temp_memo;
  std::int64_t written = 0;
  {
    TDbfFile fresh(temp);
    auto discard = [&] {
      if (fresh.MemoFile()) temp_memo = fresh.MemoFile()->FileName();
      fresh.Close();
      std::remove(temp.c_str());
      if (!temp_memo.empty()) std::remove(temp_memo.c_str());
    };
    try {
      fresh.Create(TPagedFileMode::pfExclusiveCreate, old.Version(), defs, old.LanguageId(), block_size);
      if (fresh.MemoFile()) temp_memo = fresh.MemoFile()->FileName();
      const TDbfFieldDefs& nd = fresh.FieldDefs();
      const TDbfFieldDefs& od = old.FieldDefs();
      std::vector<char> ob(static_cast<std::size_t>(old.RecordLength()));
      std::vector<char> nb(static_cast<std::size_t>(fresh.RecordLength()));
      std::vector<std::unique_ptr<TDbfBlobStream>> in_streams(static_cast<std::size_t>(od.Count()));
      TDbfBlobStream out_stream(0);
      const std::int64_t count = old.RecordCount();
      for (std::int64_t n = 1; n <= count; ++n) {
        if (OnProgress && (n == 1 || n % 1000 == 0) && !OnProgress(n - 1, count)) throw EDbfCancelled(path);
        if (!old.ReadRecord(n, ob.data())) break;
        if (pack && ob[0] == '*') continue;
        fresh.InitRecord(nb.data());
        nb[0] = ob[0];
        for (int j = 0; j < nd.Count(); ++j) {
          const int src = defs[j].CopyFrom();
          if (src < 0 || src >= od.Count()) continue;
          const TDbfFieldDef& to = nd[j];
          const TDbfFieldDef& from = od[src];
          auto refuse = [&](const std::string& why) {
            const std::string message = DbfFormat("Field \"%s\" of record %lld: %s.", to.FieldName().c_str(),
                                                  static_cast<long long>(n), why.c_str());
            if (OnRestructureValueError && OnRestructureValueError(*this, message)) return;
            throw EDbfError(message, path);
          };
          if (to.IsBlob() || from.IsBlob()) {
            std::string value;
            if (from.IsBlob()) {
              auto& in = in_streams[static_cast<std::size_t>(src)];
              if (!in) in = std::make_unique<TDbfBlobStream>(src);
              old.ReadBlob(src, ob.data(), *in);
              value = in->Data();
            } else {
              TVariant v;
              if (old.GetFieldData(src, ob.data(), v)) {
                AppendValueText(value, from.FieldType(), v, TFormatSettings::Default(), false);
              }
            }
            if (to.IsBlob()) {
              out_stream.Assign(std::move(value));
              out_stream.Seek(out_stream.Size());
              out_stream.SetModified(true);
              out_stream.Forget();
              fresh.CommitBlob(j, nb.data(), out_stream);
            } else {
              try {
                fresh.SetFieldData(j, nb.data(), TVariant::String(value));
              } catch (const EDbfError& e) {
                refuse(e.Message());
              }
            }
            continue;
          }
          const char fl = from.NativeFieldType(), tl = to.NativeFieldType();
          const bool from_num = fl == 'N' || fl == 'F', to_num = tl == 'N' || tl == 'F';
          if (from_num && to_num) {
            std::string why;
            if (!CopyNumeric(std::string_view(ob.data() + from.Offset(), static_cast<std::size_t>(from.Size())),
                             nb.data() + to.Offset(), to.Size(), to.Precision(), why))
              refuse(why);
          } else if (fl == tl || (tl == 'C' && (fl == 'C' || from_num || fl == 'D' || fl == 'L'))) {
            // Text-encoded values copy as they are stored; binary ones go through the value.
            const int len = std::min(from.Size(), to.Size());
            std::memcpy(nb.data() + to.Offset(), ob.data() + from.Offset(), static_cast<std::size_t>(len));
          } else {
            // A changed type goes through the value, so nothing is reinterpreted as bytes.
            TVariant v;
            if (!old.GetFieldData(src, ob.data(), v)) continue;
            try {
              fresh.SetFieldData(j, nb.data(), v);
            } catch (const EDbfError& e) {
              refuse(e.Message());
            }
          }
        }
        fresh.WriteRecord(++written, nb.data());
      }
      fresh.WriteFileHeader();
      fresh.Close();
    } catch (...) {
      discard();
      throw;
    }
  }
  old.Close();

  SwapInTable(path, temp, temp_memo, old_memo, new_defs ? FreeNumberedName(path) : TempNameFor(path, "old"),
              new_defs != nullptr);
}

void TDbfTable::SwapInTable(const std::string& path, const std::string& temp, const std::string& temp_memo,
                            const std::string& old_memo, const std::string& backup, bool keep_backup) {
  // Swap the files. The whole new table first moves to the "ready" name: a table under the
  // building name may be cut short anywhere (even before its memo file exists), so only a
  // ready one may ever be finished after a crash. The old table (and memo) then get a second
  // name by a hard link: the numbered backup of a restructure, a temporary name otherwise.
  // Then the new memo file and the new table take the table's names, each in one rename that
  // replaces the old file: at every moment the table's name holds a whole table, and a crash
  // between the two renames is finished by the next rewrite or open (FinishInterruptedRewrite).
  const std::string ready = TempNameFor(path, kReadyKind);
  RemoveWithMemo(ready);
  RenameOrThrow(temp, ready);
  const bool had_table = Exists(path);
  const std::string backup_memo = old_memo.empty() ? std::string() : MemoNameFor(backup, old_memo);
  if (!keep_backup) RemoveWithMemo(backup);
  if (had_table) LinkOrCopy(path, backup);
  if (!old_memo.empty()) LinkOrCopy(old_memo, backup_memo);
  // The old memo file's name when the new one is of its kind (kept in the user's case),
  // else the new kind's name beside the table.
  const bool same_kind = !old_memo.empty() && !temp_memo.empty() && UpperAscii(ExtOf(old_memo)) == UpperAscii(ExtOf(temp_memo));
  const std::string final_memo = temp_memo.empty() ? std::string() : same_kind ? old_memo : MemoNameFor(path, temp_memo);
  try {
    if (!temp_memo.empty()) RenameOrThrow(temp_memo, final_memo);
    RenameOrThrow(ready, path);
  } catch (...) {
    if (!old_memo.empty()) std::rename(backup_memo.c_str(), old_memo.c_str());
    std::remove(ready.c_str());
    if (!temp_memo.empty()) std::remove(temp_memo.c_str());
    if (!keep_backup && had_table) std::remove(backup.c_str());
    throw;
  }
  // A memo file the new table no longer has (or has under the other kind's name): only now,
  // with the new table in place, so that the old table never stands without its memos.
  if (!old_memo.empty() && old_memo != final_memo) std::remove(old_memo.c_str());
  if (!keep_backup) {
    // The old records are not wanted any more.
    if (had_table) std::remove(backup.c_str());
    if (!backup_memo.empty()) std::remove(backup_memo.c_str());
  }
}

void TDbfTable::ReplaceTableFiles(const std::string& built, const std::string& path) {
  const std::string temp = TempNameFor(path);
  const std::string built_memo = ExistingMemo(built);
  if (built != temp) {
    // What an earlier replacement that was killed left is finished or removed first (a table
    // built under the building name itself had that done before it was begun).
    FinishInterruptedRewrite(path);
    // The table first: a building table is never finished, so a kill from here on leaves
    // it to be removed, memo and all.
    RenameOrThrow(built, temp);
  }
  std::string temp_memo;
  if (!built_memo.empty()) {
    temp_memo = MemoNameFor(temp, built_memo);
    if (built_memo != temp_memo) RenameOrThrow(built_memo, temp_memo);
  }
  const std::string old_memo = Exists(path) ? ExistingMemo(path) : std::string();
  SwapInTable(path, temp, temp_memo, old_memo, TempNameFor(path, "old"), false);
}

bool TDbfTable::FinishInterruptedRewrite(const std::string& path) {
  // A table still under its building name was cut short: it never replaces anything.
  if (const std::string building = FindFileNoCase(TempNameFor(path)); !building.empty()) RemoveWithMemo(building);
  bool finished = false;
  const std::string ready = FindFileNoCase(TempNameFor(path, kReadyKind));
  // The ready table's memo file keeps the building name until the swap moves it. Without a
  // ready table there is none: the building one, memo and all, is gone already.
  const std::string ready_memo = ready.empty() ? std::string() : ExistingMemo(TempNameFor(path));
  if (!ready.empty() && Exists(path)) {
    // A whole new table whose memo file is gone already gave that memo the table's memo
    // name in the swap: the table's name must follow, or the old records would be read
    // with the new memo blocks. Before the memo moved, the old table is whole and kept.
    bool finish = false;
    try {
      TDbfFile t(ready);
      if (ready_memo.empty() && t.Open(TPagedFileMode::pfReadOnly)) {
        const TDbfFieldDefs& defs = t.FieldDefs();
        finish = std::any_of(defs.begin(), defs.end(), [](const TDbfFieldDef& d) { return d.IsBlob(); });
      }
    } catch (const EDbfError&) {
    }
    // Another opener may have finished it first: then nothing is left to rename.
    if (finish) finished = std::rename(ready.c_str(), path.c_str()) == 0;
  }
  if (!finished) {
    if (!ready.empty()) std::remove(ready.c_str());
    if (!ready_memo.empty()) std::remove(ready_memo.c_str());
  }
  // The old records of a pack, kept under a second name while the new table took its place.
  if (Exists(path)) RemoveWithMemo(TempNameFor(path, "old"));
  return finished;
}


void TDbfTable::RecreateIndexFiles(const std::string& production) {
  // The rewritten table has new record numbers: every index file that belongs to it is
  // built again, from the production index and the index files the table lists.
  const std::string path = FullFileName();
  TDbfFile table(path);
  if (!table.Open(TPagedFileMode::pfExclusiveOpen)) return;
  std::vector<std::string> files;
  // The new table file starts without the production flag: a crash before its index is
  // rebuilt leaves no link to an index of the old record numbers.
  if (!production.empty() && Exists(production)) files.push_back(production);
  for (const TDbfIndexDef& d : IndexDefs)
    if (IsFileIndexName(d.IndexFile) && UpperAscii(ExtOf(d.IndexFile)) != ".MDX") {
      const std::string p = IndexPath(d.IndexFile);
      if (Exists(p)) files.push_back(p);
    }
  std::exception_ptr first;
  for (const std::string& f : files) {
    try {
      RebuildIndexFileAside(f, table, {}, true);
      if (f == production && Exists(f)) {
        // It belongs to the new table as it did to the old.
        const unsigned char one = 1;
        table.WriteAt(28, &one, 1);
      }
    } catch (const EDbfError&) {
      if (!first) first = std::current_exception();
    }
  }
  table.Close();
  if (first) std::rethrow_exception(first);
}
