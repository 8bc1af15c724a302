#include "ValueText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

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

// Writes v with at least min_digits digits at w (at most 23 zeros of padding, so at most 44
// characters); returns the end.
char* PutInt(char* w, long long v, int min_digits = 1) {
  if (v >= 0 && v < 10000) {  // the parts of dates and times, without the general conversion
    const int n = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : 4;
    for (int len = n; len < min_digits && len - n < 23; ++len) *w++ = '0';
    for (int i = n - 1; i >= 0; --i, v /= 10) w[i] = static_cast<char>('0' + v % 10);
    return w + n;
  }
  const unsigned long long mag =
      v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  char digits[24];
  char* const end = std::to_chars(digits, digits + sizeof digits, mag).ptr;
  if (v < 0) *w++ = '-';
  for (long len = end - digits, pads = 0; len < min_digits && pads < 23; ++len, ++pads) *w++ = '0';
  for (const char* d = digits; d < end; ++d) *w++ = *d;  // a few digits: no call to memmove
  return w;
}

void AppendInt(std::string& out, long long v, int min_digits = 1) {
  // Sign, padding and digits are put together first and appended in one piece: most numbers
  // here are short and the string's own bookkeeping would cost more than the digits.
  char buf[48];
  out.append(buf, static_cast<std::size_t>(PutInt(buf, v, min_digits) - buf));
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

// Powers of ten that doubles hold exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A value that is a decimal of at most 15 digits with at most eight after the point (what
// number fields of tables hold) written without the search for its shortest form: that
// decimal is the only one of so few digits that reads back as the value, so it is the
// shortest form. False when the value is not such a decimal.
bool AppendShortDecimal(std::string& out, double v, const TFormatSettings& fs) {
  const double magnitude = std::fabs(v);
  if (!(magnitude >= 1e-4 && magnitude < 1e14)) return false;
  const int scale = magnitude < 1e7 ? 8 : 4;  // digits after the point, leaving m below 1e15
  const double p = kExactPowersOfTen[scale];
  const auto m = static_cast<long long>(magnitude * p + 0.5);  // positive: rounds to nearest
  // m and p are exact, so the division rounds once: it is the double nearest to m / p.
  if (static_cast<double>(m) / p != magnitude || m >= 1000000000000000LL) return false;
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, m).ptr;
  int frac = scale;
  while (frac > 0 && end[-1] == '0') {
    --end;
    --frac;
  }
  const int n = static_cast<int>(end - digits);
  char text[48];
  char* w = text;
  if (v < 0) *w++ = '-';
  if (n <= frac) {
    *w++ = '0';
    if (frac > 0) *w++ = fs.DecimalSeparator;
    w = std::fill_n(w, frac - n, '0');
    w = std::copy(digits, end, w);
  } else {
    w = std::copy(digits, end - frac, w);
    if (frac > 0) {
      *w++ = fs.DecimalSeparator;
      w = std::copy(end - frac, end, w);
    }
  }
  out.append(text, static_cast<std::size_t>(w - text));
  return true;
}

void AppendFloatPrecision(std::string& out, double v, int precision, const TFormatSettings& fs) {
  if (std::isnan(v)) { out += "NAN"; return; }
  if (std::isinf(v)) { out += v < 0 ? "-INF" : "INF"; return; }
  if (v == 0) {
    // A negative zero keeps its sign: it is what a calculation gave, and readers tell them apart.
    if (std::signbit(v)) out.push_back('-');
    out.push_back('0');
    return;
  }
  if (precision >= 15 && AppendShortDecimal(out, v, fs)) return;
  char buf[64];
  // The shortest form that reads back is the rounded form whenever it has no more digits than
  // asked for (the value lies far closer to it than half a unit of the last digit), and it is
  // much cheaper to find.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  {
    int digits = 0;
    for (const char* p = buf; p < r.ptr && *p != 'e'; ++p) digits += (*p >= '0' && *p <= '9');
    if (digits > precision)
      r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision - 1);
  }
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
  // Put together here and appended once (at most a sign, 17 digits, a separator, four zeros
  // and an exponent).
  char text[64];
  char* w = text;
  if (negative) *w++ = '-';
  if (exponent >= precision || exponent < -4) {
    *w++ = digits[0];
    if (nd > 1) {
      *w++ = fs.DecimalSeparator;
      w = std::copy(digits + 1, digits + nd, w);
    }
    *w++ = 'E';
    w = std::to_chars(w, text + sizeof text, exponent).ptr;
  } else if (exponent >= 0) {
    const int int_digits = exponent + 1;
    for (int i = 0; i < int_digits; ++i) *w++ = i < nd ? digits[i] : '0';
    if (nd > int_digits) {
      *w++ = fs.DecimalSeparator;
      w = std::copy(digits + int_digits, digits + nd, w);
    }
  } else {
    *w++ = '0';
    *w++ = fs.DecimalSeparator;
    w = std::fill_n(w, -exponent - 1, '0');
    w = std::copy(digits, digits + nd, w);
  }
  out.append(text, static_cast<std::size_t>(w - text));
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

namespace valuetext {

// A date-time format compiled once into tokens: formats are few, values are many.
struct FormatToken {
  enum Kind : std::uint8_t {
    Literal, DateSep, TimeSep, Day, DayName, ShortDate, Month, MonthName, Year, Hour, Minute,
    Second, Msec, AmPmLiteral, AmPmSettings, DateAndTime, ShortTime, LongTime,
  };
  Kind kind;
  std::uint8_t width = 1;  // digits, or 3/4 for short/long names
  std::string text;        // literal; "am"+"pm" forms for AmPmLiteral
};

// A date-time taken apart once for all the parts of a format.
struct DateParts {
  int year, month, day, hour, minute, second, msec;
  bool midnight;
};

struct CompiledFormat {
  std::string source;
  bool twelve_hour = false;
  std::vector<FormatToken> tokens;
};

}  // namespace valuetext

namespace {

using valuetext::CompiledFormat;
using valuetext::DateParts;
using valuetext::FormatToken;

CompiledFormat Compile(std::string_view fmt) {
  CompiledFormat cf;
  cf.source = fmt;
  for (std::size_t i = 0; i < fmt.size(); ++i)
    if (StartsWithNoCase(fmt, i, "am/pm") || StartsWithNoCase(fmt, i, "a/p") ||
        StartsWithNoCase(fmt, i, "ampm"))
      cf.twelve_hour = true;
  auto add = [&](FormatToken::Kind k, int width = 1, std::string text = {}) {
    cf.tokens.push_back({k, static_cast<std::uint8_t>(width), std::move(text)});
  };
  auto literal = [&](std::string_view t) {
    if (!cf.tokens.empty() && cf.tokens.back().kind == FormatToken::Literal) cf.tokens.back().text += t;
    else add(FormatToken::Literal, 1, std::string(t));
  };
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
      literal(fmt.substr(i + 1, stop - i - 1));
      i = stop == fmt.size() ? stop : stop + 1;
      continue;
    }
    if (c == '/') { add(FormatToken::DateSep); ++i; continue; }
    if (c == ':') { add(FormatToken::TimeSep); ++i; continue; }
    // "am/pm" and "a/p" print in the letter case the format uses.
    if (StartsWithNoCase(fmt, i, "am/pm")) {
      add(FormatToken::AmPmLiteral, 2, std::string(fmt.substr(i, 2)) + std::string(fmt.substr(i + 3, 2)));
      i += 5;
      continue;
    }
    if (StartsWithNoCase(fmt, i, "a/p")) {
      add(FormatToken::AmPmLiteral, 1, std::string(1, fmt[i]) + fmt[i + 2]);
      i += 3;
      continue;
    }
    if (StartsWithNoCase(fmt, i, "ampm")) {
      add(FormatToken::AmPmSettings);
      i += 4;
      continue;
    }
    std::size_t n = 1;
    switch (lc) {
      case 'c': add(FormatToken::DateAndTime); break;
      case 'd':
        n = run('d');
        if (n <= 2) add(FormatToken::Day, static_cast<int>(n));
        else if (n <= 4) add(FormatToken::DayName, static_cast<int>(n));
        else add(FormatToken::ShortDate);
        break;
      case 'm':
        n = run('m');
        if (after_hour && n <= 2) add(FormatToken::Minute, static_cast<int>(n));
        else if (n <= 2) add(FormatToken::Month, static_cast<int>(n));
        else add(FormatToken::MonthName, n == 3 ? 3 : 4);
        break;
      case 'y': n = run('y'); add(FormatToken::Year, n <= 2 ? 2 : 4); break;
      case 'h':
        n = run('h');
        add(FormatToken::Hour, n >= 2 ? 2 : 1);
        after_hour = true;
        i += n;
        continue;  // keep after_hour across separators
      case 'n': n = run('n'); add(FormatToken::Minute, n >= 2 ? 2 : 1); break;
      case 's': n = run('s'); add(FormatToken::Second, n >= 2 ? 2 : 1); break;
      case 'z': n = run('z'); add(FormatToken::Msec, n >= 3 ? 3 : 1); break;
      case 't': n = run('t'); add(n >= 2 ? FormatToken::LongTime : FormatToken::ShortTime); break;
      default:
        literal(fmt.substr(i, 1));
        ++i;
        continue;  // separators between hour and minutes keep after_hour
    }
    after_hour = false;
    i += n;
  }
  return cf;
}

// A handful of formats are in use at a time (the settings' date and time formats). Entries
// are never dropped, so references stay valid while a nested format is looked up; a format
// beyond the limit is compiled for the one call.
const CompiledFormat& Compiled(std::string_view fmt, CompiledFormat& overflow) {
  thread_local std::deque<CompiledFormat> cache;
  for (const CompiledFormat& cf : cache)
    if (cf.source == fmt) return cf;
  if (cache.size() >= 64) {
    overflow = Compile(fmt);
    return overflow;
  }
  cache.push_back(Compile(fmt));
  return cache.back();
}

DateParts DecodeParts(TDateTime dt) {
  DateParts p;
  DecodeDate(dt, p.year, p.month, p.day);
  DecodeTime(dt, p.hour, p.minute, p.second, p.msec);
  p.midnight = p.hour == 0 && p.minute == 0 && p.second == 0 && p.msec == 0;
  return p;
}

void AppendCompiled(std::string& out, const CompiledFormat& cf, TDateTime dt, const DateParts& p,
                    const TFormatSettings& fs, int depth);

void AppendParts(std::string& out, std::string_view fmt, TDateTime dt, const DateParts& p,
                 const TFormatSettings& fs, int depth) {
  if (depth > 2) return;  // a format that names itself through "c" or "t": stop
  CompiledFormat overflow;
  AppendCompiled(out, Compiled(fmt, overflow), dt, p, fs, depth);
}

void AppendFormatted(std::string& out, std::string_view fmt, TDateTime dt,
                     const TFormatSettings& fs, int) {
  AppendParts(out, fmt, dt, DecodeParts(dt), fs, 0);
}

void AppendCompiled(std::string& out, const CompiledFormat& cf, TDateTime dt, const DateParts& p,
                    const TFormatSettings& fs, int depth) {
  if (depth > 2) return;
  const int year = p.year, month = p.month, day = p.day, hour = p.hour, minute = p.minute,
            second = p.second, msec = p.msec;
  // Numbers and separators gather in a buffer that goes out in one piece: a date is a few
  // short parts, and the string's bookkeeping per part would cost more than the digits.
  char buf[128];
  char* w = buf;
  auto flush = [&] {
    out.append(buf, static_cast<std::size_t>(w - buf));
    w = buf;
  };
  for (const FormatToken& t : cf.tokens) {
    if (w - buf > static_cast<std::ptrdiff_t>(sizeof buf) - 48) flush();  // room for a number
    switch (t.kind) {
      case FormatToken::DateSep: *w++ = fs.DateSeparator; continue;
      case FormatToken::TimeSep: *w++ = fs.TimeSeparator; continue;
      case FormatToken::Day: w = PutInt(w, day, t.width); continue;
      case FormatToken::Month: w = PutInt(w, month, t.width); continue;
      case FormatToken::Year: w = t.width == 2 ? PutInt(w, year % 100, 2) : PutInt(w, year, 4); continue;
      case FormatToken::Hour:
        w = PutInt(w, cf.twelve_hour ? (hour % 12 == 0 ? 12 : hour % 12) : hour, t.width);
        continue;
      case FormatToken::Minute: w = PutInt(w, minute, t.width); continue;
      case FormatToken::Second: w = PutInt(w, second, t.width); continue;
      case FormatToken::Msec: w = PutInt(w, msec, t.width); continue;
      default: break;
    }
    flush();
    switch (t.kind) {
      case FormatToken::Literal: out += t.text; break;
      case FormatToken::DateSep:
      case FormatToken::TimeSep:
      case FormatToken::Day:
      case FormatToken::Month:
      case FormatToken::Year:
      case FormatToken::Hour:
      case FormatToken::Minute:
      case FormatToken::Second:
      case FormatToken::Msec: break;  // written above
      case FormatToken::DayName: {
        const int wday = static_cast<int>(((static_cast<long long>(std::trunc(dt)) - 1) % 7 + 7) % 7);
        out += t.width == 3 ? kShortDays[wday] : kLongDays[wday];
        break;
      }
      case FormatToken::ShortDate: AppendParts(out, fs.ShortDateFormat, dt, p, fs, depth + 1); break;
      case FormatToken::MonthName: out += t.width == 3 ? kShortMonths[month - 1] : kLongMonths[month - 1]; break;
      case FormatToken::AmPmLiteral:
        out.append(t.text, hour < 12 ? 0 : t.width, t.width);
        break;
      case FormatToken::AmPmSettings: out += hour < 12 ? fs.TimeAMString : fs.TimePMString; break;
      case FormatToken::DateAndTime:
        AppendParts(out, fs.ShortDateFormat, dt, p, fs, depth + 1);
        if (!p.midnight) {
          out.push_back(' ');
          AppendParts(out, fs.LongTimeFormat, dt, p, fs, depth + 1);
        }
        break;
      case FormatToken::ShortTime: AppendParts(out, "h:nn AMPM", dt, p, fs, depth + 1); break;
      case FormatToken::LongTime: AppendParts(out, fs.LongTimeFormat, dt, p, fs, depth + 1); break;
    }
  }
  flush();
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
      // Beyond what 1/10000 units hold, plain digits, as for a float that large.
      else if (type == ftCurrency && display && v.integer() > -900000000000000 && v.integer() < 900000000000000)
        out += CurrencyToDisplay(v.integer() * 10000, fs);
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

TValueTextFormat::TValueTextFormat(TFieldType type, const TFormatSettings& fs, bool display)
    : type_(type),
      display_(display),
      blob_text_(display && (IsMemoType(type) || IsBinaryType(type))),
      date_form_(type == TFieldType::ftDate   ? DateForm::ShortDate
                 : type == TFieldType::ftTime ? DateForm::LongTime
                 : IsDateTimeType(type) || !IsNumericType(type) ? DateForm::DateAndTime
                                                                : DateForm::Number),
      // The types for which AppendValueText writes a Float with AppendFloat and an Integer
      // with AppendInt.
      plain_float_(!blob_text_ && type != TFieldType::ftCurrency && type != TFieldType::ftSingle &&
                   !IsDateTimeType(type)),
      plain_integer_(!blob_text_ && type != TFieldType::ftBoolean && !(type == TFieldType::ftCurrency && display)),
      fs_(fs) {
  if (date_form_ == DateForm::ShortDate || date_form_ == DateForm::DateAndTime)
    short_date_ = std::make_shared<const CompiledFormat>(Compile(fs_.ShortDateFormat));
  if (date_form_ == DateForm::LongTime || date_form_ == DateForm::DateAndTime)
    long_time_ = std::make_shared<const CompiledFormat>(Compile(fs_.LongTimeFormat));
}

void TValueTextFormat::Append(std::string& out, const TVariant& v) const {
  using K = TVariant::Kind;
  // A float of a date-time type is a date-time (AppendValueText's rule, without the copy).
  const bool date_time = v.kind() == K::DateTime || (v.kind() == K::Float && IsDateTimeType(type_));
  if (blob_text_ || !date_time || date_form_ == DateForm::Number) {
    AppendValueText(out, type_, v, fs_, display_);
    return;
  }
  AppendDateParts(out, v.datetime(), DecodeParts(v.datetime()));
}

void TValueTextFormat::AppendDateParts(std::string& out, TDateTime dt, const DateParts& p) const {
  switch (date_form_) {
    case DateForm::ShortDate: AppendCompiled(out, *short_date_, dt, p, fs_, 0); break;
    case DateForm::LongTime: AppendCompiled(out, *long_time_, dt, p, fs_, 0); break;
    case DateForm::DateAndTime:
      // The format "c", one level down as when it is looked up by name.
      AppendCompiled(out, *short_date_, dt, p, fs_, 1);
      if (!p.midnight) {
        out.push_back(' ');
        AppendCompiled(out, *long_time_, dt, p, fs_, 1);
      }
      break;
    case DateForm::Number: break;
  }
}

bool TValueTextFormat::AppendStoredNumber(std::string& out, std::string_view text, bool integer) const {
  if (integer ? !plain_integer_ : !plain_float_) return false;
  // The grammar of the readers of stored numbers: one "+", then a plain decimal. Integers
  // have no point and at most 18 digits (any such text fits); floats have at most 15 digits
  // (ParsePlainDecimal's limit, below which the decimal is the shortest form of its double).
  // The text is copied in one pass without leading zeros of the whole part and trailing
  // zeros of the fraction, checked as it goes.
  if (text.size() > 21) return false;  // more digits than either allows
  const char* s = text.data();
  const char* const e = s + text.size();
  if (s < e && *s == '+') ++s;
  const bool negative = s < e && *s == '-';
  if (negative) ++s;
  char buf[32];
  char* w = buf + 1;  // buf[0] is kept for the sign
  const char* const first = s;
  while (s < e && *s == '0') ++s;
  while (s < e && *s >= '0' && *s <= '9') *w++ = *s++;
  const bool whole = w > buf + 1;
  int digits = static_cast<int>(s - first);
  bool nonzero = whole;
  if (!whole) *w++ = '0';
  if (s < e && *s == '.' && !integer) {
    const char* const frac = ++s;
    char* const point = w;
    *w++ = fs_.DecimalSeparator;
    char* end = point;  // past the last digit that is not zero
    const char* lead = nullptr;  // the first digit that is not zero
    for (; s < e && *s >= '0' && *s <= '9'; ++s) {
      *w++ = *s;
      if (*s != '0') {
        end = w;
        if (!lead) lead = s;
      }
    }
    digits += static_cast<int>(s - frac);
    w = end;
    if (lead) {
      // Below 0.0001 AppendFloat turns to an exponent.
      if (!whole && lead - frac >= 4) return false;
      nonzero = true;
    }
  }
  if (s != e || digits == 0 || digits > (integer ? 18 : 15)) return false;
  const char* from = buf + 1;
  if (!nonzero) {  // zero; "-0.00" reads as a negative zero, written "-0" as Append writes it
    w = buf + 2;
    if (negative && !integer) {
      buf[0] = '-';
      from = buf;
    }
  } else if (negative) {
    buf[0] = '-';
    from = buf;
  }
  out.append(from, static_cast<std::size_t>(w - from));
  return true;
}

bool TValueTextFormat::AppendDate(std::string& out, int year, int month, int day) const {
  TDateTime dt = 0;
  if (blob_text_ || date_form_ == DateForm::Number || !EncodeDate(year, month, day, dt)) return false;
  AppendDateParts(out, dt, DateParts{year, month, day, 0, 0, 0, 0, true});
  return true;
}

bool TValueTextFormat::AppendStoredDecimal(std::string& out, std::string_view digits) const {
  if (blob_text_) return false;
  AppendDecimal(out, digits, fs_);
  return true;
}

bool ParsePlainDecimal(std::string_view t, double& out) {
  std::size_t i = 0;
  const bool negative = !t.empty() && t.front() == '-';
  if (negative) ++i;
  std::uint64_t m = 0;
  int digits = 0, frac = -1;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      m = m * 10 + static_cast<unsigned>(c - '0');
      ++digits;
      if (frac >= 0) ++frac;
    } else if (c == '.' && frac < 0) {
      frac = 0;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 15) return false;
  // m below 1e15 and the power of ten are exact: one correctly rounded division gives the
  // double nearest to the decimal, as a full parser does.
  const double v = static_cast<double>(m) / kExactPowersOfTen[frac < 0 ? 0 : frac];
  out = negative ? -v : v;
  return true;
}
