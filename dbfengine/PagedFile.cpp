#include "PagedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "DbfError.h"

namespace {

// Windows share modes have no Linux counterpart. An exclusive opener holds a write lock on
// this byte and every shared writer a read lock, so the two exclude each other while
// read-only openers (which Windows lets in beside an exclusive one) take nothing. The byte
// lies far from the record lock area and from any page a memo or index file will reach.
constexpr std::int64_t kShareSentinel = std::int64_t{1} << 62;

// Record n is locked as the byte at 0xEFFFFFFE - n; record 0 stands for the header. The
// whole-file lock spans the bytes of records 0 to 1 000 000 000.
constexpr std::uint32_t kVirtualLockBase = 0xEFFFFFFEu;
constexpr std::int64_t kWholeFileStart = 0xB46535FE;
constexpr std::int64_t kWholeFileLength = 1000000002;

constexpr int kLockPollMs = 10;
std::atomic<int> g_lock_timeout_ms{5000};

bool IsConflict(int err) { return err == EAGAIN || err == EACCES; }

}  // namespace

TPagedFile::TPagedFile(std::string file_name) : file_name_(std::move(file_name)) {}

TPagedFile::~TPagedFile() {
  try {
    FlushWrites();
  } catch (...) {
    // A destructor has no one to report to; FlushWrites() or CloseFile() is the place to see
    // write errors.
  }
  if (fd_ >= 0) ::close(fd_);
}

int TPagedFile::LockTimeoutMs() { return g_lock_timeout_ms.load(); }
void TPagedFile::SetLockTimeoutMs(int ms) { g_lock_timeout_ms.store(std::max(0, ms)); }

bool TPagedFile::IsMemory() const {
  return mode_ == TPagedFileMode::pfMemoryCreate || mode_ == TPagedFileMode::pfMemoryOpen;
}

bool TPagedFile::IsShared() const {
  return mode_ == TPagedFileMode::pfReadWriteCreate || mode_ == TPagedFileMode::pfReadWriteOpen ||
         mode_ == TPagedFileMode::pfReadOnly;
}

bool TPagedFile::IsWritable() const {
  return mode_ != TPagedFileMode::pfNone && mode_ != TPagedFileMode::pfReadOnly;
}

void TPagedFile::ThrowIo(const char* what, int err) const {
  const std::string detail = std::string(what) + ": " + std::strerror(err);
  if (std::strcmp(what, "write") == 0 || err == ENOSPC)
    throw EDbfWriteError(dbf_messages::kWriteError, file_name_, detail);
  throw EDbfError("I/O error.", file_name_, detail);
}

void TPagedFile::OpenFile(TPagedFileMode mode, bool auto_create) {
  CloseFile();
  if (mode == TPagedFileMode::pfNone) return;
  if (mode == TPagedFileMode::pfMemoryCreate || mode == TPagedFileMode::pfMemoryOpen) {
    if (mode == TPagedFileMode::pfMemoryCreate) memory_->clear();
    mode_ = mode;
    return;
  }
  if (auto_create && ::access(file_name_.c_str(), F_OK) != 0) {
    if (mode == TPagedFileMode::pfExclusiveOpen) mode = TPagedFileMode::pfExclusiveCreate;
    if (mode == TPagedFileMode::pfReadWriteOpen || mode == TPagedFileMode::pfReadOnly)
      mode = TPagedFileMode::pfReadWriteCreate;
  }
  int flags = O_CLOEXEC;
  switch (mode) {
    case TPagedFileMode::pfExclusiveCreate:
    case TPagedFileMode::pfReadWriteCreate:
      // Truncation waits until the share lock is held: a creating open must not cut a file
      // that another program has open.
      flags |= O_RDWR | O_CREAT;
      break;
    case TPagedFileMode::pfExclusiveOpen:
    case TPagedFileMode::pfReadWriteOpen:
      flags |= O_RDWR;
      break;
    default:
      flags |= O_RDONLY;
      break;
  }
  const int fd = ::open(file_name_.c_str(), flags, 0644);
  if (fd < 0) {
    if (errno == ENOENT)
      throw EDbfError(DbfFormat(dbf_messages::kFileNotFound, file_name_.c_str()), file_name_);
    throw EDbfError("Cannot open file.", file_name_, std::strerror(errno));
  }
  fd_ = fd;
  mode_ = mode;
  try {
    AcquireShareLock();
    if (mode == TPagedFileMode::pfExclusiveCreate || mode == TPagedFileMode::pfReadWriteCreate) {
      if (::ftruncate(fd_, 0) != 0) ThrowIo("truncate", errno);
      if (IsShared()) {
        struct flock fl {};
        fl.l_type = F_RDLCK;  // now others may share it
        fl.l_whence = SEEK_SET;
        fl.l_start = kShareSentinel;
        fl.l_len = 1;
        if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) ThrowIo("lock", errno);
      }
    }
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    mode_ = TPagedFileMode::pfNone;
    throw;
  }
  cached_size_ = -1;
}

void TPagedFile::AcquireShareLock() {
  if (mode_ == TPagedFileMode::pfReadOnly) return;
  const bool creating =
      mode_ == TPagedFileMode::pfExclusiveCreate || mode_ == TPagedFileMode::pfReadWriteCreate;
  struct flock fl {};
  // A creating open cuts the file, so it first needs the file to itself, shared or not.
  fl.l_type = (IsShared() && !creating) ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareSentinel;
  fl.l_len = 1;
  if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return;
  const int err = errno;
  if (IsConflict(err))
    throw EDbfError("Cannot open file: it is in use by another program.", file_name_,
                    IsShared() ? "opened exclusively elsewhere" : "opened for writing elsewhere");
  // A file system without byte-range locks (some network mounts) still allows exclusive
  // work; sharing cannot be guarded there, so shared writing is refused.
  if (IsShared())
    throw EDbfError("Cannot open file for shared writing: the file system has no byte-range locks.",
                    file_name_, std::strerror(err));
}

void TPagedFile::CloseFile() {
  // The file is closed even when the gathered bytes cannot be written: the caller hears of
  // the failure, and the file is not left half open.
  std::exception_ptr failed;
  try {
    FlushWrites();
  } catch (...) {
    failed = std::current_exception();
  }
  if (fd_ >= 0) ::close(fd_);  // drops every lock of this open file description
  fd_ = -1;
  mode_ = TPagedFileMode::pfNone;
  ++write_count_;  // whatever is opened next holds other bytes
  file_locked_ = false;
  header_modified_ = false;
  write_behind_ = 0;
  if (failed) std::rethrow_exception(failed);
}

void TPagedFile::SetHeaderSize(std::int64_t size) {
  header_size_ = size;
  header_.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, size)), 0);
}

std::int64_t TPagedFile::RecordOffset(std::int64_t n) const {
  if (records_after_header_) return header_offset_ + header_size_ + (n - 1) * record_size_;
  return n * record_size_;
}

void TPagedFile::ReadHeader() {
  if (header_.empty()) return;
  const std::size_t got = ReadAt(header_offset_, header_.data(), header_.size());
  std::fill(header_.begin() + static_cast<std::ptrdiff_t>(got), header_.end(), 0);
  header_modified_ = false;
}

void TPagedFile::WriteHeader() {
  if (!header_.empty()) WriteAt(header_offset_, header_.data(), header_.size());
  header_modified_ = false;
}

std::int64_t TPagedFile::FileSize() {
  if (IsMemory()) return static_cast<std::int64_t>(memory_->size());
  if (fd_ < 0) return 0;
  if (cached_size_ < 0 || IsShared()) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) ThrowIo("stat", errno);
    cached_size_ = st.st_size;
  }
  if (!pending_.empty())
    cached_size_ = std::max<std::int64_t>(cached_size_, pending_at_ + static_cast<std::int64_t>(pending_.size()));
  return cached_size_;
}

std::int64_t TPagedFile::PhysicalRecordCount() {
  if (record_size_ <= 0) return 0;
  const std::int64_t data = FileSize() - header_size_ - header_offset_;
  return data > 0 ? data / record_size_ : 0;
}

std::size_t TPagedFile::ReadAt(std::int64_t offset, void* buf, std::size_t len) {
  if (offset < 0) return 0;
  if (IsMemory()) {
    if (offset >= static_cast<std::int64_t>(memory_->size())) return 0;
    const std::size_t n = std::min(len, memory_->size() - static_cast<std::size_t>(offset));
    std::memcpy(buf, memory_->data() + offset, n);
    return n;
  }
  FlushWrites();
  std::size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < len) {
    const ssize_t r = ::pread(fd_, p + done, len - done, offset + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      ThrowIo("read", errno);
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

void TPagedFile::WriteAt(std::int64_t offset, const void* buf, std::size_t len) {
  if (!IsWritable()) throw EDbfError("The file is open read-only.", file_name_);
  ++write_count_;
  if (IsMemory()) {
    const std::size_t end = static_cast<std::size_t>(offset) + len;
    if (memory_->size() < end) memory_->resize(end, '\0');
    std::memcpy(memory_->data() + offset, buf, len);
    return;
  }
  const auto* p = static_cast<const char*>(buf);
  if (write_behind_ > 0) {
    if (!pending_.empty() && offset != pending_at_ + static_cast<std::int64_t>(pending_.size())) FlushWrites();
    if (pending_.empty()) pending_at_ = offset;
    pending_.append(p, len);
    const std::int64_t end = offset + static_cast<std::int64_t>(len);
    if (cached_size_ >= 0 && end > cached_size_) cached_size_ = end;
    if (pending_.size() >= write_behind_) FlushWrites();
    return;
  }
  WriteThrough(offset, p, len);
}

void TPagedFile::FlushWrites() {
  if (pending_.empty()) return;
  // Emptied whatever happens: a failed write is reported once, not again by every later call.
  struct Empty {
    std::string& bytes;
    ~Empty() { bytes.clear(); }
  } empty{pending_};
  WriteThrough(pending_at_, pending_.data(), pending_.size());
}

void TPagedFile::SetWriteBehind(std::size_t bytes) {
  FlushWrites();
  const bool exclusive = mode_ == TPagedFileMode::pfExclusiveCreate || mode_ == TPagedFileMode::pfExclusiveOpen;
  write_behind_ = exclusive ? bytes : 0;
  if (write_behind_ > 0) pending_.reserve(write_behind_ + static_cast<std::size_t>(std::max<std::int64_t>(record_size_, 0)));
}

void TPagedFile::WriteThrough(std::int64_t offset, const char* p, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t r = ::pwrite(fd_, p + done, len - done, offset + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      ThrowIo("write", errno);
    }
    done += static_cast<std::size_t>(r);
  }
  const std::int64_t end = offset + static_cast<std::int64_t>(len);
  if (cached_size_ >= 0 && end > cached_size_) cached_size_ = end;
}

void TPagedFile::Truncate(std::int64_t size) {
  if (!IsWritable()) throw EDbfError("The file is open read-only.", file_name_);
  ++write_count_;
  if (IsMemory()) {
    memory_->resize(static_cast<std::size_t>(size));
    return;
  }
  FlushWrites();
  if (::ftruncate(fd_, size) != 0) ThrowIo("write", errno);
  cached_size_ = size;
}

void TPagedFile::Sync() {
  FlushWrites();
  if (fd_ >= 0 && IsWritable() && ::fsync(fd_) != 0) ThrowIo("write", errno);
}

bool TPagedFile::ReadRecord(std::int64_t n, void* buf) {
  const auto len = static_cast<std::size_t>(record_size_);
  return ReadAt(RecordOffset(n), buf, len) == len;
}

void TPagedFile::WriteRecord(std::int64_t n, const void* buf) {
  WriteAt(RecordOffset(n), buf, static_cast<std::size_t>(record_size_));
}

namespace {
TPagedFileMode OpeningMode(TPagedFileMode m) {
  switch (m) {
    case TPagedFileMode::pfExclusiveCreate: return TPagedFileMode::pfExclusiveOpen;
    case TPagedFileMode::pfReadWriteCreate: return TPagedFileMode::pfReadWriteOpen;
    default: return m;
  }
}
}  // namespace

bool TPagedFile::TryExclusive() {
  if (!IsShared()) return true;
  before_exclusive_ = OpeningMode(mode_);
  CloseFile();
  try {
    OpenFile(TPagedFileMode::pfExclusiveOpen);
    return true;
  } catch (const EDbfError&) {
    OpenFile(before_exclusive_);
    before_exclusive_ = TPagedFileMode::pfNone;
    return false;
  }
}

void TPagedFile::EndExclusive() {
  if (before_exclusive_ == TPagedFileMode::pfNone) return;
  const TPagedFileMode back = before_exclusive_;
  before_exclusive_ = TPagedFileMode::pfNone;
  CloseFile();
  OpenFile(back);
}

bool TPagedFile::LockRange(std::int64_t start, std::int64_t len, bool wait) {
  struct flock fl {};
  fl.l_type = mode_ == TPagedFileMode::pfReadOnly ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(LockTimeoutMs());
  for (;;) {
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
    const int err = errno;
    if (err == EINTR) continue;
    // Only a conflict is worth another try; anything else (no lock support on this file
    // system, a bad descriptor) would fail the same way forever.
    if (!IsConflict(err)) throw EDbfError("Cannot lock the file.", file_name_, std::strerror(err));
    if (!wait) return false;
    if (std::chrono::steady_clock::now() >= deadline)
      throw EDbfError("Timed out waiting for a lock.", file_name_,
                      DbfFormat("%d ms at offset %lld", LockTimeoutMs(),
                                static_cast<long long>(start)));
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMs));
  }
}

void TPagedFile::UnlockRange(std::int64_t start, std::int64_t len) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

bool TPagedFile::LockPage(std::int64_t n, bool wait) {
  if (!IsShared() || file_locked_ || fd_ < 0) return true;
  if (virtual_locks_)
    return LockRange(kVirtualLockBase - static_cast<std::uint32_t>(n), 1, wait);
  return LockRange(RecordOffset(n), std::max<std::int64_t>(1, record_size_), wait);
}

void TPagedFile::UnlockPage(std::int64_t n) {
  if (!IsShared() || file_locked_ || fd_ < 0) return;
  if (virtual_locks_)
    UnlockRange(kVirtualLockBase - static_cast<std::uint32_t>(n), 1);
  else
    UnlockRange(RecordOffset(n), std::max<std::int64_t>(1, record_size_));
}

bool TPagedFile::LockAllPages(bool wait) {
  if (!IsShared() || file_locked_ || fd_ < 0) return true;
  const bool ok = virtual_locks_ ? LockRange(kWholeFileStart, kWholeFileLength, wait)
                                 : LockRange(0, kShareSentinel, wait);
  file_locked_ = ok;
  return ok;
}

void TPagedFile::UnlockAllPages() {
  if (!file_locked_) return;
  file_locked_ = false;
  if (virtual_locks_)
    UnlockRange(kWholeFileStart, kWholeFileLength);
  else
    UnlockRange(0, kShareSentinel);
}
