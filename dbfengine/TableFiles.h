// File names and small file steps shared by the table's units: companions, numbered and
// temporary names beside a table, renames that report failure.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "CompanionFile.h"
#include "DbfError.h"

namespace tablefiles {

inline constexpr const char* kExclusiveRequired = "Exclusive access is required for this operation.";
inline constexpr const char* kNotEditing = "Dataset not in edit or insert mode";

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline std::string StemOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  return (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? path : path.substr(0, dot);
}

inline std::string ExtOf(const std::string& path) { return path.substr(StemOf(path).size()); }

// The memo file beside a table, if one exists under any of the usual extensions and cases.
inline std::string ExistingMemo(const std::string& table) {
  for (const char* ext : {".dbt", ".fpt"}) {
    const std::string found = FindFileNoCase(CompanionName(table, ext));
    if (!found.empty()) return found;
  }
  return {};
}

// "people.dbf" -> the first of "people_1.dbf", "people_2.dbf", ... that exists neither as a
// table nor as a memo file.
inline std::string FreeNumberedName(const std::string& table) {
  const std::string stem = StemOf(table), ext = ExtOf(table);
  for (int n = 1;; ++n) {
    const std::string candidate = stem + "_" + std::to_string(n) + ext;
    if (!Exists(candidate) && ExistingMemo(candidate).empty()) return candidate;
  }
}

// A name beside `path` that is clearly not the user's, for a file built to replace another
// (or to be renamed to a backup) once whole: "people.dbf" -> "people~tmp.dbf". Its memo
// file takes the same stem. A crash leaves it under this name, which the next operation of
// the same kind removes.
inline std::string TempNameFor(const std::string& path, const char* kind = "tmp") {
  return StemOf(path) + "~" + kind + ExtOf(path);
}

// Removes a file (its name in any case) and its memo files.
inline void RemoveWithMemo(const std::string& path) {
  if (const std::string f = FindFileNoCase(path); !f.empty()) std::remove(f.c_str());
  for (std::string m = ExistingMemo(path); !m.empty(); m = ExistingMemo(path))
    if (std::remove(m.c_str()) != 0) break;
}

// Opens the table exclusively for the time it lives, then gives Exclusive its old value.
class ExclusiveWhile {
 public:
  explicit ExclusiveWhile(bool& exclusive) : exclusive_(exclusive), was_(exclusive) { exclusive = true; }
  ~ExclusiveWhile() { exclusive_ = was_; }
  ExclusiveWhile(const ExclusiveWhile&) = delete;
  ExclusiveWhile& operator=(const ExclusiveWhile&) = delete;

 private:
  bool& exclusive_;
  bool was_;
};

inline void RenameOrThrow(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    throw EDbfError("Cannot rename the table file.", from, "to " + to);
}

// Gives `from` the second name `to` (which must be free): a hard link, or a copy where the
// file system has none.
inline void LinkOrCopy(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::create_hard_link(from, to, ec);
  if (ec && !std::filesystem::copy_file(from, to, ec))
    throw EDbfError("Cannot keep a copy of the table file.", from, "as " + to + ": " + ec.message());
}

// The memo file of `table` named after `memo_like`'s extension, in the table's case.
inline std::string MemoNameFor(const std::string& table, const std::string& memo_like) {
  std::string ext = ExtOf(memo_like);
  if (ext.empty()) ext = ".dbt";
  return StemOf(table) + ext;
}

inline std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

inline std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

inline std::string FileBase(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tablefiles
