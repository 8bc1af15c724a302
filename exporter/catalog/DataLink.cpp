// Data-link (".udl") files: a connection string kept in a small text file that the desktop's
// data-link editor writes in UTF-16.
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "CodePage.h"
#include "ConStr.h"
#include "StrUtil.h"

namespace {

// A data-link file holds one short line; anything far larger is not one.
constexpr std::size_t kMaxDataLinkSize = 64 * 1024;

// Every error goes through here, so each message starts with the file's name. Errors are thrown as
// std::runtime_error, the one type ResolveDataLink catches.
[[noreturn]] void Fail(const std::string& file, const std::string& why) {
  throw std::runtime_error("Data link file \"" + file + "\": " + why);
}

// Reads little-endian code units and rejects an odd length, a lone or reversed surrogate and NUL.
// For example, bytes 3D D8 00 DE give high 0xD83D and low 0xDE00, and 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600, which is appended as four UTF-8 bytes.
std::string Utf16LeToUtf8(std::string_view bytes, const std::string& file) {
  if (bytes.size() % 2) Fail(file, "odd number of bytes in UTF-16 text");
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u >= 0xD800 && u < 0xDC00) {
      // The pair needs four bytes from i on, so byte i + 3 must still lie inside the text.
      if (i + 3 >= bytes.size()) Fail(file, "broken UTF-16 surrogate pair");
      const char32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (lo < 0xDC00 || lo >= 0xE000) Fail(file, "broken UTF-16 surrogate pair");
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      // Together with the loop's own step of 2, this moves past both halves of the pair.
      i += 2;
    } else if (u >= 0xDC00 && u < 0xE000) {
      Fail(file, "broken UTF-16 surrogate pair");
    }
    if (u == 0) Fail(file, "NUL character in the text");
    codepage::AppendUtf8(out, u);
  }
  return out;
}

}  // namespace

std::string ReadDataLinkFile(const std::string& file_name) {
  std::error_code ec;
  // Never a device or a pipe: reading one could block or run without end.
  if (!std::filesystem::exists(file_name, ec)) Fail(file_name, "cannot be opened");
  if (!std::filesystem::is_regular_file(file_name, ec)) Fail(file_name, "is not a file");
  std::ifstream in(file_name, std::ios::binary);
  if (!in) Fail(file_name, "cannot be opened");
  std::string bytes;
  char buf[4096];
  // The last read is partial and returns false, but gcount is still above zero, so that tail is
  // appended before the loop ends.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    // The size is checked after each chunk, so reading stops within one buffer of the limit
    // instead of loading the whole file.
    if (bytes.size() > kMaxDataLinkSize) Fail(file_name, "too large for a data link file");
  }
  // Reaching end of file sets eof and fail, which is the normal exit. Only bad marks a real read
  // error.
  if (in.bad()) Fail(file_name, "cannot be read");
  return DataLinkString(bytes, file_name);
}

// The encoding is chosen in order: an FF FE mark means UTF-16LE, FE FF is rejected, an EF BB BF
// mark is stripped, and a NUL second byte means UTF-16LE without a mark. Anything else is taken as
// UTF-8.
std::string DataLinkString(std::string_view b, const std::string& file_name) {
  // The limit is checked again for callers that pass bytes directly instead of reading a file.
  if (b.size() > kMaxDataLinkSize) Fail(file_name, "too large for a data link file");
  std::string text;
  if (b.starts_with("\xFF\xFE")) text = Utf16LeToUtf8(b.substr(2), file_name);
  else if (b.starts_with("\xFE\xFF")) Fail(file_name, "big-endian UTF-16 is not a data link encoding");
  else if (b.starts_with("\xEF\xBB\xBF")) text = std::string(b.substr(3));
  else if (b.size() >= 2 && b[1] == '\0') text = Utf16LeToUtf8(b, file_name);
  else text = std::string(b);
  if (!codepage::IsValidUtf8(text)) Fail(file_name, "the text is neither UTF-16 nor UTF-8");
  // Lines are split at "\n" and trimmed, and blank lines and lines starting with ";" are skipped.
  // The first remaining line must be "[oledb]" in any case, and the next one is returned whole.
  // For "[oledb]\n; note\nProvider=X;" the result is "Provider=X;".
  bool section = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (!section) {
      if (!SameText(line, "[oledb]")) Fail(file_name, "the first line is not \"[oledb]\"");
      section = true;
      continue;
    }
    return std::string(line);
  }
  // Reached with section false when no line other than blanks and comments exists, and with
  // section true when only the header does.
  Fail(file_name, section ? "holds no connection string" : "is empty");
}

// error is cleared first, so a string passed through unchanged leaves it empty. Only a value
// starting with "FILE NAME=", in any case, is read as a file; a read failure gives an empty result
// with the message in error.
std::string ResolveDataLink(std::string_view s, std::string* error) {
  if (error) error->clear();
  if (s.size() < 10 || !SameText(s.substr(0, 10), "FILE NAME=")) return std::string(s);
  const std::string file = GetConStrValue(s, "FILE NAME=");
  try {
    return ReadDataLinkFile(file);
  } catch (const std::runtime_error& e) {
    if (error) *error = e.what();
    return {};
  }
}
