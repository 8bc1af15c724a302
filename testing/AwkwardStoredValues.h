// Awkward stored values of table fields: the table that pins every shortcut writing a field's
// text straight from a record's bytes to the general way (the value read, then written by the
// value-to-text rules). Shared by the table engine's tests and the writers' tests.
#pragma once

#include <ostream>
#include <string>

namespace awkward {

struct StoredCase {
  char letter;
  int size, prec;
  std::string stored;  // the field's bytes, padded with blanks to its size
  bool shortcut;       // taken for the field's own type under the default conventions
  std::string text;    // what both ways write then
};

// Names a case in a test's name by its field and bytes, not by its memory.
inline void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.letter << '(' << c.size << ',' << c.prec << ") \"";
  for (char ch : c.stored) {
    if (ch == '\0') *os << "\\0";
    else if (static_cast<unsigned char>(ch) >= 0x80) *os << "\\x" << std::hex << (static_cast<unsigned>(ch) & 0xFF) << std::dec;
    else *os << ch;
  }
  *os << '"';
}

inline const StoredCase kCases[] = {
    // Decimals as dBase right-aligns them, and as other writers leave them.
    {'N', 12, 2, "       12.50", true, "12.5"},
    {'N', 12, 2, "       -0.00", true, "-0"},  // a negative zero keeps its sign
    {'N', 12, 2, "        0.00", true, "0"},
    {'N', 12, 2, "         .50", true, "0.5"},
    {'N', 12, 2, "  -.5       ", true, "-0.5"},
    {'N', 12, 2, "      +12.30", true, "12.3"},
    {'N', 12, 2, "000000012.00", true, "12"},
    {'N', 12, 2, "        12. ", true, "12"},
    {'N', 12, 2, std::string("12.5\0\0\0\0\0\0\0\0", 12), true, "12.5"},
    {'N', 20, 2, std::string("          -12.5\0  7\0", 20), true, "-12.5"},
    {'N', 20, 2, std::string("\0          12.5     ", 20), true, ""},
    {'N', 20, 2, std::string("                  \0\0", 20), true, ""},
    {'N', 20, 2, "                 1.5", true, "1.5"},
    {'N', 20, 2, "        1.5 7       ", false, "0"},
    {'N', 12, 2, "-123456789.9", true, "-123456789.9"},
    {'N', 12, 2, "************", true, ""},  // an overflowed number holds nothing
    {'N', 12, 2, "            ", true, ""},
    {'N', 12, 2, "         1e5", false, "100000"},
    {'N', 12, 2, "       1.2.3", false, "0"},
    {'N', 12, 2, "       12,50", false, "0"},
    {'N', 12, 2, "        - 5 ", false, "0"},
    {'N', 12, 2, "         +-5", true, "-5"},
    {'N', 12, 2, "           .", false, "0"},
    {'N', 12, 2, "           -", false, "0"},
    {'F', 20, 10, "        0.0001230000", true, "0.000123"},
    {'F', 20, 10, "        0.0000123000", false, "1.23E-5"},  // below 0.0001: an exponent
    {'F', 20, 10, "        0.0000000000", true, "0"},
    {'F', 20, 10, "       -0.1428571400", true, "-0.14285714"},
    {'F', 18, 2, "  1234567890123.45", true, "1234567890123.45"},
    {'F', 18, 2, "  123456789012345.", true, "123456789012345"},
    {'F', 20, 4, "1234567890123.45678", false, "1234567890123.46"},  // beyond 15 digits
    {'F', 20, 2, " 0000000000000001.5", false, "1.5"},
    // Integers.
    {'N', 10, 0, "      -007", true, "-7"},
    {'N', 10, 0, "        -0", true, "0"},
    {'N', 10, 0, "       +42", true, "42"},
    {'N', 10, 0, "0000000000", true, "0"},
    {'N', 10, 0, "      12.5", false, "0"},
    {'N', 4, 0, "9999", true, "9999"},
    {'N', 19, 0, "1234567890123456789", false, "1234567890123456789"},
    {'N', 20, 0, "12345678901234567890", false, "0"},  // beyond 64 bits
    {'N', 20, 0, " -123456789012345678", true, "-123456789012345678"},
    // Dates.
    {'D', 8, 0, "20240229", true, "2/29/2024"},
    {'D', 8, 0, "00010101", true, "1/1/0001"},
    {'D', 8, 0, "18991230", true, "12/30/1899"},
    {'D', 8, 0, "20230229", false, "12/30/1899"},  // no such day: the general way's zero
    {'D', 8, 0, "00000000", true, ""},
    {'D', 8, 0, "        ", true, ""},
    {'D', 8, 0, "2024 1 5", false, "1/1/2024"},  // unreadable parts read as 1
    {'D', 8, 0, " 2024010", false, "1/1/2024"},
    // Logicals.
    {'L', 1, 0, "T", true, "True"},
    {'L', 1, 0, "t", true, "True"},
    {'L', 1, 0, "F", true, "False"},
    {'L', 1, 0, "Y", true, "False"},
    {'L', 1, 0, "?", true, ""},
    {'L', 1, 0, " ", true, ""},
    // Text in the table's code page (1252 here).
    {'C', 10, 0, "abc", true, "abc"},
    {'C', 10, 0, "  lead", true, "  lead"},
    {'C', 10, 0, "caf\xe9", true, "caf\xc3\xa9"},
    {'C', 10, 0, std::string("ab\0\0 ", 5), true, "ab"},
    {'C', 10, 0, std::string("a\0b", 3), true, std::string("a\0b", 3)},
    {'C', 10, 0, "", true, ""},
};

}  // namespace awkward
