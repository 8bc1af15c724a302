/*
 * Turns decimal texts into one canonical form and tests whether a double keeps them.
 * CanonicalDecimal and CurrencyText both produce that form. DecimalFitsDouble then compares it
 * with the double's shortest fixed print, so "0.1" fits but "0.10000000000000001" reads back as
 * "0.1" and does not.
 */
#include "ExactNumbers.h"

#include <charconv>
#include <cmath>

namespace exactnumbers {

std::string CanonicalDecimal(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  // A leading '+' is accepted and dropped.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const bool negative = i > 0 && text[0] == '-';
  std::string_view digits = text.substr(i);
  const std::size_t dot = digits.find('.');
  std::string_view whole = digits.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : digits.substr(dot + 1);
  // A bare sign or a lone "." has no digits and gives empty.
  if (whole.empty() && fraction.empty()) return {};
  for (char c : whole)
    if (c < '0' || c > '9') return {};
  for (char c : fraction)
    if (c < '0' || c > '9') return {};
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  if (whole.empty()) whole = "0";
  // A zero value loses its sign: "-0.00" gives "0".
  if (negative && !(whole == "0" && fraction.empty())) out += '-';
  out += whole;
  if (!fraction.empty()) {
    out += '.';
    out += fraction;
  }
  return out;
}

bool DecimalFitsDouble(const std::string& canonical) {
  double d = 0;
  const char* first = canonical.data();
  const char* last = first + canonical.size();
  if (std::from_chars(first, last, d).ec != std::errc()) return false;
  if (!std::isfinite(d)) return false;
  // The fixed form of any finite double fits: 309 integer digits at the top, and about 326
  // characters for the smallest subnormal.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return r.ec == std::errc() && std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)) == canonical;
}

std::string CurrencyText(std::int64_t ten_thousandths) {
  const bool negative = ten_thousandths < 0;
  // The magnitude in unsigned arithmetic: the lowest value has no positive counterpart.
  const std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(ten_thousandths) : static_cast<std::uint64_t>(ten_thousandths);
  std::string s = negative ? "-" : "";
  s += std::to_string(m / 10000);
  const std::uint64_t frac = m % 10000;
  if (frac) {
    std::string f = std::to_string(frac);
    s += '.';
    // Pads to four places, then trims trailing zeros: 12345000 gives "1234.5", 5 gives "0.0005".
    s.append(4 - f.size(), '0');
    s += f;
    while (s.back() == '0') s.pop_back();
  }
  return s;
}

}  // namespace exactnumbers
