// A dBase or FoxPro table as a record source: browse, edit, append, delete and recall
// records, filter, search, create, empty, pack and restructure tables. The table owns its
// file, memo file and blob streams; in the shared modes it works beside other programs
// through the file's record and header locks.
//
// Restructuring and packing never put the user's data at risk: the new table is built beside
// the old one under a free name, and the old one stays (as the numbered backup, or until the
// new one is in place) so that a failure at any step leaves the original table usable.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DataSet.h"
#include "DbfBlobStream.h"
#include "DbfError.h"
#include "DbfFieldDef.h"
#include "DbfFile.h"
#include "DbfParser.h"
#include "IndexFile.h"

enum class TDbfOpenMode { omNormal, omAutoCreate, omTemporary };
enum class TDbfStorage { stoFile, stoMemory };
enum class TDbfLanguageAction { laReadOnly, laForceOEM, laForceANSI, laDefault };
// How text converts between the table and the program, decided when the table opens.
enum class TDbfTranslationMode { tmNoneNeeded, tmOem, tmInstalled, tmNotAvailable };

// One index of the table: a tag of the production index file (a name without extension) or
// a separate index file (a name with one).
struct TDbfIndexDef {
  std::string IndexFile;
  std::string SortField;  // the key expression
  TIndexOptions Options;
};
using TDbfIndexDefs = std::vector<TDbfIndexDef>;

enum class TSearchKeyMode { skExact, skNearest };

struct TLocateOptions {
  bool CaseInsensitive = false;
  bool PartialKey = false;
};

class TDbfTable : public TDataSet {
 public:
  TDbfTable();
  ~TDbfTable() override;

  // The table's file name; a folder in it becomes FilePath. Changed only while closed.
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& name);
  // The table's folder with a trailing "/" (empty: the current folder).
  const std::string& FilePath() const { return file_path_; }
  void SetFilePath(const std::string& path);
  // FilePath made absolute.
  std::string FilePathFull() const;
  std::string FullFileName() const;

  // 3, 4, 7 or 25; other values are ignored. Set from the file on open.
  int TableLevel() const { return table_level_; }
  void SetTableLevel(int level);
  bool Exclusive = false;
  // For a table that no other program may see before it is closed (one built in a private
  // folder and renamed into place when whole): an exclusive open then gathers appended records
  // into large writes and writes the header's count once, on close. A process killed
  // meanwhile leaves the file short of records, so a user's table never opens this way.
  bool WriteBehind = false;
  TDbfOpenMode OpenMode = TDbfOpenMode::omNormal;
  // stoMemory: the table lives in UserStream (the bytes of a table file) and its memo file
  // in UserMemoStream; the caller keeps both alive while the table is open and finds every
  // change in them. Without UserStream the table keeps bytes of its own, created on open
  // (BeforeAutoCreate may veto). Memory tables have no locks, no index files and cannot be
  // packed or restructured (those work on files beside the table).
  TDbfStorage Storage = TDbfStorage::stoFile;
  std::string* UserStream = nullptr;
  std::string* UserMemoStream = nullptr;
  // The bytes a memory table lives in.
  std::string& MemoryStream() { return UserStream ? *UserStream : own_stream_; }
  std::string& MemoMemoryStream() { return UserMemoStream ? *UserMemoStream : own_memo_stream_; }
  bool ShowDeleted() const { return show_deleted_; }
  void SetShowDeleted(bool v);
  TDateTimeHandling DateTimeHandling = TDateTimeHandling::dtBDETimeStamp;
  static std::string Version();

  // May veto creating a missing table (OpenMode omAutoCreate or omTemporary).
  std::function<void(TDbfTable&, bool& allow)> BeforeAutoCreate;
  // Asked when the table's code page cannot be converted here; read-only when unset.
  std::function<TDbfLanguageAction(TDbfTable&)> OnLanguageWarning;
  // Replaces the conversion of text between the table's bytes and the program's UTF-8 for
  // field values, memos, filter and search text (to_table tells the direction; out arrives
  // empty). Set before opening; with it, the table's code page need not be installed.
  std::function<void(TDbfTable&, std::string_view in, std::string& out, bool to_table)> OnTranslate;
  // Told how far packing, restructuring and rebuilding indexes have come; returning false
  // cancels the operation (EDbfCancelled) and leaves the table as it was.
  TDbfProgress OnProgress;
  // Asked, during a restructure, when an old value cannot be stored in its new field
  // (message names the field and record); return true to store the field empty instead.
  // Unset, the restructure fails and the table stays as it was.
  std::function<bool(TDbfTable&, const std::string& message)> OnRestructureValueError;

  // May keep the link to a missing production index file (the open is then abandoned);
  // by default the table's production index flag is cleared.
  std::function<void(TDbfTable&, bool& keep_link)> OnIndexMissing;
  // Asked when an index file was built under another language driver, or under one whose
  // collation is not available here. Unset, the index is not opened (lsNotOpen).
  std::function<TLocaleSolution(TDbfTable&, TLocaleError, const std::string& file_name)> OnLocaleError;

  // Master-detail: while linked, the table shows only the records whose key in the current
  // index equals the master's MasterFields (names separated by ";"; several make one key of
  // their texts joined, text fields blank-padded, as a key like CITY+NAME is made), and it
  // follows the master as that moves. Without a current index the link shows every record.
  // A link leading back to this table is refused. The master must outlive the link (set it
  // to null, or destroy this table first).
  TDataSet* MasterSource() const { return master_; }
  void SetMasterSource(TDataSet* master);
  const std::string& MasterFields() const { return master_fields_; }
  void SetMasterFields(const std::string& names);

  // Indexes. IndexDefs lists the indexes to open with the table; the tags of the production
  // index file join it while the table is open.
  TDbfIndexDefs IndexDefs;
  TDbfIndexDefs& Indexes() { return IndexDefs; }
  // The index that orders the records; empty for physical order.
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(const std::string& name);
  // Selects the index whose key expression is `expression` (trimmed, any case).
  std::string IndexFieldNames() const;
  void SetIndexFieldNames(const std::string& expression);
  // Creates an index and fills it from the records: a name with an extension makes a
  // separate index file beside the table, a name without one a tag of the production index
  // file. Needs exclusive access to the table, taken for the time it runs.
  void MakeIndex(const std::string& name, const std::string& expression, TIndexOptions options = {});
  void DropIndex(const std::string& name);
  void DeleteIndex(const std::string& name) { DropIndex(name); }
  // Opens an existing index file and lists its names.
  void AttachIndexFile(const std::string& file_name);
  void ListIndexNames(std::vector<std::string>& list) const;
  // Rebuilds every open index from the records.
  void RebuildIndexes();
  void RegenerateIndexes() { RebuildIndexes(); }
  // Positions on the first record of the current index whose key equals `key` (or, nearest,
  // is not below it); partial: keys that start with the text match. False (and the cursor
  // unmoved) when there is none.
  bool SearchKey(const TVariant& key, TSearchKeyMode mode = TSearchKeyMode::skExact, bool partial = false);
  bool SeekKey(const TVariant& key) { return SearchKey(key); }
  // Walking and searching stay between the two keys (text keys compare over the length given).
  void SetKeyRange(const TVariant& low, const TVariant& high);
  void ClearKeyRange();
  // The index in use, or null.
  TIndexTag* ActiveIndex() const { return active_; }
  // Index files an open left closed because they are damaged: a read-only open always does;
  // an open for writing refuses instead unless LeaveDamagedIndexesClosed is set.
  struct TDamagedIndex {
    std::string FileName;
    std::string Message;
    std::string Detail;
  };
  const std::vector<TDamagedIndex>& DamagedIndexes() const { return damaged_indexes_; }
  // Set, an open for writing also leaves damaged index files closed (see DamagedIndexes)
  // rather than failing, so that they can be repaired: the table cannot be modified while
  // they are left out (they would go stale), and RebuildIndexes on the exclusively open table
  // builds each anew, from the index names, keys and options still readable in it and those
  // IndexDefs lists, in a new file that replaces the damaged one when whole.
  bool LeaveDamagedIndexesClosed = false;
  // True when an append was cut short (a crash) and this open could not repair the indexes
  // (read-only, or another program has the table open): the last records may be missing
  // from the index order until the table is opened for writing by its only user.
  bool InterruptedAppend() const { return interrupted_append_; }

  // Physical records, deleted and filtered ones included.
  std::int64_t RecordCount() const override;
  // The current record's sequence number in the current order: its physical number in
  // physical order; in index order its place among the records the cursor shows (from the
  // start of the key range), deleted records it hides and filtered ones not counted. -1
  // when there is no current record.
  std::int64_t RecNo() const override;
  std::int64_t PhysicalRecNo() const { return cur_no_; }
  TDbfTranslationMode TranslationMode() const { return translation_; }
  int LanguageId() const { return language_id_; }

  bool GetFieldValue(int index, TVariant& out) const override;
  bool AppendFieldText(int index, const TValueTextFormat& format, std::string& out) const override;

  // Creates the table file at TableLevel from `defs`, or from the record-source field
  // definitions when none are given. The table must be closed.
  void CreateTableFile(const TDbfFieldDefs* defs = nullptr);
  // Makes the table `file_name` (TableName becomes it; level 0 keeps TableLevel) with the
  // fields of the open `source` and copies the records the source shows, from its first.
  // With date_time_as_string, time and date-time fields become text fields whose text
  // OnCopyDateTimeAsString gives (by default the value's text). The table must be closed
  // and stays closed. The new table is built under a free name beside the target and takes
  // its name only when complete, so a failure or a cancel (OnProgress) leaves any earlier
  // file of that name as it was.
  void CopyFrom(TDataSet& source, const std::string& file_name, bool date_time_as_string = false, int level = 0);
  std::function<void(TDbfTable&, const TField& source, std::string& text)> OnCopyDateTimeAsString;

  // Rewrites the closed table with new fields (copy sources name the old fields) and/or
  // without its deleted records; the old table is kept as the next numbered backup when
  // the fields change.
  void ChangeStructure(const TDbfFieldDefs* new_defs, bool pack);
  // Puts the whole table `built` (a closed table file on the file system of `path`, with its
  // memo file when it has one) in the place of the table `path` and its memo file, in the
  // steps a rewrite takes: a kill at any moment leaves the old table with its own memos or,
  // once the next open has finished the swap, the new one with its.
  static void ReplaceTableFiles(const std::string& built, const std::string& path);
  // Removes deleted records from the open table, which must be open exclusively.
  void PackRecords();
  // Removes every record; needs exclusive access.
  void EmptyTable();
  bool RecordIsDeleted() const;
  // Clears the deletion flag of the current record and writes it; the edit stays open.
  void RecallRecord();
  const TDbfFieldDefs& NativeFieldDefs() const;
  TDbfFile* DbfFile() const { return dbf_.get(); }

  // Asked by Locate and Lookup about each record whose fields hold the searched values,
  // with that record current; false passes over it and the search goes on.
  std::function<bool(TDbfTable&)> OnCompareRecord;
  // Finds the first record whose fields (names separated by ";") hold the values.
  bool Locate(std::string_view key_fields, const std::vector<TVariant>& values,
              TLocateOptions options = {});
  // Like Locate, but returns to the current record and gives the result fields' values.
  std::optional<std::vector<TVariant>> Lookup(std::string_view key_fields,
                                              const std::vector<TVariant>& values,
                                              std::string_view result_fields);

  // Reading without moving the cursor, for views that show many records at once.
  // Calls visit with the physical number of every record the current order shows (deleted
  // records and the filter as for the cursor), in that order, until visit returns false.
  void ForEachShownRecord(const std::function<bool(std::int64_t)>& visit);
  // A field of physical record n; the record being edited shows its edited values.
  bool GetFieldValueOf(std::int64_t n, int index, TVariant& out);
  bool IsRecordDeleted(std::int64_t n);
  // The shown record after (step 1) or before (step -1) physical record `from` in the current
  // order, without moving the cursor; `from` 0 stands before the first record and
  // RecordCount() + 1 after the last. 0 when there is none.
  std::int64_t NextShownRecord(std::int64_t from, int step);
  // Where record n stands in the current order, from 0 (first) to 1 (last): what a scroll
  // bar shows. RecordAtPosition is the inverse, giving the shown record nearest to it.
  double OrderPosition(std::int64_t n);
  std::int64_t RecordAtPosition(double fraction);

  // The stream of a memo, binary or general field of the current record; writing to it
  // needs the edit or insert state. The table owns the stream.
  TDbfBlobStream& CreateBlobStream(int field_index, bool for_writing);

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool InternalFirst() override;
  bool InternalLast() override;
  bool InternalNext() override;
  bool InternalPrior() override;
  bool CanModifyData() const override;
  void InternalSetFieldValue(int index, const TVariant& v) override;
  void InternalEdit() override;
  void InternalInsert(bool append) override;
  void InternalPost() override;
  void InternalCancel() override;
  bool InternalDelete() override;
  void InternalRefresh() override;
  TBookmark InternalGetBookmark() const override;
  bool InternalGotoBookmark(TBookmark b) override;
  bool InternalBookmarkValid(TBookmark b) const override;
  void FilterChanged() override;

 private:
  bool Editing() const;
  const char* CurrentBuffer() const;
  // Whether the current order shows record n, whose bytes buf holds.
  bool ReadAccepted(std::int64_t n, std::vector<char>& buf);
  // As ReadAccepted where no OnFilterRecord handler is asked, on the record's bytes wherever
  // they lie.
  bool ShownWithoutHandler(const char* rec);
  // The first record from n on in direction step that the current order shows, judged as
  // it lies in the read-ahead window, and copied into `out` unless that is null; 0 when
  // there is none (or none up to record `last`, when that is positive).
  std::int64_t WalkAhead(std::int64_t n, int step, char* out, std::int64_t last = 0);
  // The first shown record from n on in direction step; 0 when there is none.
  std::int64_t Seek(std::int64_t n, int step);
  bool MoveTo(std::int64_t n);
  bool DecodeField(const char* buf, int index, TDbfBlobStream* stream, TVariant& out) const;
  // Reads physical record n into the peek buffer.
  bool Peek(std::int64_t n);
  void CompileFilter(bool drop_on_error);
  void ResetBlobStreams();
  void CommitBlobs();
  void RebuildTable(TDbfFile& old_file, const TDbfFieldDefs* new_defs, bool pack);
  // Finishes or removes what a rewrite killed halfway left beside the table; true when it
  // put a new table in place. Called only while no other rewrite can be under way (the
  // table open for writing, which a rewriter's exclusive hold keeps others from).
  static bool FinishInterruptedRewrite(const std::string& path);
  // Puts the whole new table `temp` (built under TempNameFor(path), with its memo file
  // `temp_memo` under the same stem, if any) in the place of `path` and its memo file
  // `old_memo`; the old files are kept under `backup` when `keep_backup`.
  static void SwapInTable(const std::string& path, const std::string& temp, const std::string& temp_memo,
                          const std::string& old_memo, const std::string& backup, bool keep_backup);
  std::vector<int> ResolveFieldList(std::string_view names) const;

  // Indexes.
  struct TIndexNameEntry {
    std::string name;
    TIndexFile* file;
    TIndexTag* tag;
  };
  void OpenIndexes();
  void CloseIndexes();
  // Closes every open index file and forgets the order, keeping the index definitions.
  void CloseIndexFiles();
  // Opens an index file in the table's mode and lists its names; null when the locale
  // answer was not to open it.
  TIndexFile* OpenIndexFile(const std::string& path, const std::string& listed_name);
  std::string IndexPath(const std::string& name) const;
  // A new index file holding one tag built from the records; removed again on failure.
  void CreateIndexFile(const std::string& path, const std::string& tag, const std::string& expression,
                       TIndexOptions options);
  static bool IsFileIndexName(const std::string& name);
  TIndexFile* ProductionIndex() const;
  void SetProductionFlag(bool on);
  void ActivateIndex(const std::string& name);
  const TIndexNameEntry* FindIndexName(std::string_view name) const;
  std::vector<TIndexTag*> AllTags() const;
  // Index order: settles the path on the first shown record from where it stands.
  bool IndexSettle(int step);
  bool IndexStepFrom(int step);
  // Finds the current record's entry again (see cur_key_); false when it is not there, the
  // path then standing where it would be; keyless when the index leaves the record out.
  bool RefindCurrent(bool& keyless);
  bool StepFrom(int step);
  bool InRange(const unsigned char* key, int& side) const;
  void InsertKeys(std::int64_t n, const char* record);
  void UpdateKeys(std::int64_t n, const char* old_record, const char* record);
  void RecreateIndexFiles(const std::string& production);
  // Rebuilds the closed index file `path` of the exclusively open `table` in a copy that
  // replaces it when whole; without tags left (drop_unmaintainable) the file is removed.
  static void RebuildIndexFileAside(const std::string& path, TDbfFile& table, const TDbfProgress& progress,
                                    bool drop_unmaintainable);
  // Builds the damaged index files anew (see LeaveDamagedIndexesClosed) and opens the
  // indexes again; what could not be rebuilt is passed on after the others are in place.
  void RepairDamagedIndexes();
  // Builds index file `path` of the exclusively open `table` anew with the indexes `defs`,
  // in a file that replaces it when whole; definitions that do not compile are left out
  // (named in `skipped`).
  static void BuildIndexFileAside(const std::string& path, TDbfFile& table, const std::vector<TIndexDefinition>& defs,
                                  const TDbfProgress& progress, std::string& skipped);
  bool LocateByIndex(const std::vector<int>& fields, const std::vector<TVariant>& values,
                     TLocateOptions options, bool& found);
  std::string KeyOf(TIndexTag& tag, const TVariant& value, bool partial, std::size_t& prefix) const;
  // True when the current record holds the values and OnCompareRecord (if set) agrees.
  bool MatchesValues(const std::vector<int>& fields, const std::vector<TVariant>& values,
                     TLocateOptions options);

  void RequireFileStorage() const;
  // Makes every index IndexDefs lists on the closed table, opened exclusively for it.
  void CreateIndexDefs();
  // Master-detail.
  class TMasterLink;
  // Sets the key range from the master's current record; false when the link does not apply.
  bool SetMasterRange();
  void MasterChanged();
  std::unique_ptr<TMasterLink> master_link_;
  TDataSet* master_ = nullptr;
  std::string master_fields_;

  std::string table_name_;
  std::string file_path_;
  std::string own_stream_, own_memo_stream_;
  int table_level_ = 4;
  bool show_deleted_ = false;
  int language_id_ = 0;
  std::unique_ptr<TDbfFile> dbf_;
  TDbfTranslationMode translation_ = TDbfTranslationMode::tmNoneNeeded;
  bool language_read_only_ = false;

  std::int64_t cur_no_ = 0;  // physical number of the current record, 0 when none
  std::vector<char> cur_;
  std::vector<char> edit_;
  std::vector<char> before_edit_;
  std::vector<char> scratch_;
  bool edit_locked_ = false;
  mutable std::vector<std::unique_ptr<TDbfBlobStream>> blobs_;  // by field, null for non-blobs
  std::unique_ptr<TDbfParser> filter_parser_;
  bool in_filter_ = false;
  // The filter text whose compile failed last, kept until another text compiles.
  std::string failed_filter_;
  // The last record read by GetFieldValueOf, with a blob stream of its own.
  std::int64_t peek_no_ = 0;
  std::vector<char> peek_;
  TDbfBlobStream peek_blob_{-1};

  std::vector<std::unique_ptr<TIndexFile>> index_files_;
  std::vector<TIndexNameEntry> index_names_;
  std::vector<std::string> added_defs_;  // production tags added to IndexDefs on open
  std::vector<TDamagedIndex> damaged_indexes_;
  bool interrupted_append_ = false;
  void RepairInterruptedAppend();
  // Rebuilds every open index file aside (see RebuildIndexFileAside) and opens them again;
  // the table is held alone.
  void RebuildHeldIndexes(const TDbfProgress& progress);
  std::string index_name_;
  TIndexTag* active_ = nullptr;
  TIndexPath ipath_;
  // Entries passed in one direction since the cursor was last placed: a sound index has no
  // more entries than records, so a walk that goes on longer meets a damaged tree.
  std::int64_t index_steps_ = 0;
  int index_direction_ = 0;
  // The key stored in the index for the current record, as the walk found it: the walk
  // finds its place again by this key, since another program may compute keys differently
  // from this engine (a sound index is walked as stored). Valid while cur_key_no_ is
  // cur_no_ and cur_key_tag_ is the active index.
  std::string cur_key_;
  std::int64_t cur_key_no_ = 0;
  const TIndexTag* cur_key_tag_ = nullptr;
  // Places in index order count the records the cursor shows (1 first). from_seq_ is the
  // place of the record a walk starts from (0 before the first record, -1 unknown); seq_ is
  // the current record's, found lazily when unknown (seq_no_ names the record it is for).
  std::int64_t from_seq_ = -1;
  mutable std::int64_t seq_ = 0;
  mutable std::int64_t seq_no_ = 0;
  std::int64_t IndexSequence() const;
  // Which records the cursor shows, by physical number, with their number in `total`;
  // empty when it shows every record. Made by one walk over the table and kept until a
  // write through this table, a change of filter or ShowDeleted, or (in shared modes)
  // a moment later.
  const std::vector<bool>& ShownRecords(std::int64_t& total);
  std::vector<bool> shown_;
  std::int64_t shown_count_ = 0;
  bool shown_valid_ = false;
  std::uint64_t shown_writes_ = 0;
  std::int64_t shown_records_ = 0;
  std::uint64_t shown_generation_ = 0;
  std::chrono::steady_clock::time_point shown_time_;
  // Changes with every change of what the cursor shows (filter, ShowDeleted, open, close).
  std::uint64_t view_generation_ = 0;
  // Kept read-only while an index is open that cannot be kept up to date.
  bool index_read_only_ = false;
  TPagedFileMode index_mode_ = TPagedFileMode::pfReadOnly;
  bool has_range_ = false;
  std::string range_low_, range_high_;
  std::size_t low_prefix_ = 0, high_prefix_ = 0;
};
