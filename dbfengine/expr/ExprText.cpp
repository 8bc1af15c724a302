#include "ExprText.h"

#include <unicode/uchar.h>

#include <cstring>
#include <map>
#include <mutex>

#include "CodePage.h"

namespace {

inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

enum class CaseOp { Upper, Lower, Fold };

UChar32 MapCodePoint(UChar32 c, CaseOp op) {
  switch (op) {
    case CaseOp::Upper: return u_toupper(c);
    case CaseOp::Lower: return u_tolower(c);
    case CaseOp::Fold: return u_foldCase(c, U_FOLD_CASE_DEFAULT);
  }
  return c;
}

class Utf8Rules final : public TExprTextRules {
 public:
  void AppendUpper(std::string& out, std::string_view s) const override {
    Map(out, s, CaseOp::Upper);
  }
  void AppendLower(std::string& out, std::string_view s) const override {
    Map(out, s, CaseOp::Lower);
  }
  void AppendFolded(std::string& out, std::string_view s) const override {
    Map(out, s, CaseOp::Fold);
  }
  std::size_t PrefixBytes(std::string_view s, std::size_t chars) const override {
    return codepage::Utf8PrefixBytes(s, chars);
  }

 private:
  // The characters of two UTF-8 bytes (Latin, Greek, Cyrillic and more) are mapped through
  // tables built once; filters meet them on every record of a European table.
  using TwoByteTable = std::array<char32_t, 0x800>;
  static const TwoByteTable& Table(CaseOp op) {
    static const auto tables = [] {
      std::array<TwoByteTable, 3> t{};
      for (int o = 0; o < 3; ++o)
        for (UChar32 c = 0; c < 0x800; ++c)
          t[static_cast<std::size_t>(o)][static_cast<std::size_t>(c)] =
              static_cast<char32_t>(MapCodePoint(c, static_cast<CaseOp>(o)));
      return t;
    }();
    return tables[static_cast<std::size_t>(op)];
  }

  static void Map(std::string& out, std::string_view s, CaseOp op) {
    const TwoByteTable& table = Table(op);
    std::size_t i = 0;
    while (i < s.size()) {
      const unsigned char b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        out.push_back(op == CaseOp::Upper ? AsciiUpper(s[i]) : AsciiLower(s[i]));
        ++i;
        continue;
      }
      if (b >= 0xC2 && b <= 0xDF && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
        const char32_t mapped = table[((b & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu)];
        if (mapped < 0x800 && mapped >= 0x80) {
          out.push_back(static_cast<char>(0xC0 | (mapped >> 6)));
          out.push_back(static_cast<char>(0x80 | (mapped & 0x3F)));
        } else {
          codepage::AppendUtf8(out, mapped);
        }
        i += 2;
        continue;
      }
      const std::size_t start = i;
      const char32_t cp = codepage::DecodeUtf8(s, i);
      // Bytes that are no UTF-8 stay as they are; a replacement character would change the
      // text rather than its case.
      if (cp == 0xFFFD && s.substr(start, i - start) != "\xEF\xBF\xBD") {
        out.append(s.substr(start, i - start));
        continue;
      }
      codepage::AppendUtf8(out, static_cast<char32_t>(MapCodePoint(static_cast<UChar32>(cp), op)));
    }
  }
};

// Single-byte pages map byte to byte through tables built once from the page's characters;
// a character whose other case the page lacks keeps its byte.
class SingleByteRules final : public TExprTextRules {
 public:
  explicit SingleByteRules(const codepage::CodePage* page) {
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      upper_[static_cast<std::size_t>(b)] = AsciiUpper(c);
      lower_[static_cast<std::size_t>(b)] = AsciiLower(c);
      fold_[static_cast<std::size_t>(b)] = AsciiLower(c);
    }
    if (page == nullptr) return;
    for (int b = 0x80; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const std::string utf8 = page->ToUtf8(std::string_view(&byte, 1));
      std::size_t pos = 0;
      const char32_t cp = codepage::DecodeUtf8(utf8, pos);
      if (pos != utf8.size()) continue;
      const auto back = [&](CaseOp op, char& slot) {
        std::string mapped_utf8;
        codepage::AppendUtf8(mapped_utf8,
                             static_cast<char32_t>(MapCodePoint(static_cast<UChar32>(cp), op)));
        std::size_t unmapped = 0;
        const std::string bytes = page->FromUtf8(mapped_utf8, &unmapped);
        if (unmapped == 0 && bytes.size() == 1) slot = bytes[0];
      };
      back(CaseOp::Upper, upper_[static_cast<std::size_t>(b)]);
      back(CaseOp::Lower, lower_[static_cast<std::size_t>(b)]);
      back(CaseOp::Fold, fold_[static_cast<std::size_t>(b)]);
    }
  }
  void AppendUpper(std::string& out, std::string_view s) const override { Map(out, s, upper_); }
  void AppendLower(std::string& out, std::string_view s) const override { Map(out, s, lower_); }
  void AppendFolded(std::string& out, std::string_view s) const override { Map(out, s, fold_); }
  std::size_t PrefixBytes(std::string_view s, std::size_t chars) const override {
    return chars < s.size() ? chars : s.size();
  }

 private:
  using Table = std::array<char, 256>;
  static void Map(std::string& out, std::string_view s, const Table& t) {
    const std::size_t at = out.size();
    out.resize(at + s.size());
    char* dst = out.data() + at;
    for (const char c : s) *dst++ = t[static_cast<unsigned char>(c)];
  }
  Table upper_{}, lower_{}, fold_{};
};

// Double-byte pages: only ASCII letters change case, and the second byte of a double-byte
// character is never taken for one. Characters are counted in bytes, as xBase programs on
// these pages count them.
class DoubleByteRules final : public TExprTextRules {
 public:
  explicit DoubleByteRules(int number) : shift_jis_(number == 932) {}
  void AppendUpper(std::string& out, std::string_view s) const override { Map(out, s, AsciiUpper); }
  void AppendLower(std::string& out, std::string_view s) const override { Map(out, s, AsciiLower); }
  void AppendFolded(std::string& out, std::string_view s) const override { Map(out, s, AsciiLower); }
  std::size_t PrefixBytes(std::string_view s, std::size_t chars) const override {
    return chars < s.size() ? chars : s.size();
  }

 private:
  bool IsLead(unsigned char b) const {
    if (shift_jis_) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    return b >= 0x81 && b <= 0xFE;
  }
  void Map(std::string& out, std::string_view s, char (*f)(char)) const {
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (IsLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) {
        out.push_back(s[i]);
        out.push_back(s[++i]);
      } else {
        out.push_back(f(s[i]));
      }
    }
  }
  bool shift_jis_;
};

}  // namespace

std::shared_ptr<const TExprTextRules> TExprTextRules::Utf8() {
  static const auto rules = std::make_shared<const Utf8Rules>();
  return rules;
}

std::shared_ptr<const TExprTextRules> TExprTextRules::ForCodePage(const codepage::CodePage* page) {
  if (page != nullptr && page->Number() == codepage::kUtf8) return Utf8();
  // Building a page's tables converts 128 characters; tables are kept for the process.
  static std::mutex mutex;
  static std::map<int, std::shared_ptr<const TExprTextRules>> cache;
  const int key = page == nullptr ? 0 : page->Number();
  std::lock_guard lock(mutex);
  auto& slot = cache[key];
  if (!slot) {
    if (page != nullptr && !page->IsSingleByte())
      slot = std::make_shared<const DoubleByteRules>(key);
    else
      slot = std::make_shared<const SingleByteRules>(page);
  }
  return slot;
}

int CompareBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

namespace {

// Adds `delta` (32 or -32 as a byte) to each byte of an ASCII word that lies in [lo, hi].
inline std::uint64_t MapWord(std::uint64_t w, std::uint64_t below_lo, std::uint64_t above_hi) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // With every byte below 0x80 no addition carries into the next byte: the top bit of a
  // byte of w + below_lo tells c >= lo, that of w + above_hi tells c > hi.
  const std::uint64_t in_range = (w + below_lo) & ~(w + above_hi) & kHigh;
  return w ^ (in_range >> 2);  // 0x20 flips the case of an ASCII letter
}

inline bool AsciiMapped(std::string_view s, std::string& out, char lo) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  const std::uint64_t below_lo = kOnes * static_cast<std::uint64_t>(0x80 - lo);
  const std::uint64_t above_hi = kOnes * static_cast<std::uint64_t>(0x80 - (lo + 25) - 1);
  out.resize(s.size());
  const char* p = s.data();
  char* d = out.data();
  std::size_t n = s.size();
  if (n < 8) {
    for (std::size_t k = 0; k < n; ++k) {
      const auto c = static_cast<unsigned char>(p[k]);
      if (c >= 0x80) return false;
      d[k] = static_cast<char>(c ^ (static_cast<unsigned char>(c - lo) < 26 ? 0x20 : 0));
    }
    return true;
  }
  // Whole words, the last one overlapping its predecessor where the length is no multiple
  // of eight.
  for (std::size_t k = 0;; k += 8) {
    if (k + 8 > n) k = n - 8;
    std::uint64_t w;
    std::memcpy(&w, p + k, 8);
    if (w & kHigh) return false;
    w = MapWord(w, below_lo, above_hi);
    std::memcpy(d + k, &w, 8);
    if (k + 8 == n) break;
  }
  return true;
}

}  // namespace

bool AsciiLowered(std::string_view s, std::string& out) { return AsciiMapped(s, out, 'A'); }
bool AsciiUppered(std::string_view s, std::string& out) { return AsciiMapped(s, out, 'a'); }
