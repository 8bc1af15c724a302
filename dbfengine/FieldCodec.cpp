// Decoding and encoding of field values inside a record buffer.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "CodePage.h"
#include "DbfError.h"
#include "DbfFile.h"
#include "ValueText.h"

namespace {

constexpr double kMsPerDay = 86400000.0;
constexpr std::int64_t kDaysTo1899 = 693594;  // ordinal of 1899-12-30, 0001-01-01 being 1
constexpr std::int64_t kJulianOfOrdinal0 = 1721425;
constexpr std::int64_t kMaxOrdinal = 3652059;  // 9999-12-31

// Only the top byte needs the unsigned cast. The lower three, shifted by at most 16, stay within
// int, while a byte shifted by 24 as int could overflow the sign bit.
std::uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Le64(const unsigned char* p) {
  return Le32(p) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}
// Big-endian counterpart of Le32: the first byte is the most significant, and p[1] << 16 still
// fits in int.
std::uint32_t Be32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
std::uint64_t Be64(const unsigned char* p) {
  return (static_cast<std::uint64_t>(Be32(p)) << 32) | Be32(p + 4);
}
// `width` decimal digits of v >= 0, zero-padded on the left.
void PutDigits(char* p, int v, int width) {
  // Digits are written from right to left, so any beyond `width` are dropped: v = 2024 with width
  // 2 gives "24".
  for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
}
void PutLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutLe64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutBe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
void PutBe64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}
// Used to test an 8-byte time stamp for never having been set.
bool AllZero(const unsigned char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Text of a number field: up to the first zero byte, without surrounding spaces. (Number
// fields are short: a plain loop finds the end sooner than a library search gets going.)
std::string_view NumberText(const char* p, int len) {
  // Example "   42\0\0\0" with len 8. The first block differs from blanks, and its lowest
  // differing byte is index 3, so first = 3. The end loop cannot take a block starting at 3, so
  // the bytewise tail below moves end from 3 to 5. The result is "42".
  const auto n = static_cast<std::size_t>(len);
  std::size_t first = 0, end = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: numbers stand right-aligned behind a run of blanks. The first
    // byte that is no blank is the lowest one of w ^ blanks; the first zero byte is the
    // lowest one flagged by (w - 0x01..) & ~w & 0x80.. (bytes above it may be flagged wrongly).
    constexpr std::uint64_t kBlanks = 0x2020202020202020ull, kOnes = 0x0101010101010101ull;
    for (; first + 8 <= n; first += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + first, 8);
      if (w != kBlanks) {
        // countr_zero counts from the lowest bit, which on a little-endian host is the first byte
        // in memory, so dividing by 8 gives that byte's index within the block.
        first += static_cast<std::size_t>(std::countr_zero(w ^ kBlanks) / 8);
        break;
      }
    }
    for (end = first; end + 8 <= n; end += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + end, 8);
      const std::uint64_t zero = (w - kOnes) & ~w & (kOnes << 7);
      if (zero != 0) {
        // Only the lowest flag is taken: it is the one the zero-byte test reports exactly.
        end += static_cast<std::size_t>(std::countr_zero(zero) / 8);
        break;
      }
    }
  }
  while (first < n && p[first] == ' ') ++first;
  // The bytewise loops finish whatever the block loops left, shorter than 8 bytes, and do the
  // whole scan on big-endian hosts. When the first non-blank lay in such a tail, the end search
  // starts at first rather than before it.
  if (end < first) end = first;
  while (end < n && p[end] != '\0') ++end;
  while (end > first && p[end - 1] == ' ') --end;
  // Blanks before the zero byte are trimmed as well, so "12  \0" gives "12".
  return {p + first, end - first};
}

// Text of a character field: without trailing spaces and zero bytes.
std::string_view CharText(const char* p, int len) {
  // Leading spaces are kept: "AB  \0\0" gives "AB". A field of only blanks and zero bytes gives
  // empty text, which GetFieldData reports as no value.
  std::string_view t(p, static_cast<std::size_t>(len));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.remove_suffix(1);
  return t;
}

// Asterisks are how dBase fills a number it could not store, and how shapelib and others
// write null; they hold no value, not 0.
bool NumberHoldsNothing(std::string_view t) {
  // Empty text, or text made only of asterisks such as "****", means no value. Any other text is
  // parsed, and the parsers turn text that does not parse fully into 0.
  return t.empty() || t.find_first_not_of('*') == std::string_view::npos;
}

// A number field without decimals holds an integer, unless it was declared a float.
bool HoldsInteger(const TDbfFieldDef& d) { return d.Precision() == 0 && d.FieldType() != TFieldType::ftFloat; }

// A blank date, or one written as all zeros such as "00000000", means no value.
bool DateHoldsNothing(std::string_view t) {
  return t.empty() || t.find_first_not_of('0') == std::string_view::npos;
}

// "?" is how dBase and FoxPro mark a logical that was never set; it is not false.
bool LogicalHoldsNothing(std::string_view t) { return t.empty() || t.front() == '?'; }
// t must not be empty, so every caller checks LogicalHoldsNothing first. Only 'T' or 't' reads as
// true; any other first character reads as false.
bool LogicalIsTrue(std::string_view t) { return t.front() == 'T' || t.front() == 't'; }

// The '+' is stripped because from_chars does not accept one. Text that is not wholly an integer,
// or that overflows int64, yields 0 instead of an error: "+17" gives 17, "1.5" gives 0.
std::int64_t ParseInteger(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return (r.ec == std::errc() && r.ptr == t.data() + t.size()) ? v : 0;
}

// The general parser runs only when ParsePlainDecimal declines. Overflow, partial matches and
// non-finite results such as "inf" yield 0.
double ParseFloat(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0;
  if (ParsePlainDecimal(t, v)) return v;  // what number fields hold, without the full parser
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return (r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(v)) ? v : 0.0;
}

// A part that runs past the text or is not all digits reads as 1, so a damaged date still gives
// numbers to EncodeDate. With "2024", the month at pos 4 reads as 1.
int ParsePart(std::string_view s, std::size_t pos, std::size_t len) {
  if (pos + len > s.size()) return 1;
  int v = 0;
  auto r = std::from_chars(s.data() + pos, s.data() + pos + len, v);
  return (r.ec == std::errc() && r.ptr == s.data() + pos + len) ? v : 1;
}

// Days since 1899-12-30 for a day ordinal (0001-01-01 = 1) and a time of day; before 1899
// the time counts away from zero, as the date-time value does.
TDateTime FromOrdinal(std::int64_t ordinal, double ms) {
  // The ordinal kDaysTo1899 gives 0. The ordinal one before it, with 6 hours of time, gives -1 -
  // 0.25 = -1.25, so the time moves away from zero as the comment above says.
  const double days = static_cast<double>(ordinal - kDaysTo1899);
  const double frac = ms / kMsPerDay;
  return days >= 0 ? days + frac : days - frac;
}

void ToOrdinal(TDateTime dt, std::int64_t& ordinal, std::int64_t& ms) {
  // This is the inverse of FromOrdinal. trunc keeps the day of a negative value, and fabs makes
  // the fraction the time of day on both sides of zero. For -1.25, days is -1, ms is 21600000 and
  // ordinal is kDaysTo1899 - 1.
  double days = std::trunc(dt);
  ms = std::llround(std::fabs(dt - days) * kMsPerDay);
  // Rounding can reach a whole day, for example a fraction of 0.9999999999. That carries into the
  // next day, so ms always stays below 86400000.
  if (ms >= 86400000) {
    ms -= 86400000;
    days += 1;
  }
  ordinal = static_cast<std::int64_t>(days) + kDaysTo1899;
}

// These are the types whose empty state is all zero bytes instead of spaces, used both when
// writing null and when building the default record. 'B' and 'T' count only in FoxPro tables.
bool IsBinaryZeroed(const TDbfFieldDef& d) {
  const char l = d.NativeFieldType();
  const bool fox = d.Version() == TXBaseVersion::xFoxPro;
  return l == '+' || l == '@' || l == 'I' || l == 'O' || l == 'Y' || l == '0' ||
         d.IsBinaryBlobRef() || (fox && (l == 'B' || l == 'T'));
}

}  // namespace

// A translator, when set, takes precedence over the code-page reader. Its last argument, false
// here, selects reading, while EncodeText passes true.
std::string TDbfFile::DecodeText(std::string_view bytes) const {
  std::string s;
  if (translator_) translator_(bytes, s, false);
  else reader_->AppendToUtf8(s, bytes);
  return s;
}

// The translator comes first and the code-page converter second. With neither, this throws before
// out is touched; otherwise out ends up holding only this value's bytes.
void TDbfFile::EncodeText(int field, std::string_view utf8, std::string& out) const {
  if (translator_) {
    out.clear();
    translator_(utf8, out, true);
    return;
  }
  if (!converter_)
    throw EDbfError(DbfFormat("The table's code page %d cannot be converted here; text cannot be written.",
                              use_code_page_), FileName(), Def(field).FieldName());
  out.clear();
  converter_->AppendFromUtf8(out, utf8);
}

namespace {

// The plain decimal `t` ("-12.345", "7", ".5", "+3.") rounded half away from zero to
// `decimals` places, in fixed notation; false when it is no plain decimal. A zero keeps no
// sign, as the float path writes it.
bool RoundDecimalText(std::string_view t, int decimals, std::string& out) {
  // Example: "-12.345" with 2 decimals. The digits become "1234", and the next fraction digit '5'
  // rounds them up to "1235", which is written as "-12.35".
  t = TrimSpaces(t);
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  const std::size_t point = t.find('.');
  const std::string_view whole = t.substr(0, point);
  const std::string_view frac = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
  const auto all_digits = [](std::string_view s) {
    return s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // Refuses ".", a lone sign, exponents such as "1e5" and inner spaces. These fall back to the
  // double path in SetFieldData.
  if (whole.size() + frac.size() == 0 || !all_digits(whole) || !all_digits(frac)) return false;
  const std::size_t keep = static_cast<std::size_t>(decimals);
  std::string digits(whole);
  digits.append(frac.substr(0, std::min(frac.size(), keep)));
  digits.append(keep - std::min(frac.size(), keep), '0');
  // Only the first dropped digit is examined; the digits are exact, so this rounds half away from
  // zero. The carry runs through nines: "9.99" at 1 place gives "99", then "00" with a '1' in
  // front, so "10.0".
  if (frac.size() > keep && frac[keep] >= '5') {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) digits.insert(digits.begin(), '1');
    else ++digits[i - 1];
  }
  // Guarantees at least one whole digit. ".04" at 1 place has digits "0", padded here to "00",
  // giving "0.0".
  if (digits.size() <= keep) digits.insert(0, keep + 1 - digits.size(), '0');
  // Leading zeros of the whole part are dropped, but one is always kept: "007.5" gives "7.5".
  std::size_t lead = 0;
  while (lead + 1 < digits.size() - keep && digits[lead] == '0') ++lead;
  out.clear();
  // "-0.004" at 2 places rounds to all zeros and is written "0.00", without a sign.
  if (negative && digits.find_first_not_of('0') != std::string::npos) out.push_back('-');
  out.append(digits, lead, digits.size() - keep - lead);
  if (keep > 0) {
    out.push_back('.');
    out.append(digits, digits.size() - keep, keep);
  }
  return true;
}

// The exact decimal text of an integer, currency or decimal value; false for other kinds.
bool ExactDecimalText(const TVariant& v, std::string& out) {
  // A Decimal's text is handed over unchecked; RoundDecimalText later decides whether it is
  // usable.
  switch (v.kind()) {
    case TVariant::Kind::Integer: out = std::to_string(v.integer()); return true;
    case TVariant::Kind::Decimal: out = v.str(); return true;
    case TVariant::Kind::Currency: {
      const std::int64_t units = v.currency();
      // Currency counts ten-thousandths. The magnitude is negated in unsigned arithmetic so that
      // INT64_MIN does not overflow. Example: -12345 gives "-1.2345".
      const std::uint64_t magnitude = units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
      char frac[8];
      std::snprintf(frac, sizeof frac, "%04u", static_cast<unsigned>(magnitude % 10000));
      out = (units < 0 ? "-" : "") + std::to_string(magnitude / 10000) + "." + frac;
      return true;
    }
    default: return false;
  }
}

}  // namespace

// Always throws, so in the encoders nothing after a call to Refuse is reached.
void TDbfFile::Refuse(int field, const std::string& why) const {
  throw EDbfError(DbfFormat("Invalid value for field \"%s\".", Def(field).FieldName().c_str()),
                  FileName(), why);
}

// Fields without a null position, and tables without a null-flags field, are never null.
bool TDbfFile::IsNull(int field, const char* rec) const {
  const TDbfFieldDef& d = Def(field);
  if (d.NullPosition() < 0 || null_field_ < 0) return false;
  const int pos = d.NullPosition();
  // Bits are counted from the lowest bit of each byte: position 10 reads byte 1, bit 2.
  const auto byte = static_cast<unsigned char>(rec[Def(null_field_).Offset() + pos / 8]);
  return (byte >> (pos % 8)) & 1;
}

// A binary reference is a 4-byte little-endian number; otherwise the field holds digits. Blank or
// unparsable digits give 0, which every caller treats as no memo.
std::uint64_t TDbfFile::GetMemoBlock(int field, const char* rec) const {
  const TDbfFieldDef& d = Def(field);
  const char* p = rec + d.Offset();
  if (d.IsBinaryBlobRef()) return Le32(reinterpret_cast<const unsigned char*>(p));
  const std::string_view t = NumberText(p, d.Size());
  std::uint64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return (r.ec == std::errc() && r.ptr == t.data() + t.size()) ? v : 0;
}

// The text form is right-aligned and left-padded with '0': block 37 in 10 bytes gives
// "0000000037". The binary form keeps only the low 32 bits of block.
void TDbfFile::SetMemoBlock(int field, char* rec, std::uint64_t block) {
  const TDbfFieldDef& d = Def(field);
  char* p = rec + d.Offset();
  if (d.IsBinaryBlobRef()) {
    PutLe32(reinterpret_cast<unsigned char*>(p), static_cast<std::uint32_t>(block));
    return;
  }
  char digits[24];
  const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, block).ptr - digits);
  // Refuse throws before the memset, so the field keeps its old bytes when the number is too long.
  if (n > d.Size()) Refuse(field, "block number " + std::to_string(block) + " does not fit");
  std::memset(p, '0', static_cast<std::size_t>(d.Size() - n));
  std::memcpy(p + (d.Size() - n), digits, static_cast<std::size_t>(n));
}

// Returns false with out cleared when there is no value: null flag, blank text, asterisks, zero
// binary null, block 0 or empty memo. Otherwise it returns true with out set. Undecodable dates
// become 0, while non-finite or out-of-range binary numbers and times throw.
bool TDbfFile::GetFieldData(int field, const char* rec, TVariant& out) {
  const TDbfFieldDef& d = Def(field);
  out.Clear();
  if (IsNull(field, rec)) return false;
  const char* p = rec + d.Offset();
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const int len = d.Size();
  const bool fox = version_ == TXBaseVersion::xFoxPro;
  auto out_of_range = [&](const char* what) {
    throw EDbfError(DbfFormat("Invalid value in field \"%s\".", d.FieldName().c_str()), FileName(), what);
  };
  switch (d.NativeFieldType()) {
    case 'C':
    case static_cast<char>(0x91): {
      const std::string_view t = CharText(p, len);
      if (t.empty()) return false;
      out.SetString({});  // keeps the value's buffer, so a reused value does not allocate
      if (translator_) translator_(t, out.mutable_str(), false);
      else reader_->AppendToUtf8(out.mutable_str(), t);
      return true;
    }
    case 'N':
    case 'F': {
      const std::string_view t = NumberText(p, len);
      if (NumberHoldsNothing(t)) return false;
      if (HoldsInteger(d))
        out.SetInteger(ParseInteger(t));
      else
        out.SetFloat(ParseFloat(t));
      return true;
    }
    case 'D': {
      const std::string_view t = TrimSpaces(std::string_view(p, static_cast<std::size_t>(len)));
      if (DateHoldsNothing(t)) return false;
      TDateTime dt = 0;
      // A date EncodeDate rejects, such as "20240231", is read as 0 instead of throwing.
      if (!EncodeDate(ParsePart(t, 0, 4), ParsePart(t, 4, 2), ParsePart(t, 6, 2), dt)) dt = 0;
      out.SetDateTime(dt);
      return true;
    }
    case 'L': {
      const std::string_view t = TrimSpaces(std::string_view(p, static_cast<std::size_t>(len)));
      if (LogicalHoldsNothing(t)) return false;
      out.SetBoolean(LogicalIsTrue(t));
      return true;
    }
    case 'M':
    case 'G':
    case 'B':
      // In FoxPro, 'B' is an 8-byte little-endian double held in the record itself, not a memo
      // reference.
      if (d.NativeFieldType() == 'B' && fox) {
        const double v = std::bit_cast<double>(Le64(u));
        if (!std::isfinite(v)) out_of_range("not a finite number");
        out.SetFloat(v);
        return true;
      } else {
        const std::uint64_t block = GetMemoBlock(field, rec);
        // Both a block of 0 and an empty memo mean no value.
        if (block == 0) return false;
        std::string raw;
        memo_->ReadMemo(block, raw);
        if (raw.empty()) return false;
        if (d.NativeFieldType() == 'M')
          out.SetString(DecodeText(raw));
        else
          out.SetBytes(raw);
        return true;
      }
    case 'I':
      if (fox) {
        // FoxPro integers are plain little-endian two's complement, so zero bytes read as 0, not
        // as null.
        out.SetInteger(static_cast<std::int32_t>(Le32(u)));
        return true;
      }
      [[fallthrough]];
    case '+': {
      const std::uint32_t raw = Be32(u);
      if (raw == 0) return false;
      // Stored big-endian with the sign bit flipped, so that the bytes sort in numeric order. A
      // stored 0x80000005 reads as 5 and 0x7FFFFFFF as -1. All-zero bytes, which would be
      // INT32_MIN, are read as null instead.
      out.SetInteger(static_cast<std::int32_t>(raw ^ 0x80000000u));
      return true;
    }
    case 'O': {
      std::uint64_t bits = Be64(u);
      if (bits == 0) return false;
      // Encoded positives have the sign bit set and encoded negatives have every bit inverted, so
      // the bytes sort in numeric order; this undoes either case. For 1.0 the stored bits are
      // 0xBFF0000000000000, which reads back as 0x3FF0000000000000.
      bits = (bits & 0x8000000000000000ull) ? (bits ^ 0x8000000000000000ull) : ~bits;
      const double v = std::bit_cast<double>(bits);
      if (!std::isfinite(v)) out_of_range("not a finite number");
      out.SetFloat(v);
      return true;
    }
    case '@': {
      if (AllZero(u, 8)) return false;
      const double v = std::bit_cast<double>(Be64(u));
      if (!std::isfinite(v)) out_of_range("not a finite time stamp");
      if (date_time_handling_ == TDateTimeHandling::dtDateTime) {
        // Here the double already holds days as a date-time value; the check keeps its day ordinal
        // within 1 to kMaxOrdinal.
        if (std::trunc(v) < -kDaysTo1899 + 1 || v > kMaxOrdinal - kDaysTo1899 + 1) out_of_range("date out of range");
        out.SetDateTime(v);
        return true;
      }
      // Here the double counts milliseconds from ordinal 0. Less than one day would be ordinal 0,
      // so it is refused. A value of kDaysTo1899 * kMsPerDay + 43200000 gives ordinal kDaysTo1899
      // and half a day, which is 0.5.
      if (v < kMsPerDay || v >= (kMaxOrdinal + 1) * kMsPerDay) out_of_range("date out of range");
      const double ordinal = std::floor(v / kMsPerDay);
      out.SetDateTime(FromOrdinal(static_cast<std::int64_t>(ordinal), v - ordinal * kMsPerDay));
      return true;
    }
    case 'T': {
      const std::uint32_t julian = Le32(u);
      const std::uint32_t ms = Le32(u + 4);
      // The field holds a Julian day number followed by milliseconds of the day, both
      // little-endian; eight zero bytes mean null.
      if (julian == 0 && ms == 0) return false;
      const std::int64_t ordinal = static_cast<std::int64_t>(julian) - kJulianOfOrdinal0;
      if (ordinal < 1 || ordinal > kMaxOrdinal || ms >= 86400000u) out_of_range("date out of range");
      out.SetDateTime(FromOrdinal(ordinal, ms));
      return true;
    }
    case 'Y':
      // Ten-thousandths as a little-endian int64. Zero bytes read as 0, never as null.
      out.SetCurrency(static_cast<std::int64_t>(Le64(u)));
      return true;
    case '0':
      // Raw bytes are returned for the full field size, zero bytes included.
      out.SetBytes(std::string_view(p, static_cast<std::size_t>(len)));
      return true;
    default:
      return false;
  }
}

// This writes the cell's text straight from the record for character, number, date and logical
// fields. Returning true means out is complete, possibly with nothing appended for no value.
// Returning false means this path did not handle the cell, and out has not been extended.
bool TDbfFile::AppendFieldText(int field, const char* rec, const TValueTextFormat& format,
                               std::string& out) const {
  // Checked here once, and read without Def's second check: this runs for every cell.
  if (field < 0 || field >= defs_.Count()) return false;
  // begin()[field] indexes the definitions without the second check that Def makes.
  const TDbfFieldDef& d = defs_.begin()[field];
  const char l = d.NativeFieldType();
  switch (l) {
    case 'C': case static_cast<char>(0x91): case 'N': case 'F': case 'D': case 'L': break;
    default: return false;
  }
  // A null value appends nothing, as GetFieldData's null does through the format.
  if (!format.WritesTextAsIs()) return false;
  if (d.NullPosition() >= 0 && IsNull(field, rec)) return true;
  const char* p = rec + d.Offset();
  const int len = d.Size();
  switch (l) {
    case 'N':
    case 'F': {
      const std::string_view t = NumberText(p, len);
      // Blank or asterisk numbers append nothing and count as handled. Otherwise the format's
      // acceptance of the stored text decides the result.
      return NumberHoldsNothing(t) || format.AppendStoredNumber(out, t, HoldsInteger(d));
    }
    case 'D': {
      const std::string_view t = TrimSpaces(std::string_view(p, static_cast<std::size_t>(len)));
      if (DateHoldsNothing(t)) return true;
      // "YYYYMMDD"; anything else is read the general way.
      if (t.size() < 8) return false;
      int part[3] = {0, 0, 0};
      // "20240315" gives 2024, 3 and 15. No range check is made here; that is left to AppendDate.
      for (int i = 0; i < 8; ++i) {
        const char c = t[static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return false;
        int& x = part[i < 4 ? 0 : i < 6 ? 1 : 2];
        x = x * 10 + (c - '0');
      }
      return format.AppendDate(out, part[0], part[1], part[2]);
    }
    case 'L': {
      const std::string_view t = TrimSpaces(std::string_view(p, static_cast<std::size_t>(len)));
      if (LogicalHoldsNothing(t)) return true;
      // The logical goes through the general Append with a boolean, so its wording matches what
      // GetFieldData's value produces.
      TVariant v;
      v.SetBoolean(LogicalIsTrue(t));
      format.Append(out, v);
      return true;
    }
    default: {
      // A translator's output is left to GetFieldData, which hands it an empty string.
      if (translator_) return false;
      // The reader appends the converted text directly to out, with no intermediate value. Blank
      // text appends nothing.
      reader_->AppendToUtf8(out, CharText(p, len));
      return true;
    }
  }
}

// The null bit is set or cleared first. A null value then blanks the field: memo references get
// block 0, with text references filled with spaces; binary types get zeros; everything else gets
// spaces. Other values are converted by native type, and a value that cannot be converted, or is
// out of range, throws through Refuse.
void TDbfFile::SetFieldData(int field, char* rec, const TVariant& v) {
  const TDbfFieldDef& d = Def(field);
  char* p = rec + d.Offset();
  auto* u = reinterpret_cast<unsigned char*>(p);
  const int len = d.Size();
  const auto ulen = static_cast<std::size_t>(len);
  const bool fox = version_ == TXBaseVersion::xFoxPro;
  const char l = d.NativeFieldType();

  if (d.NullPosition() >= 0 && null_field_ >= 0) {
    const int pos = d.NullPosition();
    auto& byte = reinterpret_cast<unsigned char&>(rec[Def(null_field_).Offset() + pos / 8]);
    if (v.IsNull())
      byte = static_cast<unsigned char>(byte | (1u << (pos % 8)));
    else
      byte = static_cast<unsigned char>(byte & ~(1u << (pos % 8)));
  }
  if (v.IsNull()) {
    if (d.IsBlob()) {
      SetMemoBlock(field, rec, 0);
      if (!d.IsBinaryBlobRef()) std::memset(p, ' ', ulen);
    } else {
      std::memset(p, IsBinaryZeroed(d) ? 0 : ' ', ulen);
    }
    return;
  }

  // Strings and decimals must be wholly a number once surrounding spaces are trimmed. Kinds not
  // listed are refused.
  auto as_double = [&]() -> double {
    switch (v.kind()) {
      case TVariant::Kind::Integer: return static_cast<double>(v.integer());
      case TVariant::Kind::Float: return v.real();
      case TVariant::Kind::Currency: return static_cast<double>(v.currency()) / 10000.0;
      case TVariant::Kind::Boolean: return v.boolean() ? 1 : 0;
      case TVariant::Kind::Decimal:
      case TVariant::Kind::String: {
        const std::string_view t = TrimSpaces(v.str());
        double x = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), x);
        if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
          Refuse(field, "\"" + v.str() + "\" is not a number");
        return x;
      }
      default: Refuse(field, "not a number");
    }
  };
  // Integers and booleans are taken exactly. Other values are rounded half away from zero by
  // llround, so 2.5 gives 3, after checking they lie within about ±9.2e18 so llround cannot
  // overflow. The result must then lie within lo and hi.
  auto as_int = [&](std::int64_t lo, std::int64_t hi) -> std::int64_t {
    std::int64_t x;
    if (v.kind() == TVariant::Kind::Integer || v.kind() == TVariant::Kind::Boolean) {
      x = v.kind() == TVariant::Kind::Boolean ? v.boolean() : v.integer();
    } else {
      const double dv = as_double();
      if (!std::isfinite(dv) || dv < -9.2e18 || dv > 9.2e18) Refuse(field, "out of range");
      x = std::llround(dv);
    }
    if (x < lo || x > hi) Refuse(field, std::to_string(x) + " is out of range");
    return x;
  };
  // Only a date-time value is accepted; strings are not parsed as dates.
  auto as_datetime = [&]() -> TDateTime {
    if (v.kind() != TVariant::Kind::DateTime) Refuse(field, "not a date");
    const double dt = v.datetime();
    // Before 1899-12-30 the day is the whole part and the time of day the fraction below it
    // (-1.25 is 1899-12-29 06:00): the day decides whether the value is in range.
    if (!std::isfinite(dt) || std::trunc(dt) < 1 - kDaysTo1899 || dt >= kMaxOrdinal - kDaysTo1899 + 1)
      Refuse(field, "date out of range");
    return dt;
  };

  switch (l) {
    case 'C':
    case static_cast<char>(0x91): {
      std::string text;
      switch (v.kind()) {
        case TVariant::Kind::String:
        case TVariant::Kind::Decimal:
        case TVariant::Kind::Bytes: text = v.str(); break;
        // Any other kind is turned into text by AppendValueText with the default format settings.
        default: AppendValueText(text, TFieldType::ftUnknown, v, TFormatSettings::Default(), false); break;
      }
      std::string bytes;
      EncodeText(field, text, bytes);
      if (bytes.size() > ulen) {
        // Cut on a character boundary of the table's code page.
        const codepage::CodePage* cp = converter_;
        if (translator_ || cp->IsSingleByte()) {
          bytes.resize(ulen);
        } else {
          // Each UTF-8 character is encoded on its own, and the loop stops before the first one
          // that would overflow, so a multibyte character is never split.
          std::string cut;
          std::size_t i = 0;
          while (i < text.size()) {
            const std::size_t start = i;
            codepage::DecodeUtf8(text, i);
            std::string one;
            cp->AppendFromUtf8(one, std::string_view(text).substr(start, i - start));
            if (cut.size() + one.size() > ulen) break;
            cut += one;
          }
          bytes = std::move(cut);
        }
      }
      // Pads to the full width with spaces; by now bytes.size() is at most ulen.
      std::memset(p, ' ', ulen);
      std::memcpy(p, bytes.data(), bytes.size());
      return;
    }
    case 'N':
    case 'F': {
      // to_chars writes what printf's "%lld" and "%.*f" write, without their parsing of a
      // format and their locale.
      char buf[400];
      int n;
      std::string exact, rounded;
      // Integer, Decimal and Currency values take the exact path. Currency 123456, which is
      // 12.3456, in N(10,2) becomes "12.35". A Decimal that is no plain decimal falls through to
      // as_double, which refuses it.
      if (ExactDecimalText(v, exact) && RoundDecimalText(exact, d.Precision(), rounded) && rounded.size() < sizeof buf) {
        // Exact values keep their digits: through a double, N(20,4) would get
        // 12345678901234.5684 for 12345678901234.5678.
        n = static_cast<int>(rounded.size());
        std::memcpy(buf, rounded.c_str(), rounded.size() + 1);
      } else if (d.Precision() == 0) {
        const std::int64_t x = as_int(std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max());
        // One byte is held back for the terminator.
        n = static_cast<int>(std::to_chars(buf, buf + sizeof buf - 1, x).ptr - buf);
        buf[n] = '\0';
      } else {
        const double x = as_double();
        if (!std::isfinite(x)) Refuse(field, "not a finite number");
        // Fixed notation with Precision decimals, rounded from the double's exact binary value.
        const auto r = std::to_chars(buf, buf + sizeof buf - 1, x, std::chars_format::fixed, d.Precision());
        if (r.ec != std::errc()) {
          // Too many digits even for this buffer: the value in its short form.
          const auto s = std::to_chars(buf, buf + sizeof buf - 1, x);
          *s.ptr = '\0';
          Refuse(field, DbfFormat("%s does not fit in %c(%d,%d)", buf, l, len, d.Precision()));
        }
        n = static_cast<int>(r.ptr - buf);
        buf[n] = '\0';
        // Drops the sign of a value that rounds to zero: -0.001 at 2 places gives "-0.00", written
        // "0.00", the same as RoundDecimalText.
        if (buf[0] == '-' && std::strspn(buf + 1, "0.") == static_cast<std::size_t>(n - 1)) {
          std::memmove(buf, buf + 1, static_cast<std::size_t>(n));
          --n;
        }
      }
      // Text that is too wide is refused, never truncated. Text that fits is right-aligned:
      // "12.35" in 8 bytes becomes "   12.35".
      if (n > len) {
        if (n > 40 && (v.kind() == TVariant::Kind::Float)) {
          // Hundreds of digits say less than the value's short form.
          const auto s = std::to_chars(buf, buf + sizeof buf - 1, v.real());
          *s.ptr = '\0';
        }
        Refuse(field, DbfFormat("%s does not fit in %c(%d,%d)", buf, l, len, d.Precision()));
      }
      std::memset(p, ' ', ulen);
      std::memcpy(p + (len - n), buf, static_cast<std::size_t>(n));
      return;
    }
    case 'D': {
      int y, m, dd;
      DecodeDate(as_datetime(), y, m, dd);
      // The range check above keeps the year within four digits.
      char buf[8];
      PutDigits(buf, y, 4);
      PutDigits(buf + 4, m, 2);
      PutDigits(buf + 6, dd, 2);
      std::memset(p, ' ', ulen);
      // At most 8 bytes are copied, so a date field shorter than 8 keeps only its leading digits.
      std::memcpy(p, buf, std::min<std::size_t>(8, ulen));
      return;
    }
    case 'L': {
      bool b;
      if (v.kind() == TVariant::Kind::Boolean) b = v.boolean();
      else if (v.kind() == TVariant::Kind::Integer) b = v.integer() != 0;
      else Refuse(field, "not a logical value");
      std::memset(p, ' ', ulen);
      // A nonzero integer counts as true. The field gets one 'T' or 'F' followed by spaces.
      p[0] = b ? 'T' : 'F';
      return;
    }
    case 'M':
    case 'G':
    case 'B':
      if (l == 'B' && fox) {
        const double x = as_double();
        if (!std::isfinite(x)) Refuse(field, "not a finite number");
        PutLe64(u, std::bit_cast<std::uint64_t>(x));
        return;
      } else {
        std::string bytes;
        if (v.kind() != TVariant::Kind::String && v.kind() != TVariant::Kind::Bytes &&
            v.kind() != TVariant::Kind::Decimal)
          Refuse(field, "not text or bytes");
        // Only 'M' goes through the table's code page; 'G' and non-FoxPro 'B' keep the given
        // bytes. Values of the wrong kind are refused before the memo file is checked.
        if (l == 'M') EncodeText(field, v.str(), bytes);
        else bytes = v.str();
        if (!memo_) throw EDbfError("The table has no memo file.", FileName());
        // The field's current block is passed along with the bytes, and the block number that
        // WriteMemo returns is stored in the field.
        SetMemoBlock(field, rec, memo_->WriteMemo(GetMemoBlock(field, rec), bytes));
        return;
      }
    case 'I':
      if (fox) {
        // The full int32 range is allowed, stored little-endian as two's complement.
        PutLe32(u, static_cast<std::uint32_t>(static_cast<std::int32_t>(
                       as_int(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()))));
        return;
      }
      [[fallthrough]];
    case '+': {
      // Four zero bytes mean null, so the smallest 32-bit number has no encoding.
      const auto x = static_cast<std::int32_t>(
          as_int(std::numeric_limits<std::int32_t>::min() + 1LL, std::numeric_limits<std::int32_t>::max()));
      // 5 is stored as 0x80000005 and -1 as 0x7FFFFFFF, the inverse of the read side.
      PutBe32(u, static_cast<std::uint32_t>(x) ^ 0x80000000u);
      return;
    }
    case 'O': {
      const double x = as_double();
      if (!std::isfinite(x)) Refuse(field, "not a finite number");
      std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
      // The inverse of the read side: a negative value is inverted whole, and a positive one gets
      // its sign bit set.
      bits = (bits & 0x8000000000000000ull) ? ~bits : (bits ^ 0x8000000000000000ull);
      PutBe64(u, bits);
      return;
    }
    case '@': {
      const TDateTime dt = as_datetime();
      double stored = dt;
      // A BDE time stamp stores ordinal * kMsPerDay + ms, so 0.5 becomes kDaysTo1899 * kMsPerDay +
      // 43200000. Otherwise the date-time double itself is stored.
      if (date_time_handling_ == TDateTimeHandling::dtBDETimeStamp) {
        std::int64_t ordinal, ms;
        ToOrdinal(dt, ordinal, ms);
        stored = static_cast<double>(ordinal) * kMsPerDay + static_cast<double>(ms);
      }
      PutBe64(u, std::bit_cast<std::uint64_t>(stored));
      return;
    }
    case 'T': {
      std::int64_t ordinal, ms;
      ToOrdinal(as_datetime(), ordinal, ms);
      // The Julian day is the ordinal plus kJulianOfOrdinal0, followed by the milliseconds of the
      // day.
      PutLe32(u, static_cast<std::uint32_t>(ordinal + kJulianOfOrdinal0));
      PutLe32(u + 4, static_cast<std::uint32_t>(ms));
      return;
    }
    case 'Y': {
      std::int64_t units;
      if (v.kind() == TVariant::Kind::Currency) {
        units = v.currency();
      } else if (v.kind() == TVariant::Kind::Integer) {
        // Guards the multiplication by 10000 against int64 overflow.
        if (v.integer() > INT64_MAX / 10000 || v.integer() < INT64_MIN / 10000) Refuse(field, "out of range");
        units = v.integer() * 10000;
      } else {
        // To the nearest 1/10000: 1.15 is 11499.99... in binary and must stay 1.15.
        const double x = as_double() * 10000.0;
        if (!std::isfinite(x) || std::fabs(x) > 9.2e18) Refuse(field, "out of range");
        units = std::llround(x);
      }
      // Negative amounts are stored as their two's complement bytes.
      PutLe64(u, static_cast<std::uint64_t>(units));
      return;
    }
    case '0': {
      // The field is zero-filled first, so shorter data leaves zero bytes behind it; longer data
      // is cut at the field size.
      std::memset(p, 0, ulen);
      std::memcpy(p, v.str().data(), std::min(ulen, v.str().size()));
      return;
    }
    default:
      Refuse(field, "unsupported field type");
  }
}

// The template is built once and kept in default_record_. It starts as spaces, then binary types
// get zeros and the null-flags field gets 0xFF, so every nullable field starts null. Declared
// defaults are then copied, up to the field size, and their null bits cleared. Each call copies
// the template into buf.
void TDbfFile::InitRecord(char* buf) {
  const auto rs = static_cast<std::size_t>(RecordSize());
  // The template is rebuilt only when its size no longer matches RecordSize().
  if (default_record_.size() != rs) {
    default_record_.assign(rs, ' ');
    for (const TDbfFieldDef& d : defs_) {
      if (IsBinaryZeroed(d))
        std::memset(default_record_.data() + d.Offset(), 0, static_cast<std::size_t>(d.Size()));
    }
    if (null_field_ >= 0) {
      const TDbfFieldDef& nf = defs_[null_field_];
      // Setting every null bit makes nullable fields without a declared default read as null in a
      // new record.
      std::memset(default_record_.data() + nf.Offset(), 0xFF, static_cast<std::size_t>(nf.Size()));
    }
    for (int i = 0; i < defs_.Count(); ++i) {
      const TDbfFieldDef& d = defs_[i];
      if (!d.DefaultValue) continue;
      std::memcpy(default_record_.data() + d.Offset(), d.DefaultValue->data(),
                  std::min(d.DefaultValue->size(), static_cast<std::size_t>(d.Size())));
      if (d.NullPosition() >= 0 && null_field_ >= 0) {
        auto& byte = reinterpret_cast<unsigned char&>(
            default_record_[static_cast<std::size_t>(defs_[null_field_].Offset() + d.NullPosition() / 8)]);
        byte = static_cast<unsigned char>(byte & ~(1u << (d.NullPosition() % 8)));
      }
    }
  }
  std::memcpy(buf, default_record_.data(), rs);
}
