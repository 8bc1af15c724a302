/*
 * Derives the width and schema type name that describe each column of a text table, in ADO or BDE
 * naming, and quotes names for such a schema. Widths are fixed per field type for numbers and
 * dates and come from the field's size or name otherwise. SchemaSafeName uses IsQuotedName so that
 * an already quoted name is not quoted again.
 */
#include "TextColumns.h"

int TextColumnWidth(const TField& field, TTextNaming naming, bool include_memo) {
  using enum TFieldType;
  const TFieldType t = field.DataType();
  // These widths ignore the field's size; only ftDate and ftTime depend on the naming, giving 20
  // for Ado and 12 for Bde.
  switch (t) {
    case ftSmallint: case ftWord: return 14;
    case ftInteger: case ftAutoInc: return 18;
    case ftBoolean: return 1;
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: return 20;
    case ftDate: case ftTime: return naming == TTextNaming::Ado ? 20 : 12;
    case ftDateTime: return 20;
    case ftLargeint: return 20;
    default: break;
  }
  if ((t == ftMemo || t == ftOraClob || t == ftWideMemo) && !include_memo)
    return static_cast<int>(FieldTypeName(t).size()) - 2;  // "Memo", "OraClob", "WideMemo"
  // A graphic column is as wide as its field name, with a minimum of 9: a five-character name
  // gives 9 and a fourteen-character name gives 14.
  if (t == ftGraphic) {
    const int name = static_cast<int>(field.FieldName().size());
    return name > 9 ? name : 9;
  }
  // A size of 0 means no declared size and becomes 255; a memo-like field of size 1 is also
  // widened to 255.
  int size = field.Size();
  if (size == 0) size = 255;
  if (size == 1 && (t == ftMemo || t == ftFmtMemo || t == ftOraClob || t == ftWideMemo)) size = 255;
  return size;
}

std::string_view TextSchemaType(TFieldType type, TTextNaming naming) {
  using enum TFieldType;
  const bool ado = naming == TTextNaming::Ado;
  switch (type) {
    case ftSmallint: case ftWord: case ftInteger: case ftAutoInc:
      return ado ? "Integer" : "NUMBER";
    case ftBoolean:
      return ado ? "Bit" : "BOOL";
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
      return ado ? "Float" : "FLOAT";
    case ftDate: case ftTime: case ftDateTime:
      return ado ? "Date" : "CHAR";
    case ftLargeint:
      return ado ? "Integer" : "LONGINT";
    default:
      return ado ? "Char" : "CHAR";
  }
}

// With a double quote as `quote`, "a""b" is accepted, "a"b" is rejected because its inner quote is
// alone, and "" with nothing inside is accepted.
bool IsQuotedName(std::string_view name, char quote) {
  if (name.size() < 2 || name.front() != quote || name.back() != quote) return false;
  // Inside, every quote comes as a pair: a lone one would end the name early.
  const std::string_view inner = name.substr(1, name.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != quote) continue;
    if (i + 1 >= inner.size() || inner[i + 1] != quote) return false;
    ++i;
  }
  return true;
}

// For example, a"b c contains a blank and becomes "a""b c", while ABC_1 contains no listed
// character and is returned unchanged; a double quote is itself in the list, so a stray one forces
// quoting.
std::string SchemaSafeName(std::string_view name) {
  if (IsQuotedName(name, '"')) return std::string(name);
  static constexpr std::string_view kSpecial = " !\"#$%&'()*+,/:;<=>?@\\^`|~";
  if (name.find_first_of(kSpecial) == std::string_view::npos) return std::string(name);
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}
