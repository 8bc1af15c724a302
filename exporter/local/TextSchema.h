// How a text table is laid out: read from the "Schema.ini" section of the file, from the ".sch"
// file beside it, or the defaults of the text driver when neither describes it; and the schema
// writer that describes a text file for the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ColDefs.h"
#include "FieldType.h"

enum class TTextLayout { Delimited, Fixed };

struct TTextColumn {
  std::string Name;
  TFieldType Type = TFieldType::ftString;
  int Width = 0;  // characters; 0 when the schema gives none
};

// The code page of a text table: a number of the code-page module, or one of these.
inline constexpr int kTextUtf16 = 1200;

struct TTextFormat {
  TTextLayout Layout = TTextLayout::Delimited;
  char Separator = ',';
  char Quote = '"';  // 0: values are never quoted
  bool Header = true;
  // Rows read to guess the types of columns the schema does not declare; 0 reads them all.
  int MaxScanRows = 25;
  int CodePage = 0;  // 0: the system's ANSI code page
  std::string DateTimeFormat;  // empty: ISO dates and the short date and long time formats
  char DecimalSymbol = '.';
  std::vector<TTextColumn> Columns;  // declared columns, in order (may be fewer than the file has)
  std::string Described;  // what describes the table ("Schema.ini", "x.sch"), for messages
};

// The layout of the text file `path`. Throws ELocalTableError naming the schema file and key on
// a value it cannot use.
TTextFormat ReadTextFormat(const std::string& path);

// Whether "Schema.ini" in the file's folder has a section named like the file (ignoring case).
bool HasSchemaIniSection(const std::string& file_name);

// Separators outside quoted stretches: a stretch starts only with a quote that begins a value and
// ends at the next quote.
int CountOutsideQuotes(std::string_view line, char separator, char quote);
// 1-based position of the first separator outside quoted stretches, 0 when there is none.
int PosOutsideQuotes(char separator, char quote, std::string_view line);

// Describes `file_name` for the text driver: a "Schema.ini" section (for_ado) or a ".sch" file.
// `quote` empty means values are not enclosed. Throws EStreamError when a file cannot be written.
void WriteTextSchema(const std::string& file_name, std::string_view separator, std::string_view quote,
                     const TmoxColDefs& columns, bool memo_as_char, bool header_row, bool for_ado);
