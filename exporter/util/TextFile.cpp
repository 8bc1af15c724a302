/*
 * Reads a hand-written file whole, within a byte limit, and turns its bytes into UTF-8 text.
 * ReadFileBytes opens the file without blocking and refuses anything that is not a regular file.
 * ReadTextFile passes the bytes to DecodeTextBytes, which picks the encoding in this order: a
 * byte-order mark, then where the NUL bytes fall, then whether the bytes are valid UTF-8, and last
 * the ANSI code page. SplitTextLines then cuts the text at any of the three kinds of line break.
 */
#include "TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CodePage.h"

std::string DecodeTextBytes(std::string_view bytes) {
  // A position past the end gives 0x100, which no byte equals, so a short input never matches a
  // mark.
  const auto at = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
  if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) bytes.remove_prefix(3);
  else if (at(0) == 0xFF && at(1) == 0xFE) return codepage::Utf16ToUtf8(bytes.substr(2), false);
  else if (at(0) == 0xFE && at(1) == 0xFF) return codepage::Utf16ToUtf8(bytes.substr(2), true);
  // Text never holds NUL bytes; UTF-16 saved without a mark holds one in every ASCII character.
  if (bytes.find('\0') != std::string_view::npos && bytes.size() % 2 == 0) {
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] == '\0') ++((i % 2) ? odd : even);
    const std::size_t half = bytes.size() / 2;
    // A quarter of the code units must have a NUL on one side, and fewer than an eighth on the
    // other. For "A\0B\0", half is 2, odd is 2 and even is 0, so it is read as little-endian.
    if (odd * 4 >= half && even * 8 < half) return codepage::Utf16ToUtf8(bytes, false);
    if (even * 4 >= half && odd * 8 < half) return codepage::Utf16ToUtf8(bytes, true);
  }
  // Plain ASCII is valid UTF-8 and is kept as it is.
  if (codepage::IsValidUtf8(bytes)) return std::string(bytes);
  return codepage::Ansi().ToUtf8(bytes);
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.emplace_back(text.substr(start, i - start));
    // CR LF counts as one break, while a lone CR or LF each end a line: "a\r\n\nb" gives "a", ""
    // and "b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A trailing break adds no empty line, because start then equals the size.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool ReadFileBytes(const std::string& path, std::size_t max_bytes, std::string& out, std::string& error) {
  // Not blocking: a FIFO named here must give an error, not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = "Cannot read the file " + path + ": " + std::strerror(errno);
    return false;
  }
  // Closer closes the descriptor on every return path, including the early error returns.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = "Cannot read the file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "Cannot read the file " + path + ": it is a folder.";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    const char* what = S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
    error = "Cannot read the file " + path + ": it is " + what + ", not a regular file.";
    return false;
  }
  const auto too_large = [&] {
    error = "The file " + path + " is larger than " + std::to_string(max_bytes) + " bytes.";
    return false;
  };
  // The size from fstat is checked before reading, so a large file is refused without being read.
  if (static_cast<std::size_t>(st.st_size) > max_bytes) return too_large();
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "Cannot read the file " + path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The limit is checked again while reading, because the file can grow after fstat.
    if (bytes.size() > max_bytes) return too_large();
  }
  out = std::move(bytes);
  return true;
}

bool ReadTextFile(const std::string& path, std::size_t max_bytes, std::string& text, std::string& error) {
  std::string bytes;
  if (!ReadFileBytes(path, max_bytes, bytes, error)) return false;
  text = DecodeTextBytes(bytes);
  // A NUL left after decoding means binary data, or UTF-16 that the heuristic did not recognise.
  if (text.find('\0') != std::string::npos) {
    error = "The file " + path + " is not a text file: it holds NUL bytes.";
    return false;
  }
  return true;
}
