/*
 * Gives a field typed read and write access to the value its data set holds for the current
 * record, and turns user or file text into a TVariant of the field's type. Every getter goes
 * through Value, which copies the data set's value into the field's cached variant and then
 * converts by variant kind; every setter goes through SetValue to the data set. TextToValue picks
 * a parser by type group: verbatim text or bytes, boolean words, integers, dates and times via
 * ParseDateTime, floats, or exact decimals via CanonicalDecimal, with currency scaled to four
 * decimals. Text that cannot be parsed throws EConvertError through NotA.
 */
#include "Field.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "DataSet.h"
#include "StrUtil.h"
#include "ValueText.h"

namespace {

using enum TFieldType;

// Builds the message from the text the caller passes, which in most callers is the untrimmed
// original, so the message shows what was typed.
[[noreturn]] void NotA(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

// Decimal text with the settings' separator, made canonical: "-12.5" (sign, digits, ".").
std::string CanonicalDecimal(std::string_view text, const TFormatSettings& fs) {
  // Accepts both the settings' separator and '.', but only one point in all, and drops a '+' sign.
  // With ',' as separator, "+12,5" gives "12.5" and "-,5" gives "-.5", while "1.2,3", "1e5" and a
  // bare "-" give the empty string, which callers treat as invalid.
  std::string out;
  bool seen_point = false, seen_digit = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    if (text[i] == '-') out.push_back('-');
    ++i;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      out.push_back(c);
      seen_digit = true;
    } else if ((c == fs.DecimalSeparator || c == '.') && !seen_point) {
      out.push_back('.');
      seen_point = true;
    } else {
      return {};
    }
  }
  return seen_digit ? out : std::string{};
}

// Reads an optional date of three numbers and then an optional time from the trimmed text, and
// returns their sum as a TDateTime; a time field skips the date part. Throws when neither part is
// found or a part is out of range.
TDateTime ParseDateTime(std::string_view text, const TFormatSettings& fs, TFieldType type) {
  std::string_view s = Trim(text);
  TDateTime result = 0;
  std::size_t pos = 0;
  auto number = [&](int& v, int& digits) {
    digits = 0;
    v = 0;
    // The nine-digit cap keeps v inside int, since 999999999 is the largest value it can build.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < 9) {
      v = v * 10 + (s[pos] - '0');
      ++pos;
      ++digits;
    }
    return digits > 0;
  };
  auto skip = [&](char a, char b) {
    if (pos < s.size() && (s[pos] == a || s[pos] == b)) {
      ++pos;
      return true;
    }
    return false;
  };
  const bool wants_date = type != ftTime;
  bool has_date = false;
  if (wants_date) {
    const std::size_t save = pos;
    int n[3], d[3];
    bool ok = number(n[0], d[0]);
    for (int k = 1; ok && k < 3; ++k)
      ok = skip(fs.DateSeparator, (fs.DateSeparator == '-' ? '/' : '-')) && number(n[k], d[k]);
    if (ok) {
      int y, m, dd;
      if (d[0] == 4) {  // ISO order, whatever the settings say
        y = n[0]; m = n[1]; dd = n[2];
      } else {
        // Order of day, month and year as the short date format gives them.
        int at_d = -1, at_m = -1, at_y = -1, next = 0;
        // With "M/d/yyyy" this gives at_m=0, at_d=1, at_y=2; only the first letter of each run
        // counts because a slot is set once.
        for (char c : fs.ShortDateFormat) {
          const char lc = AsciiLower(c);
          int* slot = lc == 'd' ? &at_d : lc == 'm' ? &at_m : lc == 'y' ? &at_y : nullptr;
          if (slot && *slot < 0 && next < 3) *slot = next++;
        }
        // A format that lacks any of day, month or year falls back to month, day, year.
        if (at_d < 0 || at_m < 0 || at_y < 0) { at_m = 0; at_d = 1; at_y = 2; }
        y = n[at_y]; m = n[at_m]; dd = n[at_d];
        // A year of one or two digits is widened: 25 becomes 2025 and 75 becomes 1975.
        if (d[at_y] <= 2) y += y < 50 ? 2000 : 1900;
      }
      // When EncodeDate returns false, for example for month 13, the text is rejected as a date.
      if (!EncodeDate(y, m, dd, result)) NotA(text, "date");
      has_date = true;
    } else {
      // A partial date rewinds, so the same text is tried as a time, such as "14:30" in a
      // date-time field.
      pos = save;
    }
  }
  while (pos < s.size() && s[pos] == ' ') ++pos;
  if (pos < s.size()) {
    int h = 0, mi = 0, se = 0, ms = 0, dg = 0;
    // Any text left after the date must start with an hour; for a date field the message still
    // says date.
    if (!number(h, dg)) NotA(text, type == ftDate ? "date" : "date and time");
    if (skip(fs.TimeSeparator, ':')) {
      if (!number(mi, dg)) NotA(text, "time");
      if (skip(fs.TimeSeparator, ':')) {
        if (!number(se, dg)) NotA(text, "time");
        if (skip('.', fs.DecimalSeparator)) {
          if (!number(ms, dg)) NotA(text, "time");
          // Fractions are scaled to milliseconds: ".5" gives 500 and ".12345" gives 123.
          while (dg > 3) { ms /= 10; --dg; }
          while (dg < 3) { ms *= 10; ++dg; }
        }
      }
    }
    while (pos < s.size() && s[pos] == ' ') ++pos;
    std::string_view rest = s.substr(pos);
    if (!rest.empty()) {
      // A 12-hour suffix shifts the hour: "1 PM" gives 13, "12 AM" gives 0 and "12 PM" stays 12.
      // Any other trailing text throws.
      if (SameText(rest, fs.TimePMString) || SameText(rest, "PM")) {
        if (h < 12) h += 12;
      } else if (SameText(rest, fs.TimeAMString) || SameText(rest, "AM")) {
        if (h == 12) h = 0;
      } else {
        NotA(text, "time");
      }
    }
    // Checked after the AM/PM shift, so the final 24-hour value is the one tested.
    if (h > 23 || mi > 59 || se > 59) NotA(text, "time");
    const TDateTime t = EncodeTime(h, mi, se, ms);
    // For a date below zero the time is subtracted, so the fraction still grows in size with the
    // time of day, as in -1 with 6:00 giving -1.25.
    result = result < 0 ? result - t : result + t;
  } else if (!has_date) {
    NotA(text, "date");
  }
  return result;
}

}  // namespace

TField::TField(TDataSet* dataset, int index, std::string name, TFieldType type, int size,
               bool required)
    : dataset_(dataset), index_(index), name_(std::move(name)), type_(type), size_(size),
      required_(required) {}

// Without a data set the shared default settings are used.
const TFormatSettings& TField::Settings() const {
  return dataset_ ? dataset_->FormatSettings : TFormatSettings::Default();
}

// An explicit width wins. Otherwise the width comes from the type: a BCD field of 10 digits gets
// 12, and a text field of size 0 gets 20.
int TField::DisplayWidth() const {
  if (display_width_ >= 0) return display_width_;
  switch (type_) {
    case ftSmallint: case ftWord: case ftShortint: case ftByte: return 6;
    case ftInteger: case ftAutoInc: case ftLongWord: return 11;
    case ftLargeint: return 15;
    case ftBoolean: return 5;
    case ftFloat: case ftCurrency: case ftExtended: case ftSingle: return 10;
    case ftBCD: case ftFMTBcd: return size_ + 2;
    case ftDate: case ftTime: return 10;
    case ftDateTime: case ftTimeStamp: case ftOraTimeStamp: case ftTimeStampOffset: return 18;
    default:
      if (IsTextType(type_)) return size_ > 0 ? size_ : 20;
      return 10;
  }
}

TAlignment TField::Alignment() const {
  if (has_alignment_) return alignment_;
  // Numeric types, which include currency and BCD, right-justify unless an alignment was set.
  return IsNumericType(type_) ? TAlignment::taRightJustify : TAlignment::taLeftJustify;
}

// Writes into the mutable value_ on each call, so the returned reference changes content at the
// next read of this field. A missing data set or a failed read yields a cleared value.
const TVariant& TField::Value() const {
  if (!dataset_ || !dataset_->GetFieldValue(index_, value_)) value_.Clear();
  return value_;
}

bool TField::IsNull() const { return Value().IsNull(); }

void TField::AppendTextOfValue(std::string& out, const TValueTextFormat& format) const {
  format.Append(out, Value());
}

void TField::AppendAsString(std::string& out, const TFormatSettings& fs) const {
  // The handler gets a text of its own, so it cannot see or alter what out already holds.
  if (OnGetText) {
    std::string text;
    AppendValueText(text, type_, Value(), fs, false);
    OnGetText(*this, text, false);
    out += text;
    return;
  }
  AppendValueText(out, type_, Value(), fs, false);
}

std::string TField::AsString(const TFormatSettings& fs) const {
  std::string s;
  AppendAsString(s, fs);
  return s;
}

std::string TField::AsString() const { return AsString(Settings()); }

std::string TField::DisplayText(const TFormatSettings& fs) const {
  std::string s;
  AppendValueText(s, type_, Value(), fs, true);
  // The handler is told this is display text, unlike the AsString path.
  if (OnGetText) OnGetText(*this, s, true);
  return s;
}

std::string TField::DisplayText() const { return DisplayText(Settings()); }

std::int64_t TField::AsInteger() const {
  const TVariant& v = Value();
  switch (v.kind()) {
    case TVariant::Kind::Null: return 0;
    case TVariant::Kind::Boolean: return v.boolean() ? 1 : 0;
    case TVariant::Kind::Integer: return v.integer();
    // Currency is held in units of 1/10000 and the division truncates toward zero, so 12.3456
    // gives 12 and -1.5 gives -1.
    case TVariant::Kind::Currency: return v.currency() / 10000;
    case TVariant::Kind::Float:
    case TVariant::Kind::DateTime: {
      // Rounds half away from zero, so 2.5 gives 3. NaN fails both bounds and throws as well.
      const double d = std::round(v.real());
      if (!(d > -9.2e18 && d < 9.2e18)) NotA(AsString(), "integer value");
      return static_cast<std::int64_t>(d);
    }
    default: {
      std::string_view t = Trim(v.str());
      std::int64_t r = 0;
      // The whole trimmed text must be consumed, and from_chars takes no '+', so "+5" and "5x"
      // throw.
      auto res = std::from_chars(t.data(), t.data() + t.size(), r);
      if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size())
        NotA(v.str(), "integer value");
      return r;
    }
  }
}

double TField::AsFloat() const {
  const TVariant& v = Value();
  switch (v.kind()) {
    case TVariant::Kind::Null: return 0;
    case TVariant::Kind::Boolean: return v.boolean() ? 1 : 0;
    case TVariant::Kind::Integer: return static_cast<double>(v.integer());
    case TVariant::Kind::Currency: return static_cast<double>(v.currency()) / 10000.0;
    case TVariant::Kind::Float:
    case TVariant::Kind::DateTime: return v.real();
    default: {
      // Text goes through CanonicalDecimal, so either separator works but an exponent such as
      // "1E3" is rejected.
      const std::string c = CanonicalDecimal(Trim(v.str()), Settings());
      double r = 0;
      auto res = std::from_chars(c.data(), c.data() + c.size(), r);
      if (c.empty() || res.ec != std::errc()) NotA(v.str(), "floating point value");
      return r;
    }
  }
}

TDateTime TField::AsDateTime() const {
  const TVariant& v = Value();
  switch (v.kind()) {
    case TVariant::Kind::Null: return 0;
    case TVariant::Kind::Float:
    case TVariant::Kind::DateTime: return v.real();
    case TVariant::Kind::Integer: return static_cast<double>(v.integer());
    // Only text is parsed; an integer counts as whole days, and the remaining kinds, such as
    // boolean, throw.
    case TVariant::Kind::String: return ParseDateTime(v.str(), Settings(), type_);
    default: NotA(AsString(), "date and time");
  }
}

bool TField::AsBoolean() const {
  const TVariant& v = Value();
  switch (v.kind()) {
    case TVariant::Kind::Null: return false;
    case TVariant::Kind::Boolean:
    case TVariant::Kind::Integer:
    case TVariant::Kind::Currency: return v.integer() != 0;
    case TVariant::Kind::Float: return v.real() != 0;
    // Text is matched against the boolean words that TextToValue knows.
    default: return TextToValue(ftBoolean, v.str(), Settings()).boolean();
  }
}

// Text and bytes are written raw and a null value writes nothing; any other kind is written as
// AsString, which also runs OnGetText.
void TField::SaveToStream(std::ostream& out) const {
  const TVariant& v = Value();
  if (v.kind() == TVariant::Kind::String || v.kind() == TVariant::Kind::Bytes) {
    out.write(v.str().data(), static_cast<std::streamsize>(v.str().size()));
  } else if (!v.IsNull()) {
    const std::string s = AsString();
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
  }
}

void TField::SetValue(const TVariant& v) {
  if (!dataset_) throw EDatabaseError("Field '" + name_ + "' has no dataset");
  dataset_->SetFieldValue(index_, v);
}

void TField::SetAsString(std::string_view text) {
  SetValue(TextToValue(type_, text, Settings()));
}

TVariant TextToValue(TFieldType type, std::string_view text, const TFormatSettings& fs) {
  // Text-like types keep the text exactly, untrimmed, so blank text stays an empty string rather
  // than null.
  if (IsTextType(type) || IsMemoType(type) || type == ftUnknown || type == ftGuid ||
      type == ftVariant)
    return TVariant::String(text);
  if (IsBinaryType(type)) return TVariant::Bytes(text);
  const std::string_view t = Trim(text);
  // For every other type, blank input means null.
  if (t.empty()) return TVariant();
  if (type == ftBoolean) {
    // Both word lists are compared with SameText; text in neither list throws.
    for (std::string_view yes : {"True", "T", "Y", "Yes", "1", ".T.", ".Y."})
      if (SameText(t, yes)) return TVariant::Boolean(true);
    for (std::string_view no : {"False", "F", "N", "No", "0", ".F.", ".N."})
      if (SameText(t, no)) return TVariant::Boolean(false);
    NotA(text, "boolean value");
  }
  if (IsIntegerType(type)) {
    std::int64_t r = 0;
    // from_chars takes no leading '+', so it is dropped first; a value outside int64 makes
    // from_chars fail, and that throws.
    std::string_view d = t.front() == '+' ? t.substr(1) : t;
    auto res = std::from_chars(d.data(), d.data() + d.size(), r);
    if (res.ec != std::errc() || res.ptr != d.data() + d.size()) NotA(text, "integer value");
    return TVariant::Integer(r);
  }
  if (IsDateTimeType(type)) return TVariant::DateTime(ParseDateTime(t, fs, type));
  if (type != ftBCD && type != ftFMTBcd && type != ftCurrency) {
    // Floats also take an exponent ("1.5E-6").
    std::string c(t.front() == '+' ? t.substr(1) : t);
    // Only the settings' separator maps to '.'. With ',' "1,5" parses, and the float syntax still
    // allows an exponent.
    std::replace(c.begin(), c.end(), fs.DecimalSeparator, '.');
    double r = 0;
    auto res = std::from_chars(c.data(), c.data() + c.size(), r);
    if (c.empty() || res.ec != std::errc() || res.ptr != c.data() + c.size())
      NotA(text, "floating point value");
    return TVariant::Float(r);
  }
  // BCD, FMTBcd and currency take plain decimals only, with no exponent.
  const std::string c = CanonicalDecimal(t, fs);
  if (c.empty()) NotA(text, "number");
  if (type == ftCurrency) {
    // Exact: whole units and up to four decimals, rounded half away from zero beyond.
    const bool neg = c.front() == '-';
    std::string_view digits = neg ? std::string_view(c).substr(1) : std::string_view(c);
    const std::size_t point = digits.find('.');
    std::string_view whole = digits.substr(0, point);
    std::string_view frac = point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
    __int128 units = 0;
    // Checking after each digit keeps the 128-bit total far from its own limit.
    for (char ch : whole) {
      units = units * 10 + (ch - '0');
      if (units > (__int128)std::numeric_limits<std::int64_t>::max()) NotA(text, "currency value");
    }
    // "-12.34567" gives whole 12 and fraction "34567": 12 scaled with the digits 3456 is 123456,
    // and the fifth digit 7 rounds it to 123457, then negated.
    for (int k = 0; k < 4; ++k) units = units * 10 + (k < static_cast<int>(frac.size()) ? frac[k] - '0' : 0);
    if (frac.size() > 4 && frac[4] >= '5') ++units;
    if (units > (__int128)std::numeric_limits<std::int64_t>::max()) NotA(text, "currency value");
    return TVariant::Currency(static_cast<std::int64_t>(neg ? -units : units));
  }
  // BCD types keep the canonical text, such as "-.5".
  return TVariant::Decimal(c);
}
