/*
 * Provides two streams behind TStream. TMemoryStream holds its bytes in a string with a position
 * that may lie past the end. TFileStream writes through a POSIX descriptor with a 64 KiB write
 * buffer: reads, seeks, size queries and closing first flush the buffer, so the descriptor's
 * offset plus the buffered bytes gives the logical position. Failures become EStreamError carrying
 * the file name and the system message.
 */
#include "Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr std::size_t kBufferSize = 1 << 16;
}

void TMemoryStream::Write(const void* data, std::size_t n) {
  // A write past the end first pads the gap with NUL bytes: at position 8 in "abXYef", the string
  // grows to 8 bytes, and "!" lands after two zeros.
  if (pos_ > data_.size()) data_.resize(pos_);
  // Only the bytes that already exist are overwritten and the rest of n is appended, so writing
  // "XY" at 2 in "abcdef" gives "abXYef".
  const std::size_t overlap = std::min(n, data_.size() - pos_);
  data_.replace(pos_, overlap, static_cast<const char*>(data), n);
  pos_ += n;
}

std::size_t TMemoryStream::Read(void* data, std::size_t n) {
  if (pos_ >= data_.size()) return 0;
  n = std::min(n, data_.size() - pos_);
  std::memcpy(data, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                      : origin == TSeekOrigin::soCurrent ? static_cast<std::int64_t>(pos_)
                                                         : Size();
  const std::int64_t p = base + offset;
  // Seeking past the end is allowed; only a negative target throws.
  if (p < 0) throw EStreamError("Stream seek error");
  pos_ = static_cast<std::size_t>(p);
  return p;
}

TFileStream::TFileStream(std::string path, Mode mode, bool* exists) : path_(std::move(path)) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case Mode::CreateAlways: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::OpenReadWrite: flags |= O_RDWR; break;
    case Mode::OpenRead: flags |= O_RDONLY; break;
  }
  if (exists) *exists = false;
  fd_ = ::open(path_.c_str(), flags, 0666);
  if (fd_ < 0) {
    // Only CreateNew with an exists pointer turns EEXIST into a return without an exception. The
    // stream is then left closed, with fd_ at -1, so Write throws.
    if (mode == Mode::CreateNew && errno == EEXIST && exists) {
      *exists = true;
      return;
    }
    const bool creating = mode == Mode::CreateNew || mode == Mode::CreateAlways;
    throw EStreamError(std::string(creating ? "Cannot create file \"" : "Cannot open file \"") +
                       path_ + "\". " + std::strerror(errno));
  }
  buffer_.reserve(kBufferSize);
}

TFileStream::~TFileStream() {
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (...) {
    // A destructor cannot report; Close() is the checked way to finish a file.
  }
  ::close(fd_);
}

void TFileStream::Fail(const char* what) const {
  throw EStreamError(std::string(what) + " \"" + path_ + "\". " + std::strerror(errno));
}

void TFileStream::Flush() {
  try {
    WriteThrough(buffer_.data(), buffer_.size());
  } catch (...) {
    buffer_.clear();  // what failed is not written again
    throw;
  }
  buffer_.clear();
}

void TFileStream::WriteThrough(const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // write may take fewer bytes than asked, so the loop resumes from done; a call interrupted by
    // a signal is retried.
    const ssize_t w = ::write(fd_, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write to file");
    }
    done += static_cast<std::size_t>(w);
  }
}

void TFileStream::Write(const void* data, std::size_t n) {
  if (fd_ < 0) throw EStreamError("File \"" + path_ + "\" is closed");
  // Whatever is buffered is flushed before a block that would overflow the buffer, so bytes reach
  // the file in call order.
  if (buffer_.size() + n > kBufferSize) Flush();
  // After that flush the buffer is empty. In the test, "a" is flushed, the 200000 bytes go
  // straight to the file, and "b" is buffered until Close.
  if (n >= kBufferSize) {  // a large block goes out as it is, without a copy
    WriteThrough(static_cast<const char*>(data), n);
    return;
  }
  buffer_.append(static_cast<const char*>(data), n);
}

std::size_t TFileStream::Read(void* data, std::size_t n) {
  // Flushing first lets the read see the bytes just written and puts the descriptor offset at the
  // logical position.
  Flush();
  for (;;) {
    const ssize_t r = ::read(fd_, data, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) Fail("Cannot read file");
  }
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // The position is found without flushing: the kernel offset plus the buffered bytes. Eleven
  // buffered bytes in a new file give 11.
  if (origin == TSeekOrigin::soCurrent && offset == 0 && !buffer_.empty()) {
    const off_t p = ::lseek(fd_, 0, SEEK_CUR);
    if (p < 0) Fail("Cannot seek in file");
    return p + static_cast<std::int64_t>(buffer_.size());
  }
  Flush();
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  const off_t p = ::lseek(fd_, offset, whence);
  if (p < 0) Fail("Cannot seek in file");
  return p;
}

std::int64_t TFileStream::Size() {
  Flush();
  struct stat st;
  if (::fstat(fd_, &st) != 0) Fail("Cannot read the size of file");
  return st.st_size;
}

void TFileStream::Truncate() {
  // With bytes still buffered, this returns the logical position without flushing. The cut then
  // lands where those bytes will end once they are written at the kernel offset.
  const std::int64_t p = Seek(0, TSeekOrigin::soCurrent);
  if (::ftruncate(fd_, p) != 0) Fail("Cannot truncate file");
}

void TFileStream::Close() {
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
  const int rc = ::close(fd_);
  fd_ = -1;
  // A failing close can mean the data did not reach the file, so it is reported as a write error.
  if (rc != 0) Fail("Cannot write to file");
}
