#include "TextFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "CodePage.h"

std::string DecodeTextBytes(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
  if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) bytes.remove_prefix(3);
  else if (at(0) == 0xFF && at(1) == 0xFE) return codepage::Utf16ToUtf8(bytes.substr(2), false);
  else if (at(0) == 0xFE && at(1) == 0xFF) return codepage::Utf16ToUtf8(bytes.substr(2), true);
  if (codepage::IsValidUtf8(bytes)) return std::string(bytes);
  return codepage::Ansi().ToUtf8(bytes);
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool ReadTextFile(const std::string& path, std::size_t max_bytes, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Cannot read the file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string bytes;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_bytes) {
      error = "The file " + path + " is larger than " + std::to_string(max_bytes) + " bytes.";
      return false;
    }
  }
  if (in.bad()) {
    error = "Cannot read the file " + path + ".";
    return false;
  }
  text = DecodeTextBytes(bytes);
  return true;
}
