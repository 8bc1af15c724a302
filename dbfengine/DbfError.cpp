/*
 * Builds the exception text and provides the printf-style message formatter. EDbfError keeps
 * message, file and detail apart, while what() gets them joined by Compose.
 */
#include "DbfError.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
std::string Compose(const std::string& message, const std::string& file,
                    const std::string& detail) {
  std::string s = message;
  // Empty parts are left out, so an exception with only a message has what() equal to Message().
  if (!file.empty()) s += " File: \"" + file + "\"";
  if (!detail.empty()) s += " (" + detail + ")";
  return s;
}
}  // namespace

EDbfError::EDbfError(std::string message, std::string file_name, std::string detail)
    : std::runtime_error(Compose(message, file_name, detail)),
      message_(std::move(message)),
      file_name_(std::move(file_name)),
      detail_(std::move(detail)) {}

std::string DbfVFormat(const char* fmt, va_list ap) {
  va_list ap2;
  // The measuring vsnprintf consumes ap, so the second, writing pass needs its own copy.
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string out;
  if (n > 0) {
    // The extra byte is for the terminator vsnprintf writes, and it is dropped afterwards; a
    // length of 0 or a negative error result leaves the string empty.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(ap2);
  return out;
}

std::string DbfFormat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = DbfVFormat(fmt, ap);
  va_end(ap);
  return out;
}
