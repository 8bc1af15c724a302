// The value-to-text rules of the record-source model. Every writer and view goes through
// these, so a value reads the same in every output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FieldType.h"
#include "FormatSettings.h"
#include "Variant.h"

// Days from 1899-12-30 for a calendar date; false when the date does not exist.
bool EncodeDate(int year, int month, int day, TDateTime& out);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec);

// 15 significant digits, fixed notation unless the value has more than 15 integer digits or
// is below 0.0001, then "1.5E-5"/"1E20" (no "+", no leading zeros in the exponent).
void AppendFloat(std::string& out, double v, const TFormatSettings& fs);
// Plain decimal text ("-123.45", "7", "0.5") of at most 15 digits, read exactly as a full
// parser reads it (the nearest double); false for any other text, which needs the full parser.
bool ParsePlainDecimal(std::string_view text, double& out);
std::string FloatToStr(double v, const TFormatSettings& fs);
// Currency in 1/10000 units, general format (trailing zeros dropped).
void AppendCurrency(std::string& out, std::int64_t ten_thousandths, const TFormatSettings& fs);
// Currency as a user sees it: "$1,234.50" with the settings' symbol, decimals and patterns.
std::string CurrencyToDisplay(std::int64_t ten_thousandths, const TFormatSettings& fs);
// An exact decimal ("-12.50") with the settings' decimal separator.
void AppendDecimal(std::string& out, std::string_view digits, const TFormatSettings& fs);
std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs);
std::string DateToStr(TDateTime dt, const TFormatSettings& fs);
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs);
// Date and time; the time is left out at midnight.
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs);
inline std::string_view BoolToStr(bool b) { return b ? "True" : "False"; }

// The text of a value of a field of type `type`: `AsString` when display is false,
// `DisplayText` when true. Null gives the empty text except for blob types shown as text.
void AppendValueText(std::string& out, TFieldType type, const TVariant& v,
                     const TFormatSettings& fs, bool display);

namespace valuetext {
struct CompiledFormat;
struct DateParts;
}

// The text rules of one field type under one set of conventions, settled once for many
// values: a run that writes a column of dates compiles its formats here, not per value.
// Append gives exactly the text of AppendValueText with the same type, settings and display.
class TValueTextFormat {
 public:
  TValueTextFormat(TFieldType type, const TFormatSettings& fs, bool display);
  TFieldType Type() const { return type_; }
  void Append(std::string& out, const TVariant& v) const;

  // Shortcuts for sources that store values as text (the number and date fields of tables).
  // Each appends exactly what Append appends for the value the text stands for, or appends
  // nothing and returns false when that takes the general way.
  // `text`: a stored number as its readers take it (an Integer value when `integer`, else a
  // Float), e.g. "-12.50", ".5", "+007".
  bool AppendStoredNumber(std::string& out, std::string_view text, bool integer) const;
  // A date-time value at midnight of that day.
  bool AppendDate(std::string& out, int year, int month, int day) const;
  // An exact decimal value given by its text ("-12.50").
  bool AppendStoredDecimal(std::string& out, std::string_view digits) const;
  // Whether Append writes a String value as it is and nothing for null.
  bool WritesTextAsIs() const { return !blob_text_; }

 private:
  // How a date-time value of this type is written.
  enum class DateForm : std::uint8_t { Number, ShortDate, LongTime, DateAndTime };

  TFieldType type_;
  bool display_;
  bool blob_text_;  // shown by its type name, whatever the value
  DateForm date_form_;
  bool plain_float_;    // a Float value goes out as AppendFloat writes it
  bool plain_integer_;  // an Integer value goes out as AppendInt writes it
  TFormatSettings fs_;
  std::shared_ptr<const valuetext::CompiledFormat> short_date_;
  std::shared_ptr<const valuetext::CompiledFormat> long_time_;

  void AppendDateParts(std::string& out, TDateTime dt, const valuetext::DateParts& p) const;
};

