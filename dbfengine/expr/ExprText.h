// How the strings of one expression are cased, compared and cut into characters.
//
// Filters see text converted to UTF-8; index keys see the field bytes in the table's own code
// page. Both must case and count characters in their own encoding: upper-casing the bytes of a
// DOS table as if they were another code page would give keys that no other program builds.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace codepage {
class CodePage;
}

class TExprTextRules {
 public:
  virtual ~TExprTextRules() = default;

  virtual void AppendUpper(std::string& out, std::string_view s) const = 0;
  virtual void AppendLower(std::string& out, std::string_view s) const = 0;
  // A form in which two texts are equal exactly when they differ only in case; its byte
  // order is the case-insensitive order.
  virtual void AppendFolded(std::string& out, std::string_view s) const = 0;
  // Byte length of the first `chars` characters of s (all of s when it is shorter).
  virtual std::size_t PrefixBytes(std::string_view s, std::size_t chars) const = 0;

  // Text in UTF-8.
  static std::shared_ptr<const TExprTextRules> Utf8();
  // Bytes in a table's code page; nullptr (or a page unknown here) gives rules that touch
  // only ASCII letters and count bytes.
  static std::shared_ptr<const TExprTextRules> ForCodePage(const codepage::CodePage* page);
};

// Compares two texts in byte order, as unsigned bytes: <0, 0 or >0.
int CompareBytes(std::string_view a, std::string_view b);
