/*
 * Converts cell text, trimmed of spaces and tabs, into typed values, and guesses a column's type
 * from its cells. CellToValue picks a parser by field type, and any other type keeps the text as
 * it came. TTypeGuess runs the same parsers over each non-blank cell and clears a candidate flag
 * on the first cell that fails it, so a cleared flag never comes back. Result then takes the first
 * candidate left in the order 32-bit integer, 64-bit integer, float, date.
 */
#include "CellValues.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>

#include "CodePage.h"
#include "DateText.h"
#include "StrUtil.h"

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A leading '+' is stripped because from_chars refuses it; empty text, trailing characters and
// values outside int64 all fail.
bool ParseInt64(std::string_view s, std::int64_t& v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A decimal symbol other than '.' is swapped for '.', and text that already holds a '.' is
// refused: with ',' the text "1,5" reads 1.5 while "1.5" fails.
bool ParseDouble(std::string_view s, char decimal, double& v) {
  std::string t(s);
  if (decimal != '.') {
    if (t.find('.') != std::string::npos) return false;
    std::replace(t.begin(), t.end(), decimal, '.');
  }
  std::string_view u = t;
  if (!u.empty() && u.front() == '+') u.remove_prefix(1);
  if (u.empty() || (u.front() == '.' && u.size() == 1)) return false;
  const auto r = std::from_chars(u.data(), u.data() + u.size(), v);
  return r.ec == std::errc() && r.ptr == u.data() + u.size();
}

// Exact currency in ten-thousandths: digits, an optional fraction of up to four digits.
bool ParseCurrency(std::string_view s, char decimal, std::int64_t& v) {
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  const std::size_t dot = s.find(decimal);
  const std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (whole.empty() && frac.empty()) return false;
  while (frac.size() > 4 && frac.back() == '0') frac.remove_suffix(1);
  // Trailing zeros past the fourth fraction digit were dropped, so a fifth digit left here is
  // refused rather than rounded: "1.23450" passes, "1.23455" fails.
  if (frac.size() > 4) return false;
  std::int64_t w = 0;
  for (char c : whole) {
    if (c < '0' || c > '9' || w > (INT64_MAX - 9) / 10 / 10000) return false;
    w = w * 10 + (c - '0');
  }
  std::int64_t f = 0;
  // The fraction is padded to four digits: "12.5" gives whole 12 and fraction 5000, so v = 125000.
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = i < frac.size() ? frac[i] : '0';
    if (c < '0' || c > '9') return false;
    f = f * 10 + (c - '0');
  }
  v = w * 10000 + f;
  if (neg) v = -v;
  return true;
}

bool ParseBool(std::string_view s, bool& v) {
  static constexpr std::string_view kTrue[] = {"True", "T", "Yes", "Y", "1", "-1", "On"};
  static constexpr std::string_view kFalse[] = {"False", "F", "No", "N", "0", "Off"};
  for (std::string_view w : kTrue)
    if (SameText(s, w)) return v = true, true;
  for (std::string_view w : kFalse)
    if (SameText(s, w)) return v = false, true;
  return false;
}

// A number written with a leading zero ("007", "0123") is a code, not a quantity: reading it
// as one would drop the zeros.
bool HasLeadingZero(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  return s.size() > 1 && s[0] == '0' && s[1] != '.' && s[1] != ',';
}

}  // namespace

bool CellToValue(const std::string& text, TFieldType type, const TCellConventions& c, TVariant& out) {
  using enum TFieldType;
  const std::string_view t = TrimBlanks(text);
  switch (type) {
    // All integer types share the 64-bit parse, and no narrower range is checked here, so a
    // smallint column takes 100000.
    case ftSmallint: case ftWord: case ftInteger: case ftAutoInc: case ftLargeint: {
      std::int64_t v = 0;
      if (!ParseInt64(t, v)) return false;
      out.SetInteger(v);
      return true;
    }
    case ftFloat: case ftBCD: case ftFMTBcd: {
      double v = 0;
      if (!ParseDouble(t, c.DecimalSymbol, v)) return false;
      out.SetFloat(v);
      return true;
    }
    case ftCurrency: {
      std::int64_t v = 0;
      if (!ParseCurrency(t, c.DecimalSymbol, v)) return false;
      out.SetCurrency(v);
      return true;
    }
    case ftBoolean: {
      bool v = false;
      if (!ParseBool(t, v)) return false;
      out.SetBoolean(v);
      return true;
    }
    case ftDate: case ftTime: case ftDateTime: {
      TDateTime v = 0;
      if (!ParseDateTimeText(t, c.DateTimeFormat, c.Settings, v)) return false;
      out.SetDateTime(v);
      return true;
    }
    default:
      // Other types keep the original text, blanks included, not the trimmed view.
      out.SetString(text);
      return true;
  }
}

void TTypeGuess::See(const std::string& text) {
  const std::string_view t = TrimBlanks(text);
  // Blank cells change no flag and no length, so a column of blanks stays ftString.
  if (t.empty()) return;
  any_ = true;
  longest_ = std::max(longest_, codepage::Utf8Length(text));
  std::int64_t iv = 0;
  double dv = 0;
  TDateTime dt = 0;
  // A leading-zero number such as "007" clears both integer and float candidates, while "0.5"
  // clears neither.
  const bool lead = HasLeadingZero(t);
  const bool is_int = !lead && ParseInt64(t, iv);
  // A value past the 32-bit range clears only int32_, so "12" then "3000000000" ends as
  // ftLargeint.
  if (!is_int) int32_ = int64_ = false;
  else if (iv < INT32_MIN || iv > INT32_MAX) int32_ = false;
  if (real_ && (lead || !ParseDouble(t, c_.DecimalSymbol, dv))) real_ = false;
  if (date_ && !ParseDateTimeText(t, c_.DateTimeFormat, c_.Settings, dt)) date_ = false;
}

TFieldType TTypeGuess::Result() const {
  using enum TFieldType;
  if (!any_) return ftString;
  if (int32_) return ftInteger;
  if (int64_) return ftLargeint;
  if (real_) return ftFloat;
  if (date_) return ftDateTime;
  // Length is counted in UTF-8 characters of the untrimmed cell.
  return longest_ > 255 ? ftMemo : ftString;
}
