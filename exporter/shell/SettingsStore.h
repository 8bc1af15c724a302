// The export tool's per-user settings file: an INI file in the form QSettings reads and writes
// ("[Section]" groups, "Name=value" entries), kept in the XDG config folder. Sections and value
// names are those the program has always used; values are text, read through typed accessors.
//
// The file is read once and written whole or not at all (beside the old one, then renamed over
// it, mode 0600). Its last line marks it complete. A file that cannot be read, lacks the mark
// (cut short) or is not INI text gives a warning naming it; whatever complete entries it holds
// are still used and the rest start from their defaults. The next save keeps such a file beside
// the new one as ".damaged". No password is read from or written to it: values whose name
// speaks of a password are dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TSettingsStore {
 public:
  explicit TSettingsStore(std::string path = {}) : path_(std::move(path)) {}
  const std::string& FileName() const { return path_; }

  // Reads the file; a missing file is an empty one. Returns a warning for the user (naming the
  // file) when the file was damaged or unreadable, else empty.
  std::string Load();
  // Writes the file. Throws std::runtime_error naming the file.
  void Save();

  // The text of the file Save writes, and the reading of such a text (false with the reason
  // when it cannot be read whole; the entries read are kept).
  std::string Compose() const;
  bool Parse(std::string_view bytes, std::string& why);

  // Names match without regard to letter case.
  std::optional<std::string> Value(std::string_view section, std::string_view name) const;
  std::vector<std::string> Names(std::string_view section) const;
  std::vector<std::string> Sections() const;
  void SetValue(std::string_view section, std::string_view name, std::string_view value);
  void EraseSection(std::string_view section);
  void Clear() { sections_.clear(); }

  // Typed reading: a missing value or one of another type gives `fallback`. Booleans are
  // "true"/"false" or "1"/"0" in any case; integers are decimal and fit 32 bits.
  std::string ReadString(std::string_view section, std::string_view name, std::string_view fallback) const;
  int ReadInteger(std::string_view section, std::string_view name, int fallback) const;
  bool ReadBool(std::string_view section, std::string_view name, bool fallback) const;
  void WriteString(std::string_view section, std::string_view name, std::string_view value) {
    SetValue(section, name, value);
  }
  void WriteInteger(std::string_view section, std::string_view name, int value);
  void WriteBool(std::string_view section, std::string_view name, bool value);

  // A name no password may be stored under.
  static bool IsPasswordName(std::string_view name);

 private:
  using Entries = std::vector<std::pair<std::string, std::string>>;
  Entries* Find(std::string_view section);
  const Entries* Find(std::string_view section) const;

  std::string path_;
  bool damaged_ = false;
  std::vector<std::pair<std::string, Entries>> sections_;
};

// The last line of a complete settings file.
inline constexpr std::string_view kSettingsEndMark = "; end of the settings";
inline constexpr std::size_t kMaxSettingsBytes = 4u << 20;
