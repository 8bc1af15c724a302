// Small text helpers shared by the record-source model and its users.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Case-insensitive for ASCII letters; other bytes compare exactly.
inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

inline std::string AsciiUpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

inline std::string AsciiLowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

// Drops blanks and control characters at both ends, as the platform's Trim does.
inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// A list of field names separated by ";", each trimmed; empty names are dropped.
inline std::vector<std::string_view> SplitFieldNames(std::string_view names) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t end = names.find(';');
    const std::string_view name = Trim(names.substr(0, end));
    if (!name.empty()) out.push_back(name);
    if (end == std::string_view::npos) return out;
    names.remove_prefix(end + 1);
  }
}
