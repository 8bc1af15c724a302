/*
 * Reads the ISO date, time and time-stamp texts that servers send into TDateTime values and
 * fractions of a day. DateParts checks the fixed "YYYY-MM-DD" layout, ParseServerTime reads the
 * clock part from any offset, and ParseServerDateTime joins the two at offset 11.
 * AppendServerDateText hands a bare date's parts straight to the writer's format without building
 * a value.
 */
#include "ServerValueText.h"

#include <charconv>

#include "ValueText.h"

namespace {

// True only when the n characters at `at` lie inside `s` and from_chars reads all of them as one
// integer; a shorter number followed by other characters fails.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  const auto r = std::from_chars(s.data() + at, s.data() + at + n, out);
  return r.ec == std::errc() && r.ptr == s.data() + at + n;
}

bool DateParts(std::string_view s, int& y, int& m, int& d) {
  return s.size() >= 10 && s[4] == '-' && s[7] == '-' && Digits(s, 0, 4, y) && Digits(s, 5, 2, m) && Digits(s, 8, 2, d);
}

}  // namespace

bool ParseServerTime(std::string_view s, std::size_t at, double& out) {
  int h, m, sec;
  if (!Digits(s, at, 2, h) || s.size() < at + 8 || s[at + 2] != ':' || s[at + 5] != ':' || !Digits(s, at + 3, 2, m) ||
      !Digits(s, at + 6, 2, sec))
    return false;
  std::int64_t micros = 0;
  std::size_t i = at + 8;
  if (i < s.size() && s[i] == '.') {
    int scale = 100000;
    // Fraction digits are weighted 100000, 10000, ... 1 microseconds; from the seventh digit on
    // the scale is 0, so longer fractions are read but add nothing.
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) micros += (s[i] - '0') * scale;
  }
  // E.g. "12:00:00.5" gives (43200e6 + 500000) / 86400e6, about 0.5000058 of a day.
  out = (static_cast<double>(h) * 3600e6 + m * 60e6 + sec * 1e6 + static_cast<double>(micros)) / 86400e6;
  return true;
}

bool ParseServerDate(std::string_view s, TDateTime& out) {
  int y, m, d;
  if (!DateParts(s, y, m, d)) return false;
  if (s.size() > 10 && s.substr(s.size() - 3) == " BC") return false;
  return EncodeDate(y, m, d, out);
}

bool ParseServerDateTime(std::string_view s, TDateTime& out) {
  TDateTime d;
  double t;
  if (!ParseServerDate(s, d) || s.size() < 19 || (s[10] != ' ' && s[10] != 'T') || !ParseServerTime(s, 11, t)) return false;
  // For a negative day serial the time is subtracted rather than added, so the fraction grows in
  // the same direction as the day part.
  out = d < 0 ? d - t : d + t;
  return true;
}

bool AppendServerDateText(const TValueTextFormat& format, std::string_view s, std::string& out) {
  int y, m, d;
  return s.size() == 10 && DateParts(s, y, m, d) && format.AppendDate(out, y, m, d);
}
