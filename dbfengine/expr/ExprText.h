// How the strings of one expression are cased, compared and cut into characters.
//
// Filters see text converted to UTF-8; index keys see the field bytes in the table's own code
// page. Both must case and count characters in their own encoding: upper-casing the bytes of a
// DOS table as if they were another code page would give keys that no other program builds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// ASCII letters change case alike in every encoding the rules above know, and an ASCII byte
// is never part of another character there; so ASCII text is cased byte by byte, eight bytes
// at a time, without asking the rules. Both return false (and leave `out` undefined) for
// text with a byte of 0x80 or above. Used on every record a filter reads.
bool AsciiLowered(std::string_view s, std::string& out);
// The eight ASCII bytes of w with their capital letters lowered.
inline std::uint64_t AsciiLowerWord(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  // With every byte below 0x80 no addition carries into the next byte: the top bit of a
  // byte of the first sum tells c >= 'A', that of the second c > 'Z'.
  const std::uint64_t capital = (w + kOnes * (0x80 - 'A')) & ~(w + kOnes * (0x80 - 'Z' - 1)) & kHigh;
  return w | (capital >> 2);
}
bool AsciiUppered(std::string_view s, std::string& out);

// True when every byte of s lies in 0x01 to 0x7F.
inline bool IsPlainAscii(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const char* p = s.data();
  const std::size_t n = s.size();
  if (n < 8) {
    for (std::size_t k = 0; k < n; ++k)
      if (static_cast<unsigned char>(p[k] - 1) >= 0x7F) return false;
    return true;
  }
  for (std::size_t k = 0;; k += 8) {
    if (k + 8 > n) k = n - 8;
    std::uint64_t w;
    std::memcpy(&w, p + k, 8);
    // A zero byte borrows into its own top bit; a byte of 0x80 or above has it already.
    if (((w - kOnes) | w) & kHigh) return false;
    if (k + 8 == n) break;
  }
  return true;
}
