// Byte streams of the export tool: a buffered file and a memory buffer behind one interface,
// so a writer does not care whether its bytes go to a file, the clipboard or a database run.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  virtual void Write(const void* data, std::size_t n) = 0;
  void Write(std::string_view s) { Write(s.data(), s.size()); }
  // Reads up to n bytes; returns how many were read (0 at the end).
  virtual std::size_t Read(void* data, std::size_t n) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size() = 0;
  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  // Cuts the stream at its position (a rewritten end shorter than the old one).
  // A stream that cannot be cut refuses, unless nothing lies past the position.
  virtual void Truncate() {
    if (Position() < Size()) throw EStreamError("Stream cannot be truncated");
  }
};

class TMemoryStream final : public TStream {
 public:
  using TStream::Write;
  void Write(const void* data, std::size_t n) override;
  std::size_t Read(void* data, std::size_t n) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  void Truncate() override { if (pos_ < data_.size()) data_.resize(pos_); }
  const std::string& Data() const { return data_; }
  void Clear() { data_.clear(); pos_ = 0; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

class TFileStream final : public TStream {
 public:
  enum class Mode {
    CreateNew,     // fails when the file exists (exclusive create)
    CreateAlways,  // creates or truncates
    OpenReadWrite, // existing file, no truncation
    OpenRead,
  };
  // Throws EStreamError naming the file when it cannot be opened. For CreateNew on an
  // existing file, `exists` (when given) is set instead of throwing.
  TFileStream(std::string path, Mode mode, bool* exists = nullptr);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  using TStream::Write;
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& FileName() const { return path_; }
  void Write(const void* data, std::size_t n) override;
  std::size_t Read(void* data, std::size_t n) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  void Truncate() override;
  // Writes what is buffered and closes; throws when the data did not reach the file.
  void Close();

 private:
  void Flush();
  void WriteThrough(const char* data, std::size_t n);
  [[noreturn]] void Fail(const char* what) const;

  std::string path_;
  int fd_ = -1;
  std::string buffer_;
};
