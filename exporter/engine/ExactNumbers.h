// Which numbers a reader that holds numbers as doubles (JSON readers, spreadsheets) gets back
// exactly, and the decimal texts that are compared to find out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace exactnumbers {

// Integers a double holds exactly.
inline constexpr std::int64_t kMaxExactInteger = std::int64_t{1} << 53;
inline bool IntegerFitsDouble(std::int64_t v) { return v >= -kMaxExactInteger && v <= kMaxExactInteger; }

// The shortest form of a plain decimal number ("-012.50" -> "-12.5", "-0.0" -> "0"); empty
// when the text is no plain decimal number (digits, at most one ".", an optional sign).
std::string CanonicalDecimal(std::string_view text);
// True when the canonical decimal text reads into a double that prints back as that text.
bool DecimalFitsDouble(const std::string& canonical);
// A currency value (a count of ten-thousandths) as its canonical decimal text.
std::string CurrencyText(std::int64_t ten_thousandths);

}  // namespace exactnumbers
