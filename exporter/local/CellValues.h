// Values of table files that are written as text (text tables, HTML tables): their conversion to
// a column's type, and the type a column's values suggest when nothing declares it.
#pragma once

#include <string>

#include "FieldType.h"
#include "FormatSettings.h"
#include "Variant.h"

struct TCellConventions {
  char DecimalSymbol = '.';
  std::string DateTimeFormat;  // empty: ISO dates and the settings' short date and long time
  TFormatSettings Settings = TFormatSettings::Default();
};

// False when the text is no value of the type (blanks around it are ignored).
bool CellToValue(const std::string& text, TFieldType type, const TCellConventions& c, TVariant& out);

// Integer (32 or 64 bits), float, date, else text (a memo past 255 characters). Numbers written
// with leading zeros ("007") stay text: read as numbers they would lose the zeros.
class TTypeGuess {
 public:
  explicit TTypeGuess(const TCellConventions& c) : c_(c) {}
  void See(const std::string& text);
  TFieldType Result() const;

 private:
  TCellConventions c_;
  bool int32_ = true, int64_ = true, real_ = true, date_ = true, any_ = false;
  std::size_t longest_ = 0;
};
