// The table engine's exceptions. The message is the engine's own text, kept exactly so that
// callers and tests can compare it; what() adds the file it concerns and any detail.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

class EDbfError : public std::runtime_error {
 public:
  EDbfError(std::string message, std::string file_name = {}, std::string detail = {});

  const std::string& Message() const { return message_; }
  const std::string& FileName() const { return file_name_; }
  const std::string& Detail() const { return detail_; }

 private:
  std::string message_;
  std::string file_name_;
  std::string detail_;
};

// A write to a table, memo or index file failed (disk full, I/O error).
class EDbfWriteError : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

// A long operation stopped because its caller asked it to; nothing was changed.
class EDbfCancelled : public EDbfError {
 public:
  explicit EDbfCancelled(std::string file_name = {}) : EDbfError("Cancelled.", std::move(file_name)) {}
};

// Told how far a long operation has come (records done of total); returning false cancels.
using TDbfProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

namespace dbf_messages {
inline constexpr const char* kInvalidDbfFile = "Invalid DBF file.";
inline constexpr const char* kInvalidFieldType = "Invalid DBF file. or Invalid field type";
inline constexpr const char* kFileNotFound = "Open: file not found: \"%s\".";
inline constexpr const char* kInvalidFieldCount =
    "Invalid field count: %d (must be between 1 and 4095).";
inline constexpr const char* kFieldTypeNotSupported =
    "Cannot create field \"%s\", VCL field type %x not supported by DBF.";
inline constexpr const char* kInvalidFieldTypeFor = "Invalid field type '%s' for field '%s'.";
inline constexpr const char* kRecordLocked = "Record locked.";
inline constexpr const char* kWriteError = "Error while writing occurred. (Disk full?)";
}  // namespace dbf_messages

// printf-style formatting for the messages above.
std::string DbfFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string DbfVFormat(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
