// INI files with the semantics of the classic profile functions: sections and keys match
// case-insensitively, order is kept, a section can be erased, new keys are appended in call
// order and values are written raw (no quoting, no escaping). Bytes are kept as they are;
// callers convert text to the file's code page.
//
// Used for "Schema.ini" and other INI-style files that other programs read; the settings of
// the program itself live elsewhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TIniFile {
 public:
  // Loads the file when it exists; a missing file is an empty one.
  explicit TIniFile(std::string path);

  const std::string& FileName() const { return path_; }
  bool SectionExists(std::string_view section) const;
  std::vector<std::string> ReadSections() const;
  // The keys of a section, in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback = {}) const;

  // Names and values cannot carry line breaks or other control characters into the file:
  // they become blanks, and brackets in section names become "_", so no text can start a
  // key or a section of its own.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void EraseSection(std::string_view section);

  // Writes the file (beside it first, then renamed over it). Throws EStreamError.
  void UpdateFile() const;
  std::string Text() const;

 private:
  // Index of the section header line, or -1.
  long FindSection(std::string_view section) const;
  // End (exclusive) of the section that starts at header index h.
  std::size_t SectionEnd(std::size_t h) const;

  std::string path_;
  std::vector<std::string> lines_;
};
