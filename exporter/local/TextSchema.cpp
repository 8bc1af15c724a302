/*
 * Reads and writes the layout descriptions of text tables. ReadTextFormat looks first for a
 * section named after the file in the folder's Schema.ini, then for a .sch file beside it, and
 * otherwise keeps the defaults, filling a TTextFormat that TTextReader follows. WriteTextSchema
 * writes either form for a set of column definitions, mapping field types back to type words and
 * widths. The quote-aware scanners CountOutsideQuotes and PosOutsideQuotes examine a single line
 * of delimited text.
 */
#include "TextSchema.h"

#include <charconv>
#include <filesystem>

#include "CodePage.h"
#include "FileName.h"
#include "IniFile.h"
#include "Stream.h"
#include "StrUtil.h"
#include "TableReader.h"
#include "TextFile.h"

namespace {

// Every schema error names its place: the file with section and key, or the file with line number.
[[noreturn]] void Bad(const std::string& where, const std::string& what) {
  throw ELocalTableError(where + ": " + what);
}

// The whole trimmed text must be a number; "12x" or an empty string fails.
bool ParseInt(std::string_view s, int& out) {
  s = Trim(s);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The type words of the text drivers (both namings) as field types.
bool TypeOfWord(std::string_view word, TFieldType& type) {
  using enum TFieldType;
  // Several words map to one field type, and the first entry that matches wins; note that "Long"
  // gives ftInteger while "Integer" gives ftLargeint.
  static constexpr std::pair<std::string_view, TFieldType> kWords[] = {
      {"Bit", ftBoolean},       {"Boolean", ftBoolean}, {"Byte", ftWord},         {"Short", ftSmallint},
      {"Long", ftInteger},      {"Integer", ftLargeint}, {"Currency", ftCurrency}, {"Single", ftFloat},
      {"Double", ftFloat},      {"Float", ftFloat},     {"Decimal", ftFloat},     {"DateTime", ftDateTime},
      {"Date", ftDateTime},     {"Text", ftString},     {"Char", ftString},       {"Memo", ftMemo},
      {"LongChar", ftMemo},
      // The BDE text driver's words.
      {"NUMBER", ftFloat},      {"BOOL", ftBoolean},    {"LONGINT", ftLargeint},  {"SHORT", ftSmallint},
      {"TIME", ftDateTime},     {"TIMESTAMP", ftDateTime}, {"CHAR", ftString}};
  for (const auto& [w, t] : kWords)
    if (SameText(w, word)) {
      type = t;
      return true;
    }
  return false;
}

int CodePageOfName(std::string_view name, bool& ok) {
  ok = true;
  name = Trim(name);
  // 0 stands for the system's ANSI code page, which Decoded resolves at read time.
  if (name.empty() || SameText(name, "ANSI") || SameText(name, "ASCII")) return 0;
  if (SameText(name, "OEM")) return codepage::OemCodePage();
  if (SameText(name, "UNICODE")) return kTextUtf16;
  if (SameText(name, "UTF-8") || SameText(name, "UTF8")) return codepage::kUtf8;
  int n = 0;
  // A number is accepted only for a code page installed here, or for the value marking UTF-16.
  if (ParseInt(name, n) && (n == kTextUtf16 || codepage::IsInstalled(n))) return n;
  ok = false;
  return 0;
}

// "Col3" value: a name (in double quotes when it holds blanks, inner quotes doubled), a type
// word and optionally "Width n".
TTextColumn ParseColumn(std::string_view value, const std::string& where) {
  TTextColumn col;
  std::string_view rest = Trim(value);
  // Quoted name: a doubled quote adds one quote and a single quote ends the name, e.g. "Unit ""A""
  // price" Float gives the name Unit "A" price.
  if (!rest.empty() && rest.front() == '"') {
    std::size_t i = 1;
    for (; i < rest.size(); ++i) {
      if (rest[i] != '"') {
        col.Name += rest[i];
      } else if (i + 1 < rest.size() && rest[i + 1] == '"') {
        col.Name += '"';
        ++i;
      } else {
        break;
      }
    }
    // Reaching the end of the value means no closing quote was found.
    if (i >= rest.size()) Bad(where, "the column name's quote is not closed");
    rest = Trim(rest.substr(i + 1));
  } else {
    // An unquoted name runs up to the first blank.
    const std::size_t blank = rest.find(' ');
    col.Name = std::string(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : Trim(rest.substr(blank));
  }
  if (col.Name.empty()) Bad(where, "the column has no name");
  const std::size_t blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  if (word.empty() || !TypeOfWord(word, col.Type)) Bad(where, "unknown column type \"" + std::string(word) + "\"");
  rest = blank == std::string_view::npos ? std::string_view() : Trim(rest.substr(blank));
  if (!rest.empty()) {
    const std::size_t b2 = rest.find(' ');
    // Only "Width n" may follow the type, with n from 0 to 65535.
    if (!SameText(rest.substr(0, b2), "Width") || b2 == std::string_view::npos ||
        !ParseInt(rest.substr(b2), col.Width) || col.Width < 0 || col.Width > 65535)
      Bad(where, "expected \"Width n\" after the type, found \"" + std::string(rest) + "\"");
  }
  return col;
}

bool ReadSchemaIni(const std::string& path, TTextFormat& f) {
  const std::string folder = ExtractFilePath(path);
  // Schema.ini is looked up without regard to case, in the table's folder or the current one.
  const std::string ini_path = FindFileNoCase(folder.empty() ? "." : folder, "Schema.ini");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(ini_path, ec)) return false;
  TIniFile ini(ini_path);
  const std::string section = ExtractFileName(path);
  // The section is named in the ANSI code page by programs on Windows, in UTF-8 by ours here.
  std::string section_bytes = section;
  // The UTF-8 section name is tried first, then the same name in ANSI bytes.
  if (!ini.SectionExists(section_bytes)) {
    section_bytes = codepage::Ansi().FromUtf8(section);
    if (!ini.SectionExists(section_bytes)) return false;
  }
  f.Described = ini_path + " [" + section + "]";
  // Each value read is passed through DecodeTextBytes before use.
  auto get = [&](std::string_view key) { return DecodeTextBytes(ini.ReadString(section_bytes, key)); };
  auto where = [&](std::string_view key) { return f.Described + " " + std::string(key); };

  const std::string format = std::string(Trim(get("Format")));
  if (format.empty() || SameText(format, "CSVDelimited")) {
    f.Separator = ',';
  } else if (SameText(format, "TabDelimited")) {
    f.Separator = '\t';
  } else if (SameText(format, "FixedLength")) {
    f.Layout = TTextLayout::Fixed;
  } else if (format.size() == 12 && SameText(format.substr(0, 10), "Delimited(") && format.back() == ')') {
    f.Separator = format[10];
  } else {
    Bad(where("Format"), "unknown format \"" + format + "\"");
  }
  // An empty or absent key keeps the default; any value but True turns the header off.
  if (const std::string h = std::string(Trim(get("ColNameHeader"))); !h.empty()) f.Header = SameText(h, "True");
  if (const std::string m = get("MaxScanRows"); !Trim(m).empty())
    if (!ParseInt(m, f.MaxScanRows) || f.MaxScanRows < 0) Bad(where("MaxScanRows"), "not a row count: " + m);
  bool ok = true;
  f.CodePage = CodePageOfName(get("CharacterSet"), ok);
  if (!ok) Bad(where("CharacterSet"), "no such character set here: " + get("CharacterSet"));
  const std::string quote = get("TextDelimiter");
  // The word none means no quote character; otherwise the value's first character is the quote.
  if (!quote.empty()) f.Quote = SameText(quote, "none") ? 0 : quote[0];
  f.DateTimeFormat = std::string(Trim(get("DateTimeFormat")));
  if (const std::string d = get("DecimalSymbol"); !d.empty()) f.DecimalSymbol = d[0];
  // Columns are read from Col1 on and stop at the first missing number, so a gap ends the list.
  for (int n = 1;; ++n) {
    const std::string key = "Col" + std::to_string(n);
    const std::string v = get(key);
    if (Trim(v).empty()) break;
    f.Columns.push_back(ParseColumn(v, where(key)));
  }
  // A fixed layout can only be cut with every column's width known.
  if (f.Layout == TTextLayout::Fixed) {
    if (f.Columns.empty()) Bad(f.Described, "a fixed-length table needs its columns (Col1=...)");
    for (std::size_t i = 0; i < f.Columns.size(); ++i)
      if (f.Columns[i].Width <= 0) Bad(where("Col" + std::to_string(i + 1)), "a fixed-length column needs a width");
  }
  return true;
}

// The text after "KEY =": one blank after the "=" belongs to the layout, the rest to the value.
std::string_view SchValue(std::string_view v) {
  // The blank is dropped only from a value of two or more characters, so "SEPARATOR = " followed
  // by a blank still yields a blank separator.
  if (v.size() > 1 && v.front() == ' ') v.remove_prefix(1);
  return v;
}

bool ReadSch(const std::string& path, TTextFormat& f) {
  const std::string folder = ExtractFilePath(path);
  const std::string sch = FindFileNoCase(folder.empty() ? "." : folder, ExtractFileName(ChangeFileExt(path, ".sch")));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(sch, ec)) return false;
  std::string text, error;
  // The .sch file is read only when it is at most 1 MiB.
  if (!ReadTextFile(sch, 1 << 20, text, error)) throw ELocalTableError(error);
  f.Described = sch;
  // .sch defaults differ from Schema.ini: no header row, no quote, and every row scanned for
  // types.
  f.Header = false;
  f.Quote = 0;
  f.MaxScanRows = 0;
  int line_no = 0;
  std::vector<int> offsets;
  for (std::string_view line : SplitTextLines(text)) {
    ++line_no;
    const std::string where = sch + ", line " + std::to_string(line_no);
    // Section lines and comment lines starting with ';' carry no key.
    if (Trim(line).empty() || line.front() == '[' || line.front() == ';') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) Bad(where, "expected \"KEY = value\"");
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = SchValue(line.substr(eq + 1));
    if (SameText(key, "CHARSET")) {
      bool ok = true;
      f.CodePage = CodePageOfName(value, ok);
      if (!ok) Bad(where, "no such character set here: " + std::string(value));
    } else if (SameText(key, "FILETYPE")) {
      if (SameText(Trim(value), "FIXED")) f.Layout = TTextLayout::Fixed;
      else if (!SameText(Trim(value), "VARYING")) Bad(where, "unknown file type \"" + std::string(value) + "\"");
    } else if (SameText(key, "DELIMITER")) {
      // A blank or empty DELIMITER means values are not quoted.
      f.Quote = value.empty() || value == " " ? 0 : value[0];
    } else if (SameText(key, "SEPARATOR")) {
      if (value.empty()) Bad(where, "no separator is given");
      f.Separator = value[0];
    } else if (key.size() > 5 && SameText(key.substr(0, 5), "Field")) {
      // name,TYPE,width,decimals,offset; the name may itself hold commas, so it is read last.
      std::string_view rest = value;
      std::string_view parts[4];
      // The last four parts are split off from the right, so commas in the name survive: "Name,
      // last,CHAR,20,0,0" gives the name "Name, last".
      for (int i = 3; i >= 0; --i) {
        const std::size_t c = rest.rfind(',');
        if (c == std::string_view::npos) Bad(where, "expected \"name,TYPE,width,decimals,offset\"");
        parts[i] = Trim(rest.substr(c + 1));
        rest = rest.substr(0, c);
      }
      TTextColumn col;
      col.Name = std::string(Trim(rest));
      int decimals = 0, offset = 0;
      if (!TypeOfWord(parts[0], col.Type)) Bad(where, "unknown field type \"" + std::string(parts[0]) + "\"");
      if (!ParseInt(parts[1], col.Width) || col.Width < 0 || col.Width > 65535 || !ParseInt(parts[2], decimals) ||
          !ParseInt(parts[3], offset) || offset < 0)
        Bad(where, "the width, decimals and offset must be numbers");
      // NUMBER with no decimals is a whole number, so it becomes ftLargeint rather than ftFloat.
      if (col.Type == TFieldType::ftFloat && SameText(parts[0], "NUMBER") && decimals == 0)
        col.Type = TFieldType::ftLargeint;
      if (col.Name.empty()) Bad(where, "the field has no name");
      f.Columns.push_back(col);
      // offsets runs parallel to Columns, one entry per Field line, for the fixed layout check.
      offsets.push_back(offset);
    }
  }
  if (f.Layout == TTextLayout::Fixed) {
    // Fixed fields must follow each other without gaps: each offset equals the sum of the widths
    // before it, e.g. widths 5 and 3 need offsets 0 and 5.
    int expect = 0;
    for (std::size_t i = 0; i < f.Columns.size(); ++i) {
      if (offsets[i] != expect || f.Columns[i].Width <= 0)
        Bad(sch, "field " + std::to_string(i + 1) + " does not follow the one before it");
      expect += f.Columns[i].Width;
    }
    if (f.Columns.empty()) Bad(sch, "a fixed table needs its fields");
  }
  return true;
}

// A name as a "Col" key carries it: in double quotes (inner ones doubled) when it holds a blank
// or a quote, unless it already is one quoted name.
std::string ColumnNameText(std::string_view name) {
  std::string n(name);
  for (char& c : n)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  // A name already wrapped in quotes is left as it is; one holding no blank or quote needs none.
  const bool quoted = n.size() >= 2 && n.front() == '"' && n.back() == '"';
  if (quoted || (n.find(' ') == std::string::npos && n.find('"') == std::string::npos)) return n;
  std::string q = "\"";
  for (char c : n) {
    q += c;
    if (c == '"') q += '"';
  }
  return q + "\"";
}

bool IsMemo(TFieldType t) {
  return t == TFieldType::ftMemo || t == TFieldType::ftWideMemo || t == TFieldType::ftFmtMemo;
}

}  // namespace

TTextFormat ReadTextFormat(const std::string& path) {
  TTextFormat f;
  // Each attempt starts from a default format; a Schema.ini section takes precedence over a .sch
  // file.
  if (ReadSchemaIni(path, f)) return f;
  f = TTextFormat{};
  if (ReadSch(path, f)) return f;
  f = TTextFormat{};
  f.Described = "the text driver's defaults";
  return f;
}

bool HasSchemaIniSection(const std::string& file_name) {
  const std::string folder = ExtractFilePath(file_name);
  const std::string ini_path = FindFileNoCase(folder.empty() ? "." : folder, "Schema.ini");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(ini_path, ec)) return false;
  TIniFile ini(ini_path);
  const std::string section = ExtractFileName(file_name);
  // Same lookup as ReadSchemaIni, the UTF-8 name first, then ANSI, without parsing the section.
  return ini.SectionExists(section) || ini.SectionExists(codepage::Ansi().FromUtf8(section));
}

// Counts separators outside quoted values; a quote counts only at a value's start, and an unclosed
// quote stops the count, e.g. "a,b",c gives 1.
int CountOutsideQuotes(std::string_view line, char separator, char quote) {
  int count = 0;
  bool value_start = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (value_start && quote != 0 && line[i] == quote) {
      const std::size_t end = line.find(quote, i + 1);
      if (end == std::string_view::npos) break;
      i = end;
      value_start = false;
      continue;
    }
    value_start = false;
    if (line[i] == separator) {
      ++count;
      value_start = true;
    }
  }
  return count;
}

// Returns the 1-based position of the first separator outside quotes, or 0 when there is none or a
// quote is not closed, e.g. "a,b",c gives 6.
int PosOutsideQuotes(char separator, char quote, std::string_view line) {
  bool value_start = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (value_start && quote != 0 && line[i] == quote) {
      const std::size_t end = line.find(quote, i + 1);
      if (end == std::string_view::npos) return 0;
      i = end;
      value_start = false;
      continue;
    }
    value_start = false;
    if (line[i] == separator) return static_cast<int>(i) + 1;
  }
  return 0;
}

void WriteTextSchema(const std::string& file_name, std::string_view separator, std::string_view quote,
                     const TmoxColDefs& columns, bool memo_as_char, bool header_row, bool for_ado) {
  using enum TFieldType;
  const codepage::CodePage& ansi = codepage::Ansi();
  const std::string folder = ExtractFilePath(file_name);
  const std::string name = ExtractFileName(file_name);
  // Only the first character of the separator is used; an empty one means a tab.
  const std::string sep = separator.empty() ? std::string("\t") : std::string(separator.substr(0, 1));
  if (for_ado) {
    // The section is erased first so keys of an earlier layout do not linger among the new ones.
    TIniFile ini(FindFileNoCase(folder.empty() ? "." : folder, "Schema.ini"));
    const std::string section = ansi.FromUtf8(name);
    ini.EraseSection(section);
    auto put = [&](std::string_view key, std::string_view value) { ini.WriteString(section, key, ansi.FromUtf8(value)); };
    put("ColNameHeader", header_row ? "True" : "False");
    put("Format", sep == "," ? "CSVDelimited" : sep == "\t" ? "TabDelimited" : "Delimited(" + sep + ")");
    put("CurrencyThousandSymbol", "");
    put("CurrencyDecimalSymbol", ".");
    put("DecimalSymbol", ".");
    if (!quote.empty()) put("TextDelimiter", quote.substr(0, 1));
    put("MaxScanRows", "25");
    put("CharacterSet", "ANSI");
    int n = 0;
    for (const TmoxColDef& c : columns) {
      std::string type = "Char";
      // String columns keep their size, or 255 when it is unknown; other types get fixed widths
      // from the switch.
      int width = c.Size > 0 ? c.Size : 255;
      switch (c.DataType) {
        case ftSmallint: case ftWord: type = "Integer"; width = 14; break;
        case ftInteger: case ftAutoInc: type = "Integer"; width = 18; break;
        case ftBoolean: type = "Bit"; width = 1; break;
        case ftFloat: case ftCurrency: case ftBCD: type = "Float"; width = 20; break;
        case ftDate: case ftTime: case ftDateTime: type = "Date"; width = 20; break;
        case ftLargeint: type = "Integer"; width = 20; break;
        default:
          if (IsMemo(c.DataType) && !memo_as_char) type = "LongChar";
          break;
      }
      // With a header row the width is widened to the name's length in characters, so the name
      // fits its column.
      if (header_row) width = std::max(width, static_cast<int>(codepage::Utf8Length(c.Name)));
      // Columns are numbered from Col1 without gaps, which is how ReadSchemaIni finds them.
      put("Col" + std::to_string(++n), ColumnNameText(c.Name) + " " + type + " Width " + std::to_string(width));
    }
    ini.UpdateFile();
    return;
  }
  std::string text;
  auto line = [&](std::string_view s) {
    std::string l(s);
    // Control characters would break the line structure that ReadSch splits on.
    for (char& ch : l)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
    ansi.AppendFromUtf8(text, l);
    text += "\r\n";
  };
  std::string title = ExtractFileName(ChangeFileExt(file_name, ""));
  for (char& ch : title)
    if (ch == '[' || ch == ']') ch = '_';
  line("[" + title + "]");
  line("CHARSET = ASCII");
  line("FILETYPE = VARYING");
  // With no quote the line ends after "= ", which ReadSch reads as unquoted values.
  line("DELIMITER = " + std::string(quote.substr(0, quote.empty() ? 0 : 1)));
  line("SEPARATOR = " + sep);
  int offset = 0, n = 0;
  for (const TmoxColDef& c : columns) {
    std::string type = "CHAR";
    int width = c.Size > 0 ? c.Size : 255;
    switch (c.DataType) {
      case ftSmallint: case ftWord: type = "NUMBER"; width = 14; break;
      case ftInteger: case ftAutoInc: type = "NUMBER"; width = 18; break;
      case ftBoolean: type = "BOOL"; width = 1; break;
      case ftFloat: case ftCurrency: case ftBCD: type = "FLOAT"; width = 20; break;
      // Dates and times keep the CHAR type here and differ only in width.
      case ftDate: case ftTime: width = 12; break;
      case ftDateTime: width = 20; break;
      case ftLargeint: type = "LONGINT"; width = 20; break;
      default: break;
    }
    // The line is split at its commas: one inside a name would shift every part after it.
    std::string field_name = c.Name;
    for (char& ch : field_name)
      if (ch == ',') ch = '_';
    // Offsets are running sums of the widths, the rule ReadSch checks for a fixed layout; FLOAT
    // fields get 2 decimals.
    line("Field" + std::to_string(++n) + " = " + field_name + "," + type + "," + std::to_string(width) + "," +
         (type == "FLOAT" ? "2" : "0") + "," + std::to_string(offset));
    offset += width;
  }
  const std::string target = ChangeFileExt(file_name, ".sch");
  // Writing to a temporary file and renaming it over the target replaces the .sch in one step, so
  // no half-written file is left in its place.
  const std::string tmp = target + ".tmp-schema";
  {
    TFileStream out(tmp, TFileStream::Mode::CreateAlways);
    out.Write(text);
    out.Close();
  }
  std::filesystem::rename(tmp, target);
}
