#include "FieldVariables.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "CodePage.h"
#include "DbfError.h"
#include "DbfFile.h"
#include "DbfParser.h"
#include "ExprText.h"
#include "ValueText.h"

using ET = TExpressionType;

TFieldVariable::TFieldVariable(TDbfFile& file, int field, TExpressionType type)
    : file_(file),
      field_(field),
      type_(type),
      offset_(static_cast<std::size_t>(file.FieldDefs()[field].Offset())),
      size_(static_cast<std::size_t>(file.FieldDefs()[field].Size())) {}

bool TFieldVariable::Read(const char* record) { return file_.GetFieldData(field_, record, value_); }

namespace {

inline std::int64_t Wrap32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// ---- through the general decoding -------------------------------------------------------

class RawStringVariable final : public TFieldVariable {
 public:
  bool MayFail() const override { return false; }
  RawStringVariable(TDbfFile& file, int field) : TFieldVariable(file, field, ET::etString) {}
  // The bytes as stored, bounded by the field length: a zero byte inside is data, not an end.
  void Load(const char* record, TExprValue& v) override { v.s = std::string_view(record + offset_, size_); }
};

class ConvertedStringVariable : public TFieldVariable {
 public:
  ConvertedStringVariable(TDbfFile& file, int field) : TFieldVariable(file, field, ET::etString) {}
  void Load(const char* record, TExprValue& v) override {
    if (Read(record) && value_.kind() == TVariant::Kind::String) {
      std::string_view t = value_.str();
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      v.SetString(t);
    } else {
      v.SetString({});
    }
  }
};

class NumberVariable : public TFieldVariable {
 public:
  using TFieldVariable::TFieldVariable;
  void Load(const char* record, TExprValue& v) override {
    const bool has = Read(record);
    switch (type_) {
      case ET::etInteger:
        v.i = has ? Wrap32(value_.integer()) : 0;
        break;
      case ET::etLargeInt:
        v.i = has ? value_.integer() : 0;
        break;
      case ET::etFloat:
        v.f = !has ? 0.0
                   : value_.kind() == TVariant::Kind::Float ? value_.real()
                                                            : static_cast<double>(value_.integer());
        break;
      case ET::etBoolean:
        v.i = has && value_.boolean();
        break;
      case ET::etDateTime:
        // A blank date stays apart from the zero date, so DTOS can give blanks for it.
        v.f = has ? value_.datetime() : std::numeric_limits<double>::quiet_NaN();
        break;
      case ET::etString:
        break;
    }
  }
};

// ---- straight from the record bytes -------------------------------------------------------

enum class Digits { kValue, kBlank, kOther };

// Skips the spaces numbers are right-aligned with, looking at eight bytes at a time while
// the field has as many left.
inline const char* SkipSpaces(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    w ^= 0x2020202020202020ull;  // spaces become zero bytes, counted from the first byte on
    if (w != 0)
      return p + (std::endian::native == std::endian::little ? std::countr_zero(w) : std::countl_zero(w)) / 8;
    p += 8;
  }
  while (p < end && *p == ' ') ++p;
  return p;
}

// What may follow the digits: spaces, then the field's end or a zero byte.
inline bool EndsWell(const char* p, const char* end) {
  while (p < end && *p == ' ') ++p;
  return p == end || *p == '\0';
}

// The value of the `count` (1 to 8) bytes before `end` when they are all digits, read as one
// word: the eight bytes before `end` must lie in the record. Numbers are right-aligned, so
// their digits usually end where the field ends.
inline bool DigitsBefore(const char* end, std::ptrdiff_t count, std::uint64_t& v) {
  if constexpr (std::endian::native != std::endian::little) return false;
  constexpr std::uint64_t kZeros = 0x3030303030303030ull, kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;
  std::uint64_t w;
  std::memcpy(&w, end - 8, 8);
  const std::uint64_t keep = ~0ull << (8 * (8 - count));  // the last bytes are the high ones
  w = (w & keep) | (kZeros & ~keep);                       // leading zeros for the rest
  if ((w & kHighNibbles) != kZeros || ((w + 0x0606060606060606ull) & kHighNibbles) != kZeros)
    return false;
  // Pairs, then fours, then all eight digits combined by multiplication.
  w -= kZeros;
  w = w * 10 + (w >> 8);
  constexpr std::uint64_t kMask = 0x000000FF000000FFull;
  w = (((w & kMask) * 0x000F424000000064ull) + (((w >> 16) & kMask) * 0x0000271000000001ull)) >> 32;
  v = static_cast<std::uint32_t>(w);
  return true;
}

// A number field as "[spaces][sign]digits[spaces]" up to the field's end or a zero byte, with
// at most 18 digits so that no value can overflow. Anything else is kOther. `words` tells
// that the eight bytes before the field's end lie in the record.
Digits ScanInteger(const char* p, std::size_t n, bool words, std::int64_t& out) {
  const char* const end = p + n;
  p = SkipSpaces(p, end);
  if (p == end || *p == '\0') return Digits::kBlank;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  const char* const first = p;
  std::uint64_t v = 0;
  if (words && end - first >= 1 && end - first <= 8 && DigitsBefore(end, end - first, v)) {
    out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    return Digits::kValue;
  }
  for (unsigned d; p < end && (d = static_cast<unsigned char>(*p - '0')) < 10; ++p) v = v * 10 + d;
  if (p == first || p - first > 18 || !EndsWell(p, end)) return Digits::kOther;
  out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
  return Digits::kValue;
}

// As ScanInteger, with one optional decimal point and at most 15 digits: the digits then
// make an exact double, and one division by an exact power of ten rounds the way reading
// the text as a whole does. `decimals_at` is the field's count of decimals, which usually
// places the point; 0 when the eight bytes before that place do not all lie in the record.
Digits ScanDecimal(const char* p, std::size_t n, bool words, int decimals_at, double& out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  static constexpr std::uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  const char* const end = p + n;
  p = SkipSpaces(p, end);
  if (p == end || *p == '\0') return Digits::kBlank;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  const char* const first = p;
  std::uint64_t v = 0;
  if (words && decimals_at >= 1 && decimals_at <= 7) {
    const char* const point = end - decimals_at - 1;
    std::uint64_t whole = 0, part = 0;
    if (point - first >= 1 && point - first <= 8 && *point == '.' && DigitsBefore(point, point - first, whole) &&
        DigitsBefore(end, decimals_at, part)) {
      const double x = static_cast<double>(whole * kPow10Int[decimals_at] + part) / kPow10[decimals_at];
      out = negative ? -x : x;
      return Digits::kValue;
    }
  }
  for (unsigned d; p < end && (d = static_cast<unsigned char>(*p - '0')) < 10; ++p) v = v * 10 + d;
  std::ptrdiff_t digits = p - first, decimals = 0;
  if (p < end && *p == '.') {
    const char* const point = ++p;
    for (unsigned d; p < end && (d = static_cast<unsigned char>(*p - '0')) < 10; ++p) v = v * 10 + d;
    decimals = p - point;
    digits += decimals;
  }
  if (digits == 0 || digits > 15 || !EndsWell(p, end)) return Digits::kOther;
  const double x = static_cast<double>(v) / kPow10[decimals];
  out = negative ? -x : x;
  return Digits::kValue;
}

__extension__ typedef unsigned __int128 DigitKey;

// The digits of a number field as one unsigned integer whose order is that of the numbers,
// for fields that hold "[spaces]digits[.decimals]" with the point in its place: spaces and
// the point read as zeros, and the bytes taken first-most-significant. Up to 16 bytes are
// read at once, ending where the field ends; anything else (signs, exponents, stray
// bytes) has no key and is read the long way.
class DigitKeys {
 public:
  // Whether a field of `size` bytes with `decimals` ending at `end` in the record can be
  // keyed: the eight bytes before its end must lie in the record, and its digits must give
  // exact doubles.
  static bool Fit(std::size_t end, std::size_t size, int decimals) {
    const std::size_t digits = size - (decimals > 0 ? 1 : 0);
    return size >= 1 && size <= 16 && decimals >= 0 && decimals <= 7 &&
           static_cast<std::size_t>(decimals) + 1 <= size && digits <= 15 && end >= 8;
  }
  DigitKeys(std::size_t size, int decimals) : size_(size), decimals_(decimals) {
    hi_keep_ = size >= 8 ? ~0ull : ~0ull << (8 * (8 - size));
    lo_keep_ = size <= 8 ? 0 : (size >= 16 ? ~0ull : ~0ull << (8 * (16 - size)));
    point_shift_ = 8 * (7 - decimals);
  }
  [[gnu::always_inline]] bool Key(const char* end, DigitKey& key) const {
    std::uint64_t lo, hi;
    if (!Words(end, lo, hi)) return false;
    key = (static_cast<DigitKey>(__builtin_bswap64(lo)) << 64) | __builtin_bswap64(hi);
    return true;
  }
 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101ull;

  // The digits of the field's last 16 bytes (the earlier eight in `lo`, zeros when they are
  // blank), as they lie in memory.
  [[gnu::always_inline]] bool Words(const char* end, std::uint64_t& lo, std::uint64_t& hi) const {
    if constexpr (std::endian::native != std::endian::little) return false;
    std::uint64_t hi_spaces;
    std::memcpy(&hi, end - 8, 8);
    hi = (hi & hi_keep_) | (kOnes * ' ' & ~hi_keep_);
    if (decimals_ > 0) {
      if (((hi >> point_shift_) & 0xFF) != '.') return false;
      hi ^= static_cast<std::uint64_t>('.' ^ '0') << point_shift_;
    }
    if (!Word(hi, hi_spaces)) return false;
    if (size_ <= 8) {
      lo = kOnes * '0';
      return true;
    }
    std::uint64_t lo_spaces;
    std::memcpy(&lo, end - size_, 8);  // from the field's start, which the record surely holds
    lo <<= 8 * (16 - size_);
    lo = (lo & lo_keep_) | (kOnes * ' ' & ~lo_keep_);
    if (lo == kOnes * ' ') {  // the usual case: no more than eight digits
      lo = kOnes * '0';
      return true;
    }
    return Word(lo, lo_spaces) && (hi_spaces == 0 || lo_spaces == kOnes * 0x80);
  }
  // Spaces (only before the digits) become zeros; then every byte must be a digit. The
  // spaces come back as 0x80 per byte.
  [[gnu::always_inline]] static bool Word(std::uint64_t& w, std::uint64_t& spaces) {
    const std::uint64_t x = w ^ (kOnes * ' ');
    spaces = ~(((x & kOnes * 0x7F) + kOnes * 0x7F) | x) & (kOnes * 0x80);
    const std::uint64_t run = (spaces >> 7) * 0xFF;
    if ((run & (run + 1)) != 0) return false;
    w |= spaces >> 3;
    return (w & kOnes * 0xF0) == kOnes * 0x30 && ((w + kOnes * 6) & kOnes * 0xF0) == kOnes * 0x30;
  }

  std::size_t size_;
  int decimals_;
  std::uint64_t hi_keep_, lo_keep_;
  int point_shift_;
};

class FastIntegerVariable final : public NumberVariable {
 public:
  bool MayFail() const override { return false; }
  FastIntegerVariable(TDbfFile& file, int field, ET type) : NumberVariable(file, field, type) {
    words_ = offset_ + size_ >= 8;
  }
  void Load(const char* record, TExprValue& v) override { v.i = Value(record); }
  std::int64_t Value(const char* record) {
    std::int64_t x = 0;
    switch (ScanInteger(record + offset_, size_, words_, x)) {
      case Digits::kValue: return type_ == ET::etInteger ? Wrap32(x) : x;
      case Digits::kBlank: return 0;
      case Digits::kOther: break;
    }
    TExprValue general;
    general.type = type_;
    NumberVariable::Load(record, general);
    return general.i;
  }
  std::unique_ptr<TExprVariable> ComparedWithNumber(const TExprWord& op, const TExprValue& constant) override;
  std::unique_ptr<TExprVariable> AppliedWith(const TExprWord& function, std::span<const TExprValue* const> constants,
                                             const TCustomExpressionParser& parser) override;
  std::size_t End() const { return offset_ + size_; }
  int Decimals() const { return 0; }

 private:
  bool words_;
};

// STR of an integer field at the field's own width, the common way to put a number into a
// key or a joined text. A number written the usual way (right-aligned, a minus sign at most,
// no leading zeros) is that text already: the value is the field's bytes. Any other bytes
// are read and formatted.
class IntegerFieldStr final : public TExprVariable {
 public:
  IntegerFieldStr(FastIntegerVariable& field, bool xbase)
      : field_(field), xbase_(xbase), max_digits_(field.Type() == ET::etInteger ? 9 : 18) {}
  TExpressionType Type() const override { return ET::etString; }
  bool MayFail() const override { return false; }
  void Load(const char* record, TExprValue& v) override {
    const char* p = record + field_.Offset();
    const std::size_t n = field_.Size();
    if (WrittenPlainly(p, n)) {
      v.s = std::string_view(p, n);
      return;
    }
    StrOfInteger(field_.Value(record), static_cast<std::int64_t>(n), 0, xbase_, v);
  }

 private:
  // "[spaces][-]digits" to the end, the first digit a 0 only as the whole of a plain zero,
  // and no more digits than the value's type keeps unwrapped.
  bool WrittenPlainly(const char* p, std::size_t n) const {
    std::size_t k = 0;
    while (k < n && p[k] == ' ') ++k;
    const bool negative = k < n && p[k] == '-';
    if (negative) ++k;
    const std::size_t digits = n - k;
    if (digits == 0 || digits > max_digits_ || (p[k] == '0' && (digits > 1 || negative))) return false;
    for (; k < n; ++k)
      if (static_cast<unsigned char>(p[k] - '0') > 9) return false;
    return true;
  }

  FastIntegerVariable& field_;
  bool xbase_;
  std::size_t max_digits_;
};

std::unique_ptr<TExprVariable> FastIntegerVariable::AppliedWith(const TExprWord& function,
                                                                std::span<const TExprValue* const> constants,
                                                                const TCustomExpressionParser& parser) {
  if (function.name != "STR" || constants.size() > 2) return nullptr;
  for (const TExprValue* c : constants)
    if (c->type != ET::etInteger) return nullptr;
  if (constants[0]->i != static_cast<std::int64_t>(size_) || (constants.size() == 2 && constants[1]->i > 0))
    return nullptr;
  return std::make_unique<IntegerFieldStr>(*this, parser.XBaseStr());
}

class FastFloatVariable final : public NumberVariable {
 public:
  bool MayFail() const override { return false; }
  FastFloatVariable(TDbfFile& file, int field) : NumberVariable(file, field, ET::etFloat) {
    const TDbfFieldDef& d = file.FieldDefs()[field];
    words_ = offset_ + size_ >= 8;
    decimals_ = precision_ = d.Precision();
    if (offset_ + size_ < 8 + static_cast<std::size_t>(decimals_) + 1) decimals_ = 0;
  }
  void Load(const char* record, TExprValue& v) override { v.f = Value(record); }
  double Value(const char* record) {
    double x = 0;
    switch (ScanDecimal(record + offset_, size_, words_, decimals_, x)) {
      case Digits::kValue: return x;
      case Digits::kBlank: return 0;
      case Digits::kOther: break;
    }
    TExprValue general;
    general.type = ET::etFloat;
    NumberVariable::Load(record, general);
    return general.f;
  }
  std::unique_ptr<TExprVariable> ComparedWithNumber(const TExprWord& op, const TExprValue& constant) override;
  std::size_t End() const { return offset_ + size_; }
  int Decimals() const { return precision_; }

 private:
  bool words_;
  int decimals_, precision_;
};

// A number field compared with a constant number, the field's digits read and compared in
// one go, as the comparison step would compare the two values: as integers when neither is
// a float, else as doubles, where NaN is unordered and only <> holds.
enum class NumberOp { kEq, kLt, kGt, kLe, kGe, kNe };

template <NumberOp Op>
constexpr bool Holds(int c) {
  switch (Op) {
    case NumberOp::kEq: return c == 0;
    case NumberOp::kLt: return c < 0;
    case NumberOp::kGt: return c > 0;
    case NumberOp::kLe: return c <= 0;
    case NumberOp::kGe: return c >= 0;
    case NumberOp::kNe: return c != 0;
  }
  return false;
}

template <NumberOp Op>
bool HoldsFor(double x, double y) {
  if (x < y) return Holds<Op>(-1);
  if (x > y) return Holds<Op>(1);
  if (x == y) return Holds<Op>(0);
  return Op == NumberOp::kNe;
}

template <NumberOp Op, class Field, bool kFloat>
class NumberComparisonVariable final : public TExprVariable {
 public:
  NumberComparisonVariable(Field& field, const TExprValue& constant)
      : field_(field),
        i_(constant.i),
        f_(constant.type == ET::etFloat ? constant.f : static_cast<double>(constant.i)),
        end_(field.End()),
        keys_(field.Size(), field.Decimals()) {
    keyed_ = DigitKeys::Fit(end_, field.Size(), field.Decimals()) && !std::isnan(f_);
    if (!keyed_) return;
    // The numbers the digits stand for grow with them, so those below, equal to and above
    // the constant are three runs of keys: their bounds are found by bisection, each number
    // compared exactly as the field's value would be.
    const int decimals = field.Decimals();
    std::int64_t limit = 1;
    for (std::size_t k = field.Size() - (decimals > 0 ? 1 : 0); k > 0; --k) limit *= 10;
    const auto order = [&](std::int64_t n) {
      if constexpr (kFloat) {
        const double x = decimals > 0 ? static_cast<double>(n) / kPow10[decimals] : static_cast<double>(n);
        return x < f_ ? -1 : (x > f_ ? 1 : 0);
      } else {
        return n < i_ ? -1 : (n > i_ ? 1 : 0);
      }
    };
    const auto first = [&](int at_least) {
      std::int64_t lo = 0, hi = limit;  // the first n with order(n) >= at_least, or limit
      while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (order(mid) >= at_least) hi = mid;
        else lo = mid + 1;
      }
      return lo;
    };
    keyed_ = KeyOf(first(0), limit, field.Size(), decimals, from_) &&
             KeyOf(first(1), limit, field.Size(), decimals, above_);
  }
  bool MayFail() const override { return false; }
  TExpressionType Type() const override { return ET::etBoolean; }
  void Load(const char* record, TExprValue& v) override {
    DigitKey k;
    if (keyed_ && keys_.Key(record + end_, k)) {
      switch (Op) {
        case NumberOp::kLt: v.i = k < from_; return;
        case NumberOp::kGe: v.i = k >= from_; return;
        case NumberOp::kLe: v.i = k < above_; return;
        case NumberOp::kGt: v.i = k >= above_; return;
        case NumberOp::kEq: v.i = k >= from_ && k < above_; return;
        case NumberOp::kNe: v.i = k < from_ || k >= above_; return;
      }
    }
    const auto x = field_.Value(record);
    if constexpr (kFloat) {
      v.i = HoldsFor<Op>(static_cast<double>(x), f_);
    } else {
      v.i = Holds<Op>(x < i_ ? -1 : (x > i_ ? 1 : 0));
    }
  }

 private:
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};

  // The key of the digits of n, or one above every key for `limit`.
  bool KeyOf(std::int64_t n, std::int64_t limit, std::size_t size, int decimals, DigitKey& key) const {
    if (n >= limit) {
      key = ~static_cast<DigitKey>(0);
      return true;
    }
    char text[16];
    std::memset(text, ' ', sizeof text);
    char* p = text + sizeof text;
    for (int k = 0; k < decimals; ++k, n /= 10) *--p = static_cast<char>('0' + n % 10);
    if (decimals > 0) *--p = '.';
    while (p > text + sizeof text - size) {
      *--p = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    return keys_.Key(text + sizeof text, key);
  }

  Field& field_;
  std::int64_t i_;
  double f_;
  std::size_t end_;
  DigitKeys keys_;
  bool keyed_;
  DigitKey from_ = 0, above_ = 0;  // the first keys of numbers at least and above the constant
};

template <class Field, bool kFloat>
std::unique_ptr<TExprVariable> NumberComparison(Field& field, const std::string& op, const TExprValue& constant) {
  const auto make = [&]<NumberOp Op>() -> std::unique_ptr<TExprVariable> {
    return std::make_unique<NumberComparisonVariable<Op, Field, kFloat>>(field, constant);
  };
  if (op == "=") return make.template operator()<NumberOp::kEq>();
  if (op == "<") return make.template operator()<NumberOp::kLt>();
  if (op == ">") return make.template operator()<NumberOp::kGt>();
  if (op == "<=") return make.template operator()<NumberOp::kLe>();
  if (op == ">=") return make.template operator()<NumberOp::kGe>();
  if (op == "<>") return make.template operator()<NumberOp::kNe>();
  return nullptr;
}

std::unique_ptr<TExprVariable> FastIntegerVariable::ComparedWithNumber(const TExprWord& op,
                                                                       const TExprValue& constant) {
  if (constant.type == ET::etFloat) return NumberComparison<FastIntegerVariable, true>(*this, op.name, constant);
  return NumberComparison<FastIntegerVariable, false>(*this, op.name, constant);
}

std::unique_ptr<TExprVariable> FastFloatVariable::ComparedWithNumber(const TExprWord& op,
                                                                     const TExprValue& constant) {
  return NumberComparison<FastFloatVariable, true>(*this, op.name, constant);
}

// Eight digits "yyyymmdd"; the date when they name one.
enum class DateDigits { kDate, kBlank, kOther };
DateDigits ScanDate(const char* p, int& y, int& m, int& d) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if (w == kOnes * ' ' || w == kOnes * '0') return DateDigits::kBlank;
  // Every byte 0x30 to 0x39: a high nibble of 3, which adding 6 keeps.
  if ((w & kHighNibbles) != kOnes * 0x30 || ((w + kOnes * 6) & kHighNibbles) != kOnes * 0x30)
    return DateDigits::kOther;
  if constexpr (std::endian::native == std::endian::little) {
    // Each pair of digits as one number in its first byte: ten times the first digit plus
    // the second, which never carries into the next byte.
    w -= kOnes * '0';
    const std::uint64_t pairs = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFull;
    y = static_cast<int>(pairs & 0xFF) * 100 + static_cast<int>((pairs >> 16) & 0xFF);
    m = static_cast<int>((pairs >> 32) & 0xFF);
    d = static_cast<int>(pairs >> 48);
  } else {
    const auto two = [p](int k) { return (p[k] - '0') * 10 + (p[k + 1] - '0'); };
    y = two(0) * 100 + two(2);
    m = two(4);
    d = two(6);
  }
  return DateDigits::kDate;
}

bool IsCalendarDate(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  if (d <= kDays[m - 1]) return true;
  return m == 2 && d == 29 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

class FastDateVariable final : public NumberVariable {
 public:
  bool MayFail() const override { return false; }
  FastDateVariable(TDbfFile& file, int field) : NumberVariable(file, field, ET::etDateTime) {}
  void Load(const char* record, TExprValue& v) override { v.f = Value(record); }
  // The value as the general decoding reads it.
  double Value(const char* record) {
    int y, m, d;
    switch (ScanDate(record + offset_, y, m, d)) {
      case DateDigits::kDate: {
        TDateTime dt = 0;
        return EncodeDate(y, m, d, dt) ? dt : 0.0;
      }
      case DateDigits::kBlank: return std::numeric_limits<double>::quiet_NaN();
      case DateDigits::kOther: break;
    }
    TExprValue general;
    general.type = ET::etDateTime;
    NumberVariable::Load(record, general);
    return general.f;
  }
  std::unique_ptr<TExprVariable> Applied(const TExprWord& function) override;
};

// A string comparison with a constant, judged on bytes that each stand for one character:
// the text as compared (converted, and case-folded when case does not count) is then a
// sequence of code points, one per byte, looked up in a table; and comparing code points in
// order is what comparing their UTF-8 bytes does.
class TextTest {
 public:
  enum class Kind { kEquals, kStarts, kEnds, kContains, kLess, kGreater, kLessEq, kGreaterEq, kNotEqual };

  TextTest(const std::array<char32_t, 256>& weights, std::u32string text, Kind kind)
      : weights_(weights), text_(std::move(text)), kind_(kind) {}

  bool Holds(const unsigned char* p, std::size_t n) const {
    const std::size_t m = text_.size();
    switch (kind_) {
      case Kind::kEquals: return n == m && MatchesAt(p, 0);
      case Kind::kStarts: return n >= m && MatchesAt(p, 0);
      case Kind::kEnds: return n >= m && MatchesAt(p, n - m);
      case Kind::kContains:
        for (std::size_t at = 0; at + m <= n; ++at)
          if (MatchesAt(p, at)) return true;
        return false;
      default: break;
    }
    int c = 0;
    const std::size_t common = n < m ? n : m;
    for (std::size_t k = 0; k < common && c == 0; ++k) {
      const char32_t a = weights_[p[k]];
      c = a < text_[k] ? -1 : (a > text_[k] ? 1 : 0);
    }
    if (c == 0) c = n < m ? -1 : (n > m ? 1 : 0);
    switch (kind_) {
      case Kind::kLess: return c < 0;
      case Kind::kGreater: return c > 0;
      case Kind::kLessEq: return c <= 0;
      case Kind::kGreaterEq: return c >= 0;
      case Kind::kNotEqual: return c != 0;
      default: return c == 0;
    }
  }

 private:
  bool MatchesAt(const unsigned char* p, std::size_t at) const {
    for (std::size_t k = 0; k < text_.size(); ++k)
      if (weights_[p[at + k]] != text_[k]) return false;
    return true;
  }

  std::array<char32_t, 256> weights_;
  std::u32string text_;
  Kind kind_;
};

// The test `op` makes of a constant under the parser's options, for text whose bytes read
// as `weights`; nullptr when the constant is no valid UTF-8 or `op` no comparison.
std::unique_ptr<TextTest> MakeTextTest(const TExprWord& op, std::string_view constant,
                                       const TCustomExpressionParser& parser,
                                       const std::array<char32_t, 256>& weights);

// A text field compared with a constant, on the record's bytes.
class TextComparisonVariable final : public TExprVariable {
 public:
  bool MayFail() const override { return false; }
  TextComparisonVariable(std::size_t offset, std::size_t size, std::unique_ptr<TextTest> test)
      : offset_(offset), size_(size), test_(std::move(test)) {}
  TExpressionType Type() const override { return ET::etBoolean; }
  void Load(const char* record, TExprValue& v) override {
    const auto* p = reinterpret_cast<const unsigned char*>(record + offset_);
    std::size_t n = size_;
    while (n >= 8 && std::memcmp(p + n - 8, "        ", 8) == 0) n -= 8;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    v.i = test_->Holds(p, n);
  }

 private:
  std::size_t offset_, size_;
  std::unique_ptr<TextTest> test_;
};

// The code points of valid UTF-8 text; false for anything else.
bool CodePoints(std::string_view utf8, std::u32string& out) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    const char32_t cp = codepage::DecodeUtf8(utf8, pos);
    if (cp == 0xFFFD && utf8.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
    out.push_back(cp);
  }
  return true;
}

// DTOS of a date field: the field's own eight digits whenever they name a date, which is
// what formatting that date again would give.
class DtosVariable final : public TExprVariable {
 public:
  bool MayFail() const override { return false; }
  explicit DtosVariable(FastDateVariable& date) : date_(date), offset_(date.Offset()) {}
  TExpressionType Type() const override { return ET::etString; }
  void Load(const char* record, TExprValue& v) override {
    v.buf.resize(8);
    v.s = std::string_view(Text(record, v.buf.data()), 8);
  }
  // The eight characters: in the record, or written into `scratch`.
  const char* Text(const char* record, char* scratch) {
    const char* p = record + offset_;
    int y, m, d;
    if (ScanDate(p, y, m, d) == DateDigits::kDate && IsCalendarDate(y, m, d)) return p;
    DtosText(date_.Value(record), scratch);
    return scratch;
  }
  std::unique_ptr<TExprVariable> ComparedWith(const TExprWord& op, std::string_view constant,
                                              const TCustomExpressionParser& parser) override;

 private:
  FastDateVariable& date_;
  std::size_t offset_;
};

class DtosComparisonVariable final : public TExprVariable {
 public:
  bool MayFail() const override { return false; }
  DtosComparisonVariable(DtosVariable& dtos, std::unique_ptr<TextTest> test)
      : dtos_(dtos), test_(std::move(test)) {}
  TExpressionType Type() const override { return ET::etBoolean; }
  void Load(const char* record, TExprValue& v) override {
    char scratch[8];
    v.i = test_->Holds(reinterpret_cast<const unsigned char*>(dtos_.Text(record, scratch)), 8);
  }

 private:
  DtosVariable& dtos_;
  std::unique_ptr<TextTest> test_;
};

std::unique_ptr<TExprVariable> FastDateVariable::Applied(const TExprWord& function) {
  if (function.name == "DTOS") return std::make_unique<DtosVariable>(*this);
  return nullptr;
}

class FastLogicalVariable final : public TFieldVariable {
 public:
  bool MayFail() const override { return false; }
  FastLogicalVariable(TDbfFile& file, int field) : TFieldVariable(file, field, ET::etBoolean) {}
  // Blank and "?" (never set) read as false, like any letter other than T.
  void Load(const char* record, TExprValue& v) override { v.i = Value(record); }
  bool Value(const char* record) const {
    const char* p = record + offset_;
    std::size_t k = 0;
    while (k < size_ && p[k] == ' ') ++k;
    return k < size_ && (p[k] == 'T' || p[k] == 't');
  }
  std::unique_ptr<TExprVariable> Applied(const TExprWord& function) override;
};

class NotLogicalVariable final : public TExprVariable {
 public:
  explicit NotLogicalVariable(const FastLogicalVariable& field) : field_(field) {}
  bool MayFail() const override { return false; }
  TExpressionType Type() const override { return ET::etBoolean; }
  void Load(const char* record, TExprValue& v) override { v.i = !field_.Value(record); }

 private:
  const FastLogicalVariable& field_;
};

std::unique_ptr<TExprVariable> FastLogicalVariable::Applied(const TExprWord& function) {
  if (function.name == "NOT") return std::make_unique<NotLogicalVariable>(*this);
  return nullptr;
}

// Text in a single-byte page: ASCII is its own UTF-8, so such a value is a view of the
// record; other text is converted by the page.
class FastConvertedStringVariable final : public ConvertedStringVariable {
 public:
  bool MayFail() const override { return false; }
  FastConvertedStringVariable(TDbfFile& file, int field, const codepage::CodePage& page)
      : ConvertedStringVariable(file, field), page_(page) {}
  void Load(const char* record, TExprValue& v) override {
    const char* p = record + offset_;
    std::size_t n = size_;
    while (n >= 8 && std::memcmp(p + n - 8, "        ", 8) == 0) n -= 8;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    if (IsPlainAscii(std::string_view(p, n))) {
      v.s = std::string_view(p, n);
      return;
    }
    v.buf.clear();
    page_.AppendToUtf8(v.buf, std::string_view(p, n));
    while (!v.buf.empty() && v.buf.back() == ' ') v.buf.pop_back();
    v.s = v.buf;
  }

  std::unique_ptr<TExprVariable> ComparedWith(const TExprWord& op, std::string_view constant,
                                              const TCustomExpressionParser& parser) override;
  std::unique_ptr<TExprVariable> Applied(const TExprWord& function) override;

  const codepage::CodePage& Page() const { return page_; }

 private:
  const codepage::CodePage& page_;
};

// UPPER or LOWER of a text field: ASCII text is cased in place, any other byte by a table of
// its cased character, built once from the page.
class CasedStringVariable final : public TExprVariable {
 public:
  // A byte's cased character: at most four bytes of UTF-8.
  struct Cased {
    char bytes[4];
    std::uint8_t size;
  };

  CasedStringVariable(const FastConvertedStringVariable& field, bool upper, const std::array<Cased, 256>& cased)
      : offset_(field.Offset()), size_(field.Size()), upper_(upper), cased_(cased) {}
  bool MayFail() const override { return false; }
  TExpressionType Type() const override { return ET::etString; }
  void Load(const char* record, TExprValue& v) override {
    const char* p = record + offset_;
    std::size_t n = size_;
    while (n >= 8 && std::memcmp(p + n - 8, "        ", 8) == 0) n -= 8;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    const std::string_view text(p, n);
    if (!IsPlainAscii(text) || !(upper_ ? AsciiUppered(text, v.buf) : AsciiLowered(text, v.buf))) {
      v.buf.resize(4 * n);
      char* d = v.buf.data();
      for (const char c : text) {
        const Cased& x = cased_[static_cast<unsigned char>(c)];
        std::memcpy(d, x.bytes, 4);
        d += x.size;
      }
      v.buf.resize(static_cast<std::size_t>(d - v.buf.data()));
    }
    v.s = v.buf;
  }
  // Casing ASCII text changes nothing its folded form shows.
  bool FoldsLikeAscii(const char* record, std::string_view& text) override {
    const char* p = record + offset_;
    std::size_t n = size_;
    while (n >= 8 && std::memcmp(p + n - 8, "        ", 8) == 0) n -= 8;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
    text = std::string_view(p, n);
    if (IsPlainAscii(text)) return true;
    std::size_t m = 0;
    while (m < n && static_cast<unsigned char>(p[m] - 1) < 0x7F) ++m;
    text = text.substr(0, m);
    return false;
  }

 private:
  std::size_t offset_, size_;
  bool upper_;
  std::array<Cased, 256> cased_;
};

std::unique_ptr<TExprVariable> FastConvertedStringVariable::Applied(const TExprWord& function) {
  const bool upper = function.name == "UPPERCASE";
  if (!upper && function.name != "LOWERCASE") return nullptr;
  // Filters case their text as UTF-8; each byte here is one character of it.
  const TExprTextRules& rules = *TExprTextRules::Utf8();
  std::array<CasedStringVariable::Cased, 256> cased{};
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const std::string text = page_.ToUtf8(std::string_view(&byte, 1));
    std::string out;
    if (upper) rules.AppendUpper(out, text);
    else rules.AppendLower(out, text);
    // A trailing space of the converted text would have been cut before casing.
    if ((b != ' ' && (text == " " || out == " ")) || out.size() > 4) return nullptr;
    CasedStringVariable::Cased& c = cased[static_cast<std::size_t>(b)];
    std::memcpy(c.bytes, out.data(), out.size());
    c.size = static_cast<std::uint8_t>(out.size());
  }
  return std::make_unique<CasedStringVariable>(*this, upper, cased);
}

std::unique_ptr<TExprVariable> FastConvertedStringVariable::ComparedWith(
    const TExprWord& op, std::string_view constant, const TCustomExpressionParser& parser) {
  const bool folds = parser.CaseInsensitive();
  const TExprTextRules& rules = parser.TextRules();
  const auto as_compared = [&](std::string_view utf8) {
    if (!folds) return std::string(utf8);
    std::string f;
    rules.AppendFolded(f, utf8);
    return f;
  };
  // One code point per byte, and no byte but the space reads as a space (trailing spaces of
  // the converted text are cut, like those of the bytes).
  std::array<char32_t, 256> weights{};
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const std::string text = page_.ToUtf8(std::string_view(&byte, 1));
    if (b != ' ' && text == " ") return nullptr;
    std::u32string cps;
    if (!CodePoints(as_compared(text), cps) || cps.size() != 1) return nullptr;
    weights[static_cast<std::size_t>(b)] = cps[0];
  }
  std::unique_ptr<TextTest> test = MakeTextTest(op, constant, parser, weights);
  if (!test) return nullptr;
  return std::make_unique<TextComparisonVariable>(offset_, size_, std::move(test));
}

std::unique_ptr<TextTest> MakeTextTest(const TExprWord& op, std::string_view constant,
                                       const TCustomExpressionParser& parser,
                                       const std::array<char32_t, 256>& weights) {
  using Kind = TextTest::Kind;
  std::string pattern(constant);
  if (parser.CaseInsensitive()) {
    pattern.clear();
    parser.TextRules().AppendFolded(pattern, constant);
  }
  Kind kind;
  const bool partial = parser.PartialMatch();
  if (op.name == "=") {
    kind = Kind::kEquals;
    const std::size_t n = pattern.size();
    if (partial && n >= 2 && pattern.front() == '*' && pattern.back() == '*') {
      kind = Kind::kContains;
      pattern = pattern.substr(1, n - 2);
    } else if (partial && n >= 1 && pattern.front() == '*') {
      kind = Kind::kEnds;
      pattern.erase(0, 1);
    } else if (partial && n >= 1 && pattern.back() == '*') {
      kind = Kind::kStarts;
      pattern.pop_back();
    }
  } else if (op.name == "<") kind = Kind::kLess;
  else if (op.name == ">") kind = Kind::kGreater;
  else if (op.name == "<=") kind = Kind::kLessEq;
  else if (op.name == ">=") kind = Kind::kGreaterEq;
  else if (op.name == "<>") kind = Kind::kNotEqual;
  else return nullptr;
  std::u32string text;
  if (!CodePoints(pattern, text)) return nullptr;
  return std::make_unique<TextTest>(weights, std::move(text), kind);
}

std::unique_ptr<TExprVariable> DtosVariable::ComparedWith(const TExprWord& op, std::string_view constant,
                                                          const TCustomExpressionParser& parser) {
  // DTOS gives digits and blanks, which every encoding reads, and folds, as themselves.
  std::array<char32_t, 256> identity{};
  for (std::size_t b = 0; b < identity.size(); ++b) identity[b] = static_cast<char32_t>(b);
  std::unique_ptr<TextTest> test = MakeTextTest(op, constant, parser, identity);
  if (!test) return nullptr;
  return std::make_unique<DtosComparisonVariable>(*this, std::move(test));
}

}  // namespace

std::unique_ptr<TFieldVariable> MakeFieldVariable(TDbfFile& file, int field, TStringFieldMode mode,
                                                  bool fast) {
  const TDbfFieldDef& d = file.FieldDefs()[field];
  // Null flags live elsewhere in the record; such fields go the general way.
  fast = fast && d.NullPosition() < 0;
  const char letter = d.NativeFieldType();
  const bool digits = letter == 'N' || letter == 'F';
  switch (d.FieldType()) {
    case TFieldType::ftString:
      if (mode == TStringFieldMode::smRaw) return std::make_unique<RawStringVariable>(file, field);
      // A table that translates its text its own way is read through that translation.
      if (fast && letter == 'C' && !file.HasTranslator() && file.ReadingPage().IsSingleByte())
        return std::make_unique<FastConvertedStringVariable>(file, field, file.ReadingPage());
      return std::make_unique<ConvertedStringVariable>(file, field);
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint: {
      const ET type = d.FieldType() == TFieldType::ftLargeint ? ET::etLargeInt : ET::etInteger;
      if (fast && digits && d.Precision() == 0) return std::make_unique<FastIntegerVariable>(file, field, type);
      return std::make_unique<NumberVariable>(file, field, type);
    }
    case TFieldType::ftFloat:
      if (fast && digits) return std::make_unique<FastFloatVariable>(file, field);
      return std::make_unique<NumberVariable>(file, field, ET::etFloat);
    case TFieldType::ftBoolean:
      if (fast && letter == 'L') return std::make_unique<FastLogicalVariable>(file, field);
      return std::make_unique<NumberVariable>(file, field, ET::etBoolean);
    case TFieldType::ftDate:
      if (fast && letter == 'D' && d.Size() == 8) return std::make_unique<FastDateVariable>(file, field);
      return std::make_unique<NumberVariable>(file, field, ET::etDateTime);
    case TFieldType::ftDateTime:
      return std::make_unique<NumberVariable>(file, field, ET::etDateTime);
    default:
      throw EDbfError(DbfFormat(parser_messages::kInvalidFieldType, d.FieldName().c_str()),
                      file.FileName());
  }
}
