// A dBase or FoxPro table file: its header, field descriptors and records, and the memo
// file that belongs to it. Records are read and written by physical number (from 1) as raw
// buffers of RecordSize() bytes; fields are decoded from and encoded into such a buffer.
//
// Opening never changes a file that was not opened for writing. What the header gets wrong
// (the record count, the memo bit of the version byte) is corrected in memory and written
// back only when the file is writable, in shared mode under the header lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DbfBlobStream.h"
#include "DbfFieldDef.h"
#include "MemoFile.h"
#include "PagedFile.h"
#include "Variant.h"

class TValueTextFormat;

namespace codepage {
class CodePage;
}

enum class TDateTimeHandling { dtDateTime, dtBDETimeStamp };

class TDbfFile : public TPagedFile {
 public:
  // The most fields a header can describe (its size is a 16-bit number).
  static int MaxFieldCount(TXBaseVersion v);

  explicit TDbfFile(std::string file_name);
  ~TDbfFile() override;

  // Opens an existing table with its memo file. False when the header describes no records
  // at all (header or record size 0): the file stays open but has nothing to read.
  bool Open(TPagedFileMode mode);
  // Makes a new table (the mode must be a creating one) from field definitions at a
  // version, with a language driver ID (-1: the process default) and memo block size.
  void Create(TPagedFileMode mode, TXBaseVersion version, const TDbfFieldDefs& defs,
              int language_id = -1, int memo_block_size = 512);
  // Set, Create stores the language driver ID in a dBase III table too (by default byte 29
  // of a level-3 header is 0, and its readers take the text for the ANSI code page). Such a
  // table without memo fields reads back as level 4, the two being the same on disk; one
  // with memo fields keeps level 3 by its version byte.
  bool StoreLevel3LanguageId = false;
  void Close();

  TXBaseVersion Version() const { return version_; }
  int TableLevel() const { return TableLevelOf(version_); }
  const TDbfFieldDefs& FieldDefs() const { return defs_; }
  int FieldCount() const { return defs_.Count(); }
  int LanguageId() const { return language_id_; }
  const std::string& LanguageDriverName() const { return driver_name_; }
  bool ProductionIndexFlag() const { return mdx_flag_; }
  // The production index file beside the table (found without regard to case); empty when
  // there is none.
  std::string ProductionIndexFileName() const;
  int LockField() const { return lock_field_; }
  int NullFlagsField() const { return null_field_; }

  // The code page stored with the table (0: none), and the one its text converts from.
  int FileCodePage() const { return file_code_page_; }
  int UseCodePage() const { return use_code_page_; }
  // Chooses the code page text converts from (a caller's answer when the stored one cannot
  // be converted); 0 means the process ANSI code page.
  void SetUseCodePage(int code_page);
  // False when the table's code page cannot be converted here: text then reads as if it
  // were in the ANSI code page, and writing text is refused.
  bool ConversionAvailable() const { return converter_ != nullptr || translator_ != nullptr; }
  // Replaces the code-page conversion of text values and memos: called with the table's
  // bytes and to_table false to get UTF-8, with UTF-8 and to_table true to get the bytes to
  // store. Out arrives empty. Text longer than its field is cut on bytes afterwards.
  using TTextTranslator = std::function<void(std::string_view in, std::string& out, bool to_table)>;
  void SetTranslator(TTextTranslator translator) { translator_ = std::move(translator); }
  bool HasTranslator() const { return static_cast<bool>(translator_); }
  // The page text values read through when there is no translator: the table's page, or
  // the ANSI page when the table's page cannot be converted here.
  const codepage::CodePage& ReadingPage() const { return *reader_; }

  TDateTimeHandling DateTimeHandling() const { return date_time_handling_; }
  void SetDateTimeHandling(TDateTimeHandling h) { date_time_handling_ = h; }

  // Records in the file (whole records only; the end-of-file byte and any other trailing
  // partial record do not count). Other programs' appends show in shared modes.
  std::int64_t RecordCount() { return PhysicalRecordCount(); }
  int RecordLength() const { return static_cast<int>(RecordSize()); }

  // Reads record n (from 1); false when it is not in the file.
  bool ReadRecord(std::int64_t n, char* buf);
  // Reads up to `count` records from n on into buf; returns how many were whole.
  std::int64_t ReadRecords(std::int64_t n, std::int64_t count, char* buf);
  // Reads record n like ReadRecord, through a window of neighbouring records read in one go
  // (those after n for step 1, before it for step -1): walks through the records in order
  // then cost one read per window instead of one per record. Any write through this file
  // drops the window; in shared modes it is also dropped after a few milliseconds, so other
  // programs' changes show about as soon as single reads would show them.
  bool ReadRecordAhead(std::int64_t n, char* buf, int step);
  // As ReadRecordAhead, without the copy: record n where it lies in the window, valid until
  // the next read ahead or write through this file; nullptr where ReadRecordAhead fails.
  // `check_age` false leaves out the shared modes' age check, for the later records of one
  // quick walk whose first record checked it.
  const char* RecordAhead(std::int64_t n, int step, bool check_age = true) {
    if ((!check_age || !window_ages_) && window_writes_ == WriteCount() && n >= window_first_ &&
        n < window_first_ + window_count_)
      return window_.data() + (n - window_first_) * RecordSize();
    return RecordAheadChecked(n, step, check_age);
  }
  void WriteRecord(std::int64_t n, const char* buf);
  // Appends a record: under the header lock takes the next number no other program holds
  // locked, fills autoincrement fields, stamps the lock field, writes the record and the
  // count. Returns the new record's number.
  std::int64_t AppendRecord(char* buf);
  // A new record: blanks, zero bytes in binary fields, every null flag set, then defaults.
  void InitRecord(char* buf);
  // Writes the multi-user stamp into the lock field, when the table has one.
  void StampLockField(char* buf);
  // Writes the header (with today's date and the record count) and the end-of-file byte.
  void WriteFileHeader();
  // The header's mark of an append under way (the byte dBase keeps for an incomplete
  // transaction): set before a record is appended and cleared once every index lists it,
  // so that an open after a crash in between knows to look at the last records.
  bool AppendPending() const { return Header().size() > 14 && Header()[14] != 0; }
  void SetAppendPending(bool on);

  // Field values. False (and a null value) when the field is null.
  bool GetFieldData(int field, const char* rec, TVariant& out);
  // Appends the text `format` gives the field's value, read from the record's bytes without
  // a TVariant (text, number, date and logical fields); false, with nothing appended, when
  // the value must go through GetFieldData.
  bool AppendFieldText(int field, const char* rec, const TValueTextFormat& format, std::string& out) const;
  // Stores a value; a null value writes blanks (or zero bytes) and sets the null flag.
  // Refuses values the field cannot hold, naming the field.
  void SetFieldData(int field, char* rec, const TVariant& value);
  // True when the field's null flag (FoxPro's _NULLFLAGS) is set; blank text-encoded values
  // are null too, which GetFieldData tells.
  bool IsNull(int field, const char* rec) const;

  // Memo, binary and general fields.
  TMemoFile* MemoFile() const { return memo_.get(); }
  // In the memory modes the memo file works on these bytes (kept alive by the caller); an
  // empty one is started as a new memo file. Without them it starts anew in memory.
  void SetMemoMemoryStream(std::string* bytes) { memo_stream_ = bytes; }
  std::uint64_t GetMemoBlock(int field, const char* rec) const;
  void SetMemoBlock(int field, char* rec, std::uint64_t block);
  // Fills the stream with the field's value unless it already holds the value of that block.
  void ReadBlob(int field, const char* rec, TDbfBlobStream& stream);
  // Stores a written stream's content (up to its position) and puts its block into rec.
  void CommitBlob(int field, char* rec, TDbfBlobStream& stream);

  // Record locks (record 0 is the header); granted at once outside shared modes.
  bool LockRecord(std::int64_t n, bool wait) { return LockPage(n, wait); }
  void UnlockRecord(std::int64_t n) { UnlockPage(n); }

  // The computer name written into lock stamps.
  static void SetStampUserName(std::string name);

 private:
  // RecordAhead where the window may not serve: reads a new one when it does not.
  const char* RecordAheadChecked(std::int64_t n, int step, bool check_age);
  void ReadDescriptors(std::int64_t file_size);
  void ReadPropertiesBlock(std::size_t start);
  void CheckNullFlags();
  void DecideCodePage();
  // The page text converts from when the table names none: a ".cpg" file's, else ANSI.
  int CompanionCodePage() const;
  void OpenMemoFile(TPagedFileMode mode, int block_size);
  void CorrectHeaderOnOpen();
  // The memo flag of the version byte as the fields want it, in memory (see MemoFlaggedVersion).
  void CorrectVersionByte();
  void EncodeHeaderFields(std::int64_t count);
  std::string DecodeText(std::string_view bytes) const;
  void EncodeText(int field, std::string_view utf8, std::string& out) const;
  [[noreturn]] void Invalid(const char* message, const std::string& detail) const;
  [[noreturn]] void Refuse(int field, const std::string& why) const;
  const TDbfFieldDef& Def(int field) const;

  TXBaseVersion version_ = TXBaseVersion::xBaseIV;
  TDbfFieldDefs defs_;
  int language_id_ = 0;
  std::string driver_name_;
  int file_code_page_ = 0;
  int use_code_page_ = 0;
  const codepage::CodePage* converter_ = nullptr;
  const codepage::CodePage* reader_ = nullptr;  // converter_, or the ANSI page without one
  TTextTranslator translator_;
  std::string* memo_stream_ = nullptr;
  bool mdx_flag_ = false;
  // The read-ahead window: records window_first_ .. + window_count_ - 1.
  std::vector<char> window_;
  std::int64_t window_first_ = 0;
  std::int64_t window_count_ = 0;
  std::uint64_t window_writes_ = 0;
  std::int64_t window_time_ = 0;  // milliseconds of the coarse clock when read
  bool window_ages_ = false;      // read in a shared mode
  int lock_field_ = -1;
  int null_field_ = -1;
  bool has_autoinc_ = false;
  std::unique_ptr<TMemoFile> memo_;
  std::vector<char> default_record_;
  TDateTimeHandling date_time_handling_ = TDateTimeHandling::dtBDETimeStamp;
};
