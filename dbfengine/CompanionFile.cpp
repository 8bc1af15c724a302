/*
 * Derives sibling file names from a table path and finds an existing file by name without regard
 * to case. CompanionName swaps the extension and matches its case to the table's. FindFileNoCase
 * then resolves that name against the directory, so callers compose the two as
 * FindFileNoCase(CompanionName(path, ext)).
 */
#include "CompanionFile.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>

std::string CompanionName(const std::string& table_path, const std::string& ext) {
  const std::size_t slash = table_path.find_last_of('/');
  const std::size_t dot = table_path.find_last_of('.');
  // A dot counts as an extension only when it lies after the last slash: for "dir.v2/PEOPLE"
  // has_ext is false and ".dbt" is appended to the whole path.
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string base = has_ext ? table_path.substr(0, dot) : table_path;
  std::string e = ext;
  if (has_ext) {
    bool upper = false, lower = false;
    for (std::size_t i = dot + 1; i < table_path.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(table_path[i]);
      upper |= std::isupper(c) != 0;
      lower |= std::islower(c) != 0;
    }
    // Only an all-upper-case extension upper-cases `ext`: "PEOPLE.DBF" gives ".DBT", while
    // "people.Dbf" or "x.123" (no letters) keeps ".dbt" as given.
    if (upper && !lower)
      for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return base + e;
}

std::string FindFileNoCase(const std::string& path) {
  // The exact name is returned without scanning the directory; otherwise the first
  // case-insensitive match in readdir order is joined to the original directory prefix.
  if (::access(path.c_str(), F_OK) == 0) return path;
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (const dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = slash == std::string::npos ? std::string(e->d_name) : path.substr(0, slash + 1) + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}
