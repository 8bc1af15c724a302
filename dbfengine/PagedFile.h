// A file made of one header and fixed-size records (or pages), shared between programs
// through byte-range locks. The table, memo and index files all sit on it.
//
// Locks are open-file-description locks: two opens of one file conflict even inside one
// process, and closing one descriptor never drops the locks of another. They are advisory,
// so they coordinate only programs that take them (ours, and Windows clients over SMB, which
// see the same offsets). Every wait for a lock ends after LockTimeout() with an EDbfError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TPagedFileMode {
  pfNone,
  pfMemoryCreate,
  pfMemoryOpen,
  pfExclusiveCreate,
  pfExclusiveOpen,
  pfReadWriteCreate,
  pfReadWriteOpen,
  pfReadOnly,
};

class TPagedFile {
 public:
  explicit TPagedFile(std::string file_name);
  virtual ~TPagedFile();
  TPagedFile(const TPagedFile&) = delete;
  TPagedFile& operator=(const TPagedFile&) = delete;

  const std::string& FileName() const { return file_name_; }
  TPagedFileMode Mode() const { return mode_; }
  bool IsOpen() const { return mode_ != TPagedFileMode::pfNone; }
  bool IsShared() const;
  bool IsWritable() const;

  // Opens the file; with auto_create a missing file is created (exclusive open becomes
  // exclusive create, shared modes read-write create). A creating mode truncates.
  void OpenFile(TPagedFileMode mode, bool auto_create = false);
  void CloseFile();

  // Layout. Record n (from 1) of a file whose records follow the header starts at
  // header offset + header size + (n - 1) * record size; otherwise at n * record size.
  void SetHeaderOffset(std::int64_t off) { header_offset_ = off; }
  void SetHeaderSize(std::int64_t size);
  void SetRecordSize(std::int64_t size) { record_size_ = size; }
  void SetRecordsAfterHeader(bool v) { records_after_header_ = v; }
  std::int64_t HeaderOffset() const { return header_offset_; }
  std::int64_t HeaderSize() const { return header_size_; }
  std::int64_t RecordSize() const { return record_size_; }
  std::int64_t RecordOffset(std::int64_t n) const;

  std::vector<unsigned char>& Header() { return header_; }
  const std::vector<unsigned char>& Header() const { return header_; }
  // Reads the header buffer from the file; bytes past the end of the file read as zero.
  void ReadHeader();
  void WriteHeader();
  bool HeaderModified() const { return header_modified_; }
  void SetHeaderModified(bool v) { header_modified_ = v; }

  // File size; in shared modes it is read again, because other programs may append.
  std::int64_t FileSize();
  // Whole records after the header, never below 0.
  std::int64_t PhysicalRecordCount();

  // Positioned I/O. ReadAt returns the bytes read (short at the end of the file).
  std::size_t ReadAt(std::int64_t offset, void* buf, std::size_t len);
  void WriteAt(std::int64_t offset, const void* buf, std::size_t len);
  void Truncate(std::int64_t size);
  void Sync();

  // Write-behind for a file no other program may look at until it is closed (a table built
  // in a private folder): writes that follow each other are gathered up to `bytes` and made
  // in one call. Only exclusive file modes gather; 0 turns it off. Reads, other writes,
  // truncation, sync and close make the gathered bytes first, so this object always sees
  // its own writes; a process killed meanwhile loses them, which is why shared or user
  // files never use it.
  void SetWriteBehind(std::size_t bytes);
  bool WritesBehind() const { return write_behind_ > 0; }
  // Makes the gathered writes now; write errors surface here.
  void FlushWrites();
  // Reads record n whole; false when the file ends before it does.
  bool ReadRecord(std::int64_t n, void* buf);
  void WriteRecord(std::int64_t n, const void* buf);

  // Locks. Only taken in shared modes and while the whole file is not locked; otherwise
  // they are granted at once. A lock that should not wait tries once.
  bool LockPage(std::int64_t n, bool wait);
  void UnlockPage(std::int64_t n);
  bool LockAllPages(bool wait);
  void UnlockAllPages();
  bool FileLocked() const { return file_locked_; }
  // The table file locks records as single bytes far beyond the data ("virtual" locks);
  // memo and index files lock the bytes of the page itself.
  void SetVirtualLocks(bool v) { virtual_locks_ = v; }

  // Temporary exclusive access: a shared file is closed and opened again exclusively. False
  // (and the file back in its former mode) when another program has it open for writing.
  bool TryExclusive();
  // Returns to the mode the file had before TryExclusive.
  void EndExclusive();

  static int LockTimeoutMs();
  static void SetLockTimeoutMs(int ms);

  // The bytes of a memory-mode file.
  std::string& MemoryData() { return *memory_; }
  // Memory modes then work on the caller's bytes instead of bytes of their own; the caller
  // keeps them alive while the file is open. Null returns to the file's own bytes.
  void SetMemoryStream(std::string* bytes) { memory_ = bytes ? bytes : &own_memory_; }

  // Counts the writes (and truncations) made through this object, so that readers keeping
  // copies of file bytes can tell when theirs may be out of date.
  std::uint64_t WriteCount() const { return write_count_; }

 protected:
  bool LockRange(std::int64_t start, std::int64_t len, bool wait);
  void UnlockRange(std::int64_t start, std::int64_t len);
  [[noreturn]] void ThrowIo(const char* what, int err) const;

 private:
  bool IsMemory() const;
  void AcquireShareLock();
  void WriteThrough(std::int64_t offset, const char* p, std::size_t len);

  std::string file_name_;
  TPagedFileMode mode_ = TPagedFileMode::pfNone;
  int fd_ = -1;
  std::string own_memory_;
  std::string* memory_ = &own_memory_;
  std::uint64_t write_count_ = 0;
  std::int64_t header_offset_ = 0;
  std::int64_t header_size_ = 0;
  std::int64_t record_size_ = 0;
  bool records_after_header_ = true;
  std::vector<unsigned char> header_;
  bool header_modified_ = false;
  bool virtual_locks_ = true;
  bool file_locked_ = false;
  std::int64_t cached_size_ = 0;
  std::size_t write_behind_ = 0;
  std::string pending_;          // gathered bytes, to be written at pending_at_
  std::int64_t pending_at_ = 0;
  TPagedFileMode before_exclusive_ = TPagedFileMode::pfNone;
};
