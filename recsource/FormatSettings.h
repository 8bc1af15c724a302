// The number and date conventions of one run. Passed explicitly wherever a value becomes
// text; the process locale is never consulted or changed.
#pragma once

#include <string>

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  // Format words: d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz am/pm ampm,
  // "/" and ":" stand for the separators above, quoted text is literal.
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongTimeFormat = "h:nn:ss AMPM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string CurrencyString = "$";
  int CurrencyFormat = 0;     // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  int NegCurrFormat = 0;      // 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", ...
  int CurrencyDecimals = 2;

  // The conventions a run falls back to: those of the United States English locale.
  static const TFormatSettings& Default();
  // The same settings with "." as the decimal separator (comma-separated and SQL output).
  TFormatSettings WithDotDecimal() const {
    TFormatSettings f = *this;
    f.DecimalSeparator = '.';
    return f;
  }
};
