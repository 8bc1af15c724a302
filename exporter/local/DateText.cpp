/*
 * Parses date and time text into TDateTime values. ParseDateTimeText tries the fixed ISO layout
 * first. It then tries the given format, or else the settings' short date plus long time, and then
 * the long time alone. Each parser reads its parts with Digits and MonthName and hands them to
 * Build, which checks time ranges and encodes a date only when a date part was read.
 */
#include "DateText.h"

#include <cctype>
#include <string>

#include "StrUtil.h"
#include "ValueText.h"

namespace {

// Reads at most max digits and succeeds with at least min; with min 1 and max 2 the text "123"
// yields 12 and leaves pos at the 3.
bool Digits(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max, int& out) {
  std::size_t n = 0;
  int v = 0;
  while (pos < s.size() && n < max && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  out = v;
  return n >= min;
}

constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};

// The first month whose full name, or its first three letters, matches at pos under SameText wins.
bool MonthName(std::string_view s, std::size_t& pos, bool full, int& month) {
  for (int m = 0; m < 12; ++m) {
    const std::string_view name = full ? kMonths[m] : kMonths[m].substr(0, 3);
    if (s.size() - pos >= name.size() && SameText(s.substr(pos, name.size()), name)) {
      pos += name.size();
      month = m + 1;
      return true;
    }
  }
  return false;
}

bool Build(int y, int mo, int d, int h, int mi, int sec, int ms, bool have_date, TDateTime& out) {
  if (h > 23 || mi > 59 || sec > 59 || ms > 999) return false;
  TDateTime date = 0;
  if (have_date && !EncodeDate(y, mo, d, date)) return false;
  const TDateTime time = EncodeTime(h, mi, sec, ms);
  // For a date below zero the time is subtracted: day -1 at 12:00 gives -1.5.
  out = date >= 0 ? date + time : date - time;
  return true;
}

}  // namespace

bool ParseIsoDateTime(std::string_view s, TDateTime& out) {
  s = Trim(s);
  std::size_t p = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  if (!Digits(s, p, 4, 4, y) || p >= s.size() || s[p++] != '-' || !Digits(s, p, 2, 2, mo) || p >= s.size() ||
      s[p++] != '-' || !Digits(s, p, 2, 2, d))
    return false;
  if (p < s.size()) {
    if (s[p] != ' ' && s[p] != 'T') return false;
    ++p;
    if (!Digits(s, p, 2, 2, h) || p >= s.size() || s[p++] != ':' || !Digits(s, p, 2, 2, mi)) return false;
    if (p < s.size() && s[p] == ':') {
      ++p;
      if (!Digits(s, p, 2, 2, sec)) return false;
      if (p < s.size() && s[p] == '.') {
        ++p;
        const std::size_t start = p;
        if (!Digits(s, p, 1, 3, ms)) return false;
        // One to three fraction digits are scaled to milliseconds: ".5" gives 500, ".05" gives 50.
        for (std::size_t n = p - start; n < 3; ++n) ms *= 10;
      }
    }
    if (p != s.size()) return false;
  }
  return Build(y, mo, d, h, mi, sec, ms, true, out);
}

bool ParseDateTimeWithFormat(std::string_view text, std::string_view format, const TFormatSettings& fs,
                             TDateTime& out) {
  const std::string_view s = Trim(text);
  std::size_t p = 0, f = 0;
  // Date parts the format never names keep these values; with no date part at all Build ignores
  // them and returns a time alone.
  int y = 1899, mo = 12, d = 30, h = 0, mi = 0, sec = 0, ms = 0;
  bool have_date = false, pm = false, am = false, after_hour = false;
  while (f < format.size()) {
    const char fc = AsciiLower(format[f]);
    // The rest of the format is a time part the text leaves out.
    if (p == s.size() && fc == ' ' && have_date) break;
    // Format letters are read as runs of one letter, case ignored, so "yyyy" is one token of
    // length 4.
    std::size_t run = 1;
    while (f + run < format.size() && AsciiLower(format[f + run]) == fc) ++run;
    if (fc == 'a' && (SameText(format.substr(f, 4), "ampm") || SameText(format.substr(f, 5), "am/pm"))) {
      f += SameText(format.substr(f, 4), "ampm") ? 4 : 5;
      while (p < s.size() && s[p] == ' ') ++p;
      if (s.size() - p >= fs.TimeAMString.size() && SameText(s.substr(p, fs.TimeAMString.size()), fs.TimeAMString)) {
        p += fs.TimeAMString.size();
        am = true;
      } else if (s.size() - p >= fs.TimePMString.size() &&
                 SameText(s.substr(p, fs.TimePMString.size()), fs.TimePMString)) {
        p += fs.TimePMString.size();
        pm = true;
      } else {
        return false;
      }
      continue;
    }
    bool ok = true;
    switch (fc) {
      case 'd':
        if (run >= 3) {
          while (p < s.size() && std::isalpha(static_cast<unsigned char>(s[p]))) ++p;
        } else {
          ok = Digits(s, p, 1, 2, d);
          have_date = true;
        }
        break;
      case 'm':
        // "m" or "mm" means minutes once an hour token has been read, months otherwise; "mmm" and
        // "mmmm" always read month names.
        if (after_hour && run <= 2) {
          ok = Digits(s, p, 1, 2, mi);
        } else {
          ok = run >= 3 ? MonthName(s, p, run >= 4, mo) : Digits(s, p, 1, 2, mo);
          have_date = true;
        }
        break;
      case 'y': {
        const std::size_t start = p;
        ok = Digits(s, p, 1, run >= 3 ? 4 : 2, y);
        // One or two year digits are pivoted: 49 gives 2049 and 50 gives 1950, even under yyyy.
        if (ok && p - start <= 2) y += y < 50 ? 2000 : 1900;
        have_date = true;
        break;
      }
      case 'h': ok = Digits(s, p, 1, 2, h); after_hour = true; break;
      case 'n': ok = Digits(s, p, 1, 2, mi); break;
      case 's': ok = Digits(s, p, 1, 2, sec); break;
      // Unlike the ISO fraction, these digits are taken as written: "5" is 5 milliseconds.
      case 'z': ok = Digits(s, p, 1, 3, ms); break;
      case '"': case '\'': {
        // A quoted literal must appear verbatim; an unclosed quote takes the rest of the format.
        const std::size_t end = format.find(format[f], f + 1);
        const std::string_view lit = format.substr(f + 1, end == std::string_view::npos ? std::string_view::npos : end - f - 1);
        if (s.substr(p, lit.size()) != lit) return false;
        p += lit.size();
        f = end == std::string_view::npos ? format.size() : end + 1;
        continue;
      }
      default: {
        char want = format[f];
        // '/' and ':' stand for the settings' separators; other characters must appear as written,
        // once per character of the run.
        if (want == '/') want = fs.DateSeparator;
        else if (want == ':') want = fs.TimeSeparator;
        for (std::size_t i = 0; i < run; ++i) {
          if (p >= s.size() || s[p] != want) return false;
          ++p;
        }
        f += run;
        continue;
      }
    }
    if (!ok) return false;
    f += run;
  }
  if (p != s.size()) return false;
  if (am || pm) {
    if (h < 1 || h > 12) return false;
    // 12 AM becomes hour 0, 12 PM stays 12, and 1 PM becomes 13.
    h = (h % 12) + (pm ? 12 : 0);
  }
  return Build(y, mo, d, h, mi, sec, ms, have_date, out);
}

bool ParseDateTimeText(std::string_view text, std::string_view format, const TFormatSettings& fs, TDateTime& out) {
  if (ParseIsoDateTime(text, out)) return true;
  if (!format.empty()) return ParseDateTimeWithFormat(text, format, fs, out);
  // The joining space lets date-only text pass, because the loop stops at that space once a date
  // part has been read.
  const std::string both = fs.ShortDateFormat + " " + fs.LongTimeFormat;
  return ParseDateTimeWithFormat(text, both, fs, out) || ParseDateTimeWithFormat(text, fs.LongTimeFormat, fs, out);
}
