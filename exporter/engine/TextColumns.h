// Column widths and schema types of text-table columns, as "Schema.ini" (ADO naming) and
// ".sch" files (BDE naming) describe them.
#pragma once

#include <string>
#include <string_view>

#include "Field.h"

enum class TTextNaming { Ado, Bde };

// The width a column of this field takes in a fixed-width text table.
int TextColumnWidth(const TField& field, TTextNaming naming, bool include_memo);
// "Integer", "Bit", "Float", "Date", "Char" (ADO) or "NUMBER", "BOOL", "FLOAT", "LONGINT",
// "CHAR" (BDE).
std::string_view TextSchemaType(TFieldType type, TTextNaming naming);
// Whether `name` is one name enclosed in `quote`, every quote inside it doubled.
bool IsQuotedName(std::string_view name, char quote);
// A name as a schema-described text table can carry it: names with blanks or punctuation
// are enclosed in double quotes with inner double quotes doubled (unless the name already
// is one such quoted name).
std::string SchemaSafeName(std::string_view name);
