#include "ValueText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "CodePage.h"

namespace {

constexpr int kDaysFrom1970To1899_12_30 = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Milliseconds of the day held in the fraction of a date-time (the sign of the day does not
// matter: -1.25 is 1899-12-29 at 06:00).
long long TimeMs(TDateTime dt) {
  double frac = std::fabs(dt - std::trunc(dt));
  long long ms = std::llround(frac * 86400000.0);
  return ms >= 86400000 ? 86399999 : ms;
}

constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kLongMonths = {
    "January", "February", "March", "April", "May", "June", "July", "August", "September",
    "October", "November", "December"};
constexpr std::array<const char*, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

void AppendInt(std::string& out, long long v, int min_digits = 1) {
  char buf[24];
  const unsigned long long mag =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  auto r = std::to_chars(buf, buf + sizeof buf, mag);
  const int len = static_cast<int>(r.ptr - buf);
  if (v < 0) out.push_back('-');
  for (int i = len; i < min_digits; ++i) out.push_back('0');
  out.append(buf, r.ptr);
}

bool StartsWithNoCase(std::string_view s, std::size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

void AppendFormatted(std::string& out, std::string_view fmt, TDateTime dt,
                     const TFormatSettings& fs, int depth);

void AppendFloatPrecision(std::string& out, double v, int precision, const TFormatSettings& fs) {
  if (std::isnan(v)) { out += "NAN"; return; }
  if (std::isinf(v)) { out += v < 0 ? "-INF" : "INF"; return; }
  if (v == 0) { out.push_back('0'); return; }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = false;
  if (s.front() == '-') { negative = true; s.remove_prefix(1); }
  const std::size_t epos = s.find('e');
  int exponent = 0;
  std::from_chars(s.data() + epos + (s[epos + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  char digits[40];
  int nd = 0;
  for (std::size_t i = 0; i < epos; ++i)
    if (s[i] != '.') digits[nd++] = s[i];
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  if (negative) out.push_back('-');
  if (exponent >= precision || exponent < -4) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back(fs.DecimalSeparator);
      out.append(digits + 1, nd - 1);
    }
    out.push_back('E');
    AppendInt(out, exponent);
  } else if (exponent >= 0) {
    const int int_digits = exponent + 1;
    for (int i = 0; i < int_digits; ++i) out.push_back(i < nd ? digits[i] : '0');
    if (nd > int_digits) {
      out.push_back(fs.DecimalSeparator);
      out.append(digits + int_digits, nd - int_digits);
    }
  } else {
    out.push_back('0');
    out.push_back(fs.DecimalSeparator);
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, nd);
  }
}

// Splits a currency amount into its whole units and its 1/10000 part, both as magnitudes.
void SplitCurrency(std::int64_t v, unsigned long long& whole, unsigned& frac, bool& negative) {
  negative = v < 0;
  const unsigned long long mag =
      negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  whole = mag / 10000;
  frac = static_cast<unsigned>(mag % 10000);
}

void AppendGrouped(std::string& out, unsigned long long whole, char thousand) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, whole);
  const int len = static_cast<int>(r.ptr - buf);
  for (int i = 0; i < len; ++i) {
    if (i > 0 && (len - i) % 3 == 0 && thousand != '\0') out.push_back(thousand);
    out.push_back(buf[i]);
  }
}

}  // namespace

bool TVariant::operator==(const TVariant& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Null: return true;
    case Kind::Boolean: case Kind::Integer: case Kind::Currency: return i_ == o.i_;
    case Kind::Float: case Kind::DateTime: return d_ == o.d_;
    case Kind::Decimal: case Kind::String: case Kind::Bytes: return s_ == o.s_;
  }
  return false;
}

const TFormatSettings& TFormatSettings::Default() {
  static const TFormatSettings settings;
  return settings;
}

bool EncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                          static_cast<unsigned>(day)) +
                            kDaysFrom1970To1899_12_30);
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  const long long days = static_cast<long long>(std::trunc(dt)) - kDaysFrom1970To1899_12_30;
  CivilFromDays(days, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec) {
  long long ms = TimeMs(dt);
  msec = static_cast<int>(ms % 1000);
  ms /= 1000;
  second = static_cast<int>(ms % 60);
  ms /= 60;
  minute = static_cast<int>(ms % 60);
  hour = static_cast<int>(ms / 60);
}

void AppendFloat(std::string& out, double v, const TFormatSettings& fs) {
  AppendFloatPrecision(out, v, 15, fs);
}

std::string FloatToStr(double v, const TFormatSettings& fs) {
  std::string s;
  AppendFloat(s, v, fs);
  return s;
}

void AppendCurrency(std::string& out, std::int64_t v, const TFormatSettings& fs) {
  unsigned long long whole;
  unsigned frac;
  bool negative;
  SplitCurrency(v, whole, frac, negative);
  if (negative) out.push_back('-');
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, whole);
  out.append(buf, r.ptr);
  if (frac != 0) {
    char f[4] = {static_cast<char>('0' + frac / 1000), static_cast<char>('0' + frac / 100 % 10),
                 static_cast<char>('0' + frac / 10 % 10), static_cast<char>('0' + frac % 10)};
    int n = 4;
    while (f[n - 1] == '0') --n;
    out.push_back(fs.DecimalSeparator);
    out.append(f, n);
  }
}

std::string CurrencyToDisplay(std::int64_t v, const TFormatSettings& fs) {
  const int decimals = fs.CurrencyDecimals < 0 ? 0 : (fs.CurrencyDecimals > 4 ? 4 : fs.CurrencyDecimals);
  unsigned long long whole;
  unsigned frac;
  bool negative;
  SplitCurrency(v, whole, frac, negative);
  // Round half away from zero to the shown decimals.
  static constexpr unsigned kScale[] = {10000, 1000, 100, 10, 1};
  const unsigned unit = kScale[decimals];
  unsigned rounded = (frac + unit / 2) / unit;
  if (rounded * unit >= 10000) {
    ++whole;
    rounded = 0;
  }
  std::string number;
  AppendGrouped(number, whole, fs.ThousandSeparator);
  if (decimals > 0) {
    number.push_back(fs.DecimalSeparator);
    std::string f;
    AppendInt(f, rounded, decimals);
    number += f;
  }
  negative = negative && (whole != 0 || rounded != 0);
  static constexpr const char* kPositive[] = {"$1", "1$", "$ 1", "1 $"};
  static constexpr const char* kNegative[] = {"($1)", "-$1", "$-1", "$1-", "(1$)", "-1$",
                                              "1-$", "1$-", "-1 $", "-$ 1", "1 $-", "$ 1-",
                                              "$ -1", "1- $", "($ 1)", "(1 $)"};
  const char* pattern = negative
      ? kNegative[(fs.NegCurrFormat >= 0 && fs.NegCurrFormat < 16) ? fs.NegCurrFormat : 0]
      : kPositive[(fs.CurrencyFormat >= 0 && fs.CurrencyFormat < 4) ? fs.CurrencyFormat : 0];
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '$') out += fs.CurrencyString;
    else if (*p == '1') out += number;
    else out.push_back(*p);
  }
  return out;
}

void AppendDecimal(std::string& out, std::string_view digits, const TFormatSettings& fs) {
  for (char c : digits) out.push_back(c == '.' ? fs.DecimalSeparator : c);
}

namespace {

void AppendFormatted(std::string& out, std::string_view fmt, TDateTime dt,
                     const TFormatSettings& fs, int depth) {
  if (depth > 2) return;  // "c" inside a format that "c" expands to: stop, do not recurse
  int year, month, day, hour, minute, second, msec;
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, minute, second, msec);
  const bool has_ampm = [&] {
    for (std::size_t i = 0; i < fmt.size(); ++i)
      if (StartsWithNoCase(fmt, i, "am/pm") || StartsWithNoCase(fmt, i, "a/p") ||
          StartsWithNoCase(fmt, i, "ampm"))
        return true;
    return false;
  }();
  bool after_hour = false;  // "m" right after an hour means minutes
  std::size_t i = 0;
  while (i < fmt.size()) {
    const char c = fmt[i];
    const char lc = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    auto run = [&](char ch) {
      std::size_t n = 0;
      while (i + n < fmt.size() && (fmt[i + n] | 0x20) == ch) ++n;
      return n;
    };
    if (c == '"' || c == '\'') {
      const std::size_t end = fmt.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? fmt.size() : end;
      out.append(fmt.substr(i + 1, stop - i - 1));
      i = stop == fmt.size() ? stop : stop + 1;
      continue;
    }
    if (c == '/') { out.push_back(fs.DateSeparator); ++i; continue; }
    if (c == ':') { out.push_back(fs.TimeSeparator); ++i; continue; }
    // "am/pm" and "a/p" print in the letter case the format uses.
    if (StartsWithNoCase(fmt, i, "am/pm")) {
      out.append(fmt.substr(hour < 12 ? i : i + 3, 2));
      i += 5;
      continue;
    }
    if (StartsWithNoCase(fmt, i, "a/p")) {
      out.push_back(fmt[hour < 12 ? i : i + 2]);
      i += 3;
      continue;
    }
    if (StartsWithNoCase(fmt, i, "ampm")) {
      out += hour < 12 ? fs.TimeAMString : fs.TimePMString;
      i += 4;
      continue;
    }
    switch (lc) {
      case 'c': {
        AppendFormatted(out, fs.ShortDateFormat, dt, fs, depth + 1);
        if (TimeMs(dt) != 0) {
          out.push_back(' ');
          AppendFormatted(out, fs.LongTimeFormat, dt, fs, depth + 1);
        }
        ++i;
        break;
      }
      case 'd': {
        const std::size_t n = run('d');
        const int wday = static_cast<int>(((static_cast<long long>(std::trunc(dt)) - 1) % 7 + 7) % 7);
        if (n == 1) AppendInt(out, day);
        else if (n == 2) AppendInt(out, day, 2);
        else if (n == 3) out += kShortDays[wday];
        else if (n == 4) out += kLongDays[wday];
        else AppendFormatted(out, fs.ShortDateFormat, dt, fs, depth + 1);
        i += n;
        break;
      }
      case 'm': {
        const std::size_t n = run('m');
        if (after_hour && n <= 2) {
          AppendInt(out, minute, static_cast<int>(n));
        } else if (n == 1 || n == 2) {
          AppendInt(out, month, static_cast<int>(n));
        } else if (n == 3) {
          out += kShortMonths[month - 1];
        } else {
          out += kLongMonths[month - 1];
        }
        after_hour = false;
        i += n;
        break;
      }
      case 'y': {
        const std::size_t n = run('y');
        if (n <= 2) AppendInt(out, year % 100, 2);
        else AppendInt(out, year, 4);
        i += n;
        break;
      }
      case 'h': {
        const std::size_t n = run('h');
        int h = hour;
        if (has_ampm) {
          h = hour % 12;
          if (h == 0) h = 12;
        }
        AppendInt(out, h, n >= 2 ? 2 : 1);
        after_hour = true;
        i += n;
        continue;  // keep after_hour across separators
      }
      case 'n': {
        const std::size_t n = run('n');
        AppendInt(out, minute, n >= 2 ? 2 : 1);
        i += n;
        break;
      }
      case 's': {
        const std::size_t n = run('s');
        AppendInt(out, second, n >= 2 ? 2 : 1);
        i += n;
        break;
      }
      case 'z': {
        const std::size_t n = run('z');
        AppendInt(out, msec, n >= 3 ? 3 : 1);
        i += n;
        break;
      }
      case 't': {
        const std::size_t n = run('t');
        AppendFormatted(out, n >= 2 ? fs.LongTimeFormat : std::string_view("h:nn AMPM"), dt, fs,
                        depth + 1);
        i += n;
        break;
      }
      default:
        out.push_back(c);
        ++i;
        continue;  // separators between hour and minutes keep after_hour
    }
    if (lc != 'h') after_hour = false;
  }
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs) {
  std::string out;
  AppendFormatted(out, format, dt, fs, 0);
  return out;
}

std::string DateToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, dt, fs);
}

std::string TimeToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime(fs.LongTimeFormat, dt, fs);
}

std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs) {
  return FormatDateTime("c", dt, fs);
}

void AppendValueText(std::string& out, TFieldType type, const TVariant& v,
                     const TFormatSettings& fs, bool display) {
  using K = TVariant::Kind;
  using enum TFieldType;
  if (display && (IsMemoType(type) || IsBinaryType(type))) {
    // A blob is shown by its type: "(Memo)" when empty, "(MEMO)" when it holds data.
    const std::string_view name = FieldTypeName(type).substr(2);
    const bool has_data = !v.IsNull() && !(v.kind() != K::Null && v.str().empty() &&
                                           (v.kind() == K::String || v.kind() == K::Bytes));
    out.push_back('(');
    for (char c : name) out.push_back(has_data && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    out.push_back(')');
    return;
  }
  switch (v.kind()) {
    case K::Null:
      return;
    case K::String:
    case K::Bytes:
      out += v.str();
      return;
    case K::Boolean:
      if (type == ftBoolean || !IsNumericType(type)) out += BoolToStr(v.boolean());
      else out.push_back(v.boolean() ? '1' : '0');
      return;
    case K::Integer:
      if (type == ftBoolean) out += BoolToStr(v.integer() != 0);
      else if (type == ftCurrency && display) out += CurrencyToDisplay(v.integer() * 10000, fs);
      else AppendInt(out, v.integer());
      return;
    case K::Currency:
      if (type == ftCurrency && display) out += CurrencyToDisplay(v.currency(), fs);
      else AppendCurrency(out, v.currency(), fs);
      return;
    case K::Decimal:
      AppendDecimal(out, v.str(), fs);
      return;
    case K::Float:
      if (type == ftCurrency && display && std::fabs(v.real()) < 9e14) {
        out += CurrencyToDisplay(std::llround(v.real() * 10000.0), fs);
      } else if (type == ftSingle) {
        AppendFloatPrecision(out, v.real(), 7, fs);
      } else if (IsDateTimeType(type)) {
        AppendValueText(out, type, TVariant::DateTime(v.real()), fs, display);
      } else {
        AppendFloat(out, v.real(), fs);
      }
      return;
    case K::DateTime:
      if (type == ftDate) AppendFormatted(out, fs.ShortDateFormat, v.datetime(), fs, 0);
      else if (type == ftTime) AppendFormatted(out, fs.LongTimeFormat, v.datetime(), fs, 0);
      else if (IsDateTimeType(type) || !IsNumericType(type)) AppendFormatted(out, "c", v.datetime(), fs, 0);
      else AppendFloat(out, v.datetime(), fs);
      return;
  }
}
