// Index files of dBase tables: B-trees of fixed-size pages that order the records of a table
// by a key computed from each record with a key expression.
//
// A single-index file (any extension but ".mdx") holds one index in 512-byte pages, page 0
// being its header. A multiple-index file (".mdx") holds up to 47 indexes, called tags, in a
// file counted in 512-byte blocks: a 2048-byte file header with the tag table, then pages of
// 1024 bytes (a tag's header or a tree page) addressed by their first block. Inner pages carry
// one more pointer than keys; each key is the largest key below its pointer.
//
// Nothing read from a file is trusted: header fields, entry counts and page pointers are
// checked against the file, a descent deeper than kMaxDepth or one that meets a page twice is
// a malformed file, and every walk has a budget of page loads, so that a damaged or hostile
// index gives an EDbfError naming the file instead of a crash or a hang.
//
// Pages are not cached between operations: each operation reads what it needs, so a shared
// file always shows other programs' changes. A writer in shared mode holds the lock of the
// file's first block for the whole change and reads the headers again under it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DbfError.h"
#include "IndexKey.h"
#include "PagedFile.h"

class TDbfFile;
class TDbfIndexParser;
class TIndexFile;
struct TCollectedKeys;

struct TIndexOptions {
  bool Descending = false;
  bool Unique = false;
  bool Primary = false;     // distinct: a second record with a present key is refused
  bool Expression = false;  // only recorded in the tag table

  bool operator==(const TIndexOptions&) const = default;
};

enum class TLocaleError { leNone, leUnknown, leTableIndexMismatch, leNotAvailable };
enum class TLocaleSolution { lsNotOpen, lsNoEdit, lsBinary };

namespace index_messages {
inline constexpr const char* kInvalidIndexType = "Invalid index type: can only be string or float.";
inline constexpr const char* kTooManyIndexes = "Can not create index: too many indexes in file.";
inline constexpr const char* kExclusiveRequired = "Exclusive access is required for this operation.";
inline constexpr const char* kKeyViolation = "Key violation. (Key already present in file).";
inline constexpr const char* kCannotOpen = "Cannot open index: \"%s\".";
inline constexpr const char* kNotExists = "Index \"%s\" does not exist.";
inline constexpr const char* kIndexWriteError =
    "Error while writing occurred; indexes probably corrupted. (Disk full?)";
inline constexpr const char* kCorrupt = "Index file is damaged.";
inline constexpr const char* kAlreadyExists = "Index \"%s\" already exists.";
inline constexpr const char* kExpressionTooLong = "Index expression \"%s\" is longer than %d characters.";
inline constexpr const char* kNumericKeyRange = "Numeric key out of the range an index can store.";
inline constexpr const char* kCannotRebuildDamaged = "Index file \"%s\" is damaged and cannot be rebuilt.";
inline constexpr const char* kSomeIndexesNotRebuilt = "Some indexes of damaged index files could not be rebuilt.";
inline constexpr const char* kRebuildDuplicate =
    "Index \"%s\" (%s) cannot be rebuilt: the key '%s' is present more than once.";
}  // namespace index_messages

// A key violation of a distinct index; the record it concerns is not written.
class EDbfKeyViolation : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

// One page of a tree, decoded. Leaves hold record numbers, inner pages child pages (one more
// than keys).
struct TIndexPage {
  std::uint32_t number = 0;
  bool leaf = true;
  std::vector<std::uint32_t> ptr;
  std::vector<unsigned char> keys;  // Count() keys of the tag's key length

  int Count() const { return leaf ? static_cast<int>(ptr.size()) : static_cast<int>(ptr.size()) - 1; }
};

// A position in a tree: the pages from the root down to a leaf and the entry taken on each.
struct TIndexPath {
  struct Level {
    TIndexPage page;
    int idx = 0;
    bool dirty = false;
  };
  std::vector<Level> levels;
  // Page loads left to this walk, and the direction it goes (1 or -1); a walk that turns
  // starts a new budget.
  std::int64_t budget = 0;
  int direction = 1;
  // The tag's change count when the path was found; an older path may stand on old pages.
  std::uint64_t stamp = 0;
  bool Valid() const { return !levels.empty(); }
};

// One index: the index of a single-index file or one tag of a multiple-index file.
class TIndexTag {
 public:
  static constexpr int kMaxDepth = 32;

  TIndexTag(TIndexFile& file, std::string name, std::uint32_t header_page);
  ~TIndexTag();
  TIndexTag(const TIndexTag&) = delete;
  TIndexTag& operator=(const TIndexTag&) = delete;

  TIndexFile& File() const { return file_; }
  const std::string& Name() const { return name_; }
  const std::string& Expression() const { return expression_; }
  const TIndexOptions& Options() const { return options_; }
  int KeyLength() const { return key_length_; }
  char KeyType() const { return key_type_; }
  const indexkey::TKeyOrder& Order() const { return order_; }
  std::uint32_t HeaderPage() const { return header_page_; }
  // False when the key cannot be computed here (an expression this engine does not know, a
  // key type it cannot build): the index can be read but not kept up to date.
  bool Maintainable() const { return parser_ != nullptr; }
  const std::string& UnusableReason() const { return unusable_; }
  // Changes whenever this process changes the tree, so cursors know to find their place again.
  std::uint64_t ChangeCount() const { return changes_; }

  // The key of a record as stored; false when the record is not indexed (a deleted record of
  // a distinct index). Valid until the next call.
  bool MakeKey(const char* record, const unsigned char*& key, bool for_insert);
  // The stored key of a user's search value: text in UTF-8 or a number. `prefix` is set to
  // the number of bytes that decide (fewer than the key length for a partial text).
  std::string KeyFromText(std::string_view text, bool partial, std::size_t& prefix) const;
  std::string KeyFromNumber(double v) const;
  // Key text for messages.
  std::string KeyDisplay(const unsigned char* key) const;

  // Maintenance, called by the table for every record change.
  void InsertKey(std::int64_t recno, const char* record);
  void DeleteKey(std::int64_t recno, const char* record);
  // Removes the old key and inserts the new one when they differ. On a key violation the
  // old key is put back before the error is passed on.
  void UpdateKey(std::int64_t recno, const char* old_record, const char* new_record);
  void RecordDeleted(std::int64_t recno, const char* record);
  void RecordRecalled(std::int64_t recno, const char* record);

  // Tree operations on stored keys.
  void InsertEntry(const unsigned char* key, std::uint32_t recno);
  bool DeleteEntry(const unsigned char* key, std::uint32_t recno);
  // Record number holding the key (first in order), or 0.
  std::uint32_t FindKey(const unsigned char* key);

  // Cursor support. A path's leaf index may stand past the leaf's last entry.
  void First(TIndexPath& path);
  void Last(TIndexPath& path);
  // Positions on the first entry whose key is not below `key` over `prefix` bytes.
  void LowerBound(TIndexPath& path, const unsigned char* key, std::size_t prefix);
  // Moves to the next / prior entry; false at the end. Every walk from First, Last or a
  // search may load at most a bounded number of pages.
  bool Next(TIndexPath& path);
  bool Prior(TIndexPath& path);
  // The entry the path stands on, or false when it stands past the end.
  bool Entry(const TIndexPath& path, const unsigned char*& key, std::uint32_t& recno) const;
  // Finds the entry (key, recno) again after the tree changed; false when it is gone (the
  // path then stands on the next entry).
  bool Refind(TIndexPath& path, const unsigned char* key, std::uint32_t recno);

  // Makes the tree empty (a fresh root leaf).
  void Clear();

  // Used by TIndexFile.
  void ReadHeader();
  void WriteHeader();
  void Define(const std::string& expression, TIndexOptions options, int key_length, char key_type);
  void Compile(TDbfFile& table);
  void SetBinaryOrder();
  void SetRoot(std::uint32_t root) { root_ = root; }
  std::uint32_t Root() const { return root_; }

 private:
  friend class TIndexFile;
  void ReadPage(std::uint32_t number, TIndexPage& page) const;
  void WritePage(const TIndexPage& page);
  void EncodePage(const TIndexPage& page, unsigned char* buf) const;
  void DescendFrom(TIndexPath& path, std::uint32_t page, bool leftmost);
  void Load(TIndexPath& path, std::uint32_t page);
  // Builds the tree anew in one pass from the keys collected from the records; equal keys
  // go in record order. The tree goes to fresh pages at the end of the file, and the root
  // is switched to it once it is whole.
  void BulkLoad(TCollectedKeys& collected);
  void FlushPath(TIndexPath& path);
  // Writes the header after the root changed; in shared mode only the root itself.
  void PublishRoot();
  void PropagateMax(TIndexPath& path, int level, const unsigned char* key);
  void SplitUpward(TIndexPath& path, int level);
  void RemoveEmpty(TIndexPath& path, int level);
  // Lock and re-read for a change in shared mode.
  struct TChange;
  [[noreturn]] void KeyViolation(std::uint32_t holder, const unsigned char* key) const;
  [[noreturn]] void Corrupt(const std::string& detail) const;
  int Compare(const unsigned char* a, const unsigned char* b) const { return order_.Compare(a, b); }
  int MaxEntries() const { return max_entries_; }

  TIndexFile& file_;
  std::string name_;
  std::uint32_t header_page_;
  std::uint32_t root_ = 0;
  std::string expression_;
  TIndexOptions options_;
  int key_length_ = 0;
  int entry_length_ = 0;
  int max_entries_ = 0;
  char key_type_ = 'C';
  int key_format_ = 0x10;
  indexkey::TKeyOrder order_;
  std::unique_ptr<TDbfIndexParser> parser_;
  std::string unusable_;
  std::vector<unsigned char> key_;
  std::uint64_t changes_ = 0;
  bool header_dirty_ = false;
  int direct_offset_ = -1;  // offset of the one character field the key is, or -1
  int direct_length_ = 0;
  int stored_format_ = 0x10;
  char stored_type_ = 'C';
};

// What a damaged index file still tells of its indexes, for building the file anew: each
// index's name, key expression and options, read from the headers where they are plain text.
// Nothing else of the file is used (its trees and counts may be what is damaged).
struct TIndexDefinition {
  std::string Name;
  std::string Expression;
  TIndexOptions Options;
};
std::vector<TIndexDefinition> ReadableIndexDefinitions(const std::string& path);

class TIndexFile : public TPagedFile {
 public:
  static constexpr int kMaxTags = 47;

  TIndexFile(std::string file_name, TDbfFile& table);
  ~TIndexFile() override;

  bool IsMultiple() const { return multiple_; }
  TDbfFile& Table() const { return table_; }
  int PageSize() const { return multiple_ ? 1024 : 512; }
  // Bytes of one page number: a page of a single-index file, a block of a multiple one.
  int PageUnit() const { return 512; }

  // Opens an existing file, reads its header and tags and compiles their keys.
  void Open(TPagedFileMode mode);
  // Makes a new empty file (a multiple-index file without tags; a single-index file gets
  // its one index with AddTag).
  void Create(TPagedFileMode mode);
  void Close();

  int TagCount() const { return static_cast<int>(tags_.size()); }
  TIndexTag& Tag(int i) const { return *tags_.at(static_cast<std::size_t>(i)); }
  TIndexTag* FindTag(std::string_view name) const;
  std::vector<std::string> TagNames() const;
  // The most tags the file's header has room for.
  int TagCapacity() const;
  // Adds an index (the one index of a single-index file), empty.
  TIndexTag& AddTag(const std::string& name, const std::string& expression, TIndexOptions options);
  void DeleteTag(std::string_view name);

  // Language driver ID stored in a multiple-index file (0 for single-index files).
  int LanguageId() const { return language_id_; }
  TLocaleError LocaleError(int table_language_id) const;
  // Opens with plain byte order whatever the driver.
  void UseBinaryOrder();
  // False when some index cannot be kept up to date (see TIndexTag::Maintainable).
  bool Maintainable() const;

  // Empties every index and fills it from the table's records in one sorted pass. Indexes
  // whose rebuild fails keep their definition (empty); the first failure is passed on.
  // Reading the keys may be cancelled through `progress` before anything is written.
  // A file open exclusively is started over and cut to what the new trees need; in a shared
  // file the new trees go after every page in use and each index switches to its new tree
  // only when that is whole, so that readers in other programs, which take no locks, see
  // the old tree or the new one and never a part.
  void RebuildAll(const TDbfProgress& progress = {});
  // Memory the keys of a build may take (shared by the indexes built together); beyond it
  // sorted runs go to temporary files and are merged. With the reading buffers, the pages
  // written and the program itself it keeps a whole process that builds under 64 MB.
  // Settable for tests.
  static constexpr std::size_t kBuildBudget = std::size_t{32} << 20;
  static void SetBuildBudget(std::size_t bytes) { build_budget_ = bytes == 0 ? kBuildBudget : bytes; }
  void RebuildTag(TIndexTag& tag);

  // Page numbers and the next free counter.
  std::uint32_t AllocatePages(int pages);
  std::int64_t PageOffset(std::uint32_t number) const { return static_cast<std::int64_t>(number) * 512; }
  bool PageInFile(std::uint32_t number);
  bool IsTagHeaderPage(std::uint32_t number) const;
  void LockForChange();
  void UnlockAfterChange();
  [[noreturn]] void Corrupt(const std::string& detail) const;

 private:
  friend class TIndexTag;
  void ReadFileHeader();
  void WriteFileHeader();
  void ReadTagTable();
  void WriteTagTable();
  int NameLength() const { return version_ == 3 ? 33 : 11; }
  void CollectKeys(std::vector<TIndexTag*>& tags, std::vector<TCollectedKeys>& out, const TDbfProgress& progress = {});

  TDbfFile& table_;
  bool multiple_ = false;
  int version_ = 2;
  int tag_entry_length_ = 32;
  int language_id_ = 0;
  std::uint32_t next_free_ = 0;
  std::vector<std::unique_ptr<TIndexTag>> tags_;
  bool binary_ = false;
  int change_depth_ = 0;
  static std::size_t build_budget_;
};
