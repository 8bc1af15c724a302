// One field value. Strings are UTF-8; dates and times are days since 1899-12-30 with the
// time of day as the fraction; currency is a count of 1/10000 units; exact decimals keep
// their digits as text ("-12.50", always "." as the separator).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using TDateTime = double;

class TVariant {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Float, Currency, Decimal, DateTime,
                                   String, Bytes };

  TVariant() = default;
  static TVariant Boolean(bool v) { TVariant x; x.SetBoolean(v); return x; }
  static TVariant Integer(std::int64_t v) { TVariant x; x.SetInteger(v); return x; }
  static TVariant Float(double v) { TVariant x; x.SetFloat(v); return x; }
  static TVariant Currency(std::int64_t ten_thousandths) { TVariant x; x.SetCurrency(ten_thousandths); return x; }
  static TVariant Decimal(std::string_view digits) { TVariant x; x.SetDecimal(digits); return x; }
  static TVariant DateTime(TDateTime v) { TVariant x; x.SetDateTime(v); return x; }
  static TVariant String(std::string_view v) { TVariant x; x.SetString(v); return x; }
  static TVariant Bytes(std::string_view v) { TVariant x; x.SetBytes(v); return x; }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }

  // Setters keep the string buffer's capacity, so a value reused per record does not allocate.
  void Clear() { kind_ = Kind::Null; }
  void SetBoolean(bool v) { kind_ = Kind::Boolean; i_ = v ? 1 : 0; }
  void SetInteger(std::int64_t v) { kind_ = Kind::Integer; i_ = v; }
  void SetFloat(double v) { kind_ = Kind::Float; d_ = v; }
  void SetCurrency(std::int64_t v) { kind_ = Kind::Currency; i_ = v; }
  void SetDecimal(std::string_view v) { kind_ = Kind::Decimal; s_.assign(v); }
  void SetDateTime(TDateTime v) { kind_ = Kind::DateTime; d_ = v; }
  void SetString(std::string_view v) { kind_ = Kind::String; s_.assign(v); }
  void SetBytes(std::string_view v) { kind_ = Kind::Bytes; s_.assign(v); }

  bool boolean() const { return i_ != 0; }
  std::int64_t integer() const { return i_; }
  std::int64_t currency() const { return i_; }
  double real() const { return d_; }
  TDateTime datetime() const { return d_; }
  // The text of String, Decimal and Bytes values.
  const std::string& str() const { return s_; }
  std::string& mutable_str() { return s_; }

  bool operator==(const TVariant& o) const;

 private:
  Kind kind_ = Kind::Null;
  std::int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
};
