// What the viewer's dialogs compute without a window: the texts of the table header, the
// type letters behind the field type lists, the rows of the form view and the index names
// that are safe to create. Kept apart so that they are tested without a display.
#pragma once

#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

#include "FieldType.h"

namespace lumdlg {

// "File type" for the version byte of a table.
QString FileTypeText(std::uint8_t version);
// "Language ID" for the language driver ID; an ID without a text shows as its number.
QString LanguageIdText(int id);
// The field list's type column for a record-source data type; empty for types it does not name.
QString FieldTypeText(TFieldType type);

// The first 30 bytes of a table file, read as the "Table Info" window shows them.
struct THeaderTexts {
  QString file_type;
  QString records;
  QString header_size;
  QString record_size;
  QString last_updated;
  QString language;
  bool indexed = false;
  bool encrypted = false;
};
THeaderTexts DecodeHeader(const unsigned char* bytes);
// Day/month/year with a two-digit year: the header keeps the year since 1900, so 2026 is 126
// and shows as 26.
QString LastUpdatedText(int year_byte, int month, int day);

// A field as the New Table list describes it, turned into what the engine needs.
struct TNativeField {
  char letter = 0;
  int size = 0;
  int precision = 0;
};
// The type names the "Type" list offers at a table level.
QStringList NewTableTypes(int level);
// The letter and sizes for a row of the New Table list. `previous` is the letter of the row
// before (0 for the first); a type text the list does not know takes it.
TNativeField NewTableField(const QString& type, const QString& size, const QString& precision,
                           int level, char previous);

// The Add Field and Alter Field Type entries, in list order.
QStringList AddFieldTypes();
// The letter an entry creates at a level; 0 for an unknown entry.
char AddFieldLetter(const QString& entry, int level);
// "Size" as typed: a number, or 30 when it is not one.
int AddFieldSize(const QString& text);

// Why an index of this name must not be created for the table at `table_path` (empty: it
// may). A name with an extension becomes a file beside the table, so it must not be the
// table itself, its memo or production index, or reach into another folder.
QString IndexNameProblem(const QString& name, const QString& table_path);

// One row of the form view: the caption box and the editor, in the scroll area's pixels.
struct TFormRow {
  QRect caption;
  QRect editor;
  bool blob = false;
};
struct TFormColumn {
  int width = 64;
  bool blob = false;
};
std::vector<TFormRow> FormViewGeometry(const std::vector<TFormColumn>& columns, int window_width);

}  // namespace lumdlg
