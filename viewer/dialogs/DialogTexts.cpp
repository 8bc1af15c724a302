/*
 * Pure helpers behind the table, field, index and form-view dialogs: lookups from header bytes and
 * type values to display texts, the mapping from list entries to the engine's field letters and
 * sizes, checks on index names, and the layout rectangles of the form view. None of them keeps
 * state or touches a window. The level argument changes only what is produced for level 7 and, for
 * floats, level 3.
 */
#include "DialogTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>

namespace lumdlg {

QString FileTypeText(std::uint8_t version) {
  // Any version byte not listed gives "Unknown".
  switch (version) {
    case 0x02: return "FoxBASE";
    case 0x03: return "FoxBASE+/Dbase III plus, no memo";
    case 0x05: return "EXCLUSIVE MODE";
    case 0x30: return "Visual FoxPro";
    case 0x31: return "Visual FoxPro, autoincrement enabled";
    case 0x43: return "dBASE IV SQL table files, no memo";
    case 0x63: return "dBASE IV SQL system files, no memo";
    case 0x83: return "FoxBASE+/dBASE III PLUS, with memo";
    case 0x8B: return "dBASE IV with memo";
    case 0xCB: return "dBASE IV SQL table files, with memo";
    case 0xF5: return "FoxPro 2.x (or earlier) with memo";
    case 0xFB: return "FoxBASE";
    default: return "Unknown";
  }
}

QString LanguageIdText(int id) {
  // IDs with no text fall back to their decimal number, e.g. 0x50 shows as "80".
  switch (id) {
    case 0: return "No codepage defined";
    case 1: return "Codepage 437  US MSDOS";
    case 2: return "Codepage 850  International MS-DOS";
    case 3: return "Codepage 1252  Windows ANSI";
    case 4: return "Codepage 10000  Standard MacIntosh";
    case 0x64: return "Codepage 852  Easern European MS-DOS";
    case 0x65: return "Codepage 866  Russian MS-DOS";
    case 0x66: return "Codepage 865  Nordic MS-DOS";
    case 0x67: return "Codepage 861  Icelandic MS-DOS";
    case 0x68: return "Codepage 895  Kamenicky (Czech) MS-DOS";
    case 0x69: return "Codepage 620  Mazovia (Polish) MS-DOS";
    case 0x6A: return "Codepage 737  Greek MS-DOS (437G)";
    case 0x6B: return "Codepage 857  Turkish MS-DOS";
    case 0x78: return "Codepage 950  Chinese (Hong Kong SAR, Taiwan) Windows";
    case 0x79: return "Codepage 949  Korean Windows";
    case 0x7A: return "Codepage 936  Chinese (PRC, Singapore) Windows";
    case 0x7B: return "Codepage 932  Japanese Windows";
    case 0x7C: return "Codepage 874  Thai Windows";
    case 0x7D: return "Codepage 1255  Hebrew Windows";
    case 0x7E: return "Codepage 1256  Arabic Windows";
    case 0x96: return "Codepage 10007  Russian MacIntosh";
    case 0x97: return "Codepage 10029  MacIntosh EE";
    case 0x98: return "Codepage 10006  Greek MacIntosh";
    case 0xC8: return "Codepage 1250  Eastern European Windows";
    case 0xC9: return "Codepage 1251  Russian Windows";
    case 0xCA: return "Codepage 1254  Turkish Windows";
    case 0xCB: return "Codepage 1253  Greek Windows";
    default: return QString::number(id);
  }
}

QString FieldTypeText(TFieldType type) {
  switch (type) {
    case TFieldType::ftUnknown: return "Unknown";
    case TFieldType::ftString: return "Text";
    case TFieldType::ftSmallint: return "SmallInt";
    // Integer and word types share the one "Numeric" text.
    case TFieldType::ftInteger:
    case TFieldType::ftWord: return "Numeric";
    case TFieldType::ftBoolean: return "Logic";
    case TFieldType::ftFloat: return "Float";
    case TFieldType::ftCurrency: return "Currency";
    case TFieldType::ftBCD: return "BCD";
    case TFieldType::ftDate: return "Date";
    case TFieldType::ftTime: return "Time";
    case TFieldType::ftDateTime: return "DateTime";
    case TFieldType::ftBytes: return "Bytes";
    case TFieldType::ftVarBytes: return "vBytes";
    case TFieldType::ftAutoInc: return "AutoInc";
    case TFieldType::ftBlob: return "BLOB";
    case TFieldType::ftMemo: return "Memo";
    case TFieldType::ftGraphic: return "Graphic";
    default: return QString();
  }
}

QString LastUpdatedText(int year_byte, int month, int day) {
  // Single-digit day and month are not padded, and there is a trailing space; the year gets two
  // digits. For example day 3, month 7, year byte 105 gives "3/7/05 ".
  return QString::asprintf("%d/%d/%.2d ", day, month, year_byte % 100);
}

// Reads b[0] to b[29], so the buffer must hold at least 30 bytes.
THeaderTexts DecodeHeader(const unsigned char* b) {
  // Little-endian 16-bit value; bytes 8 and 9 of 0x41, 0x01 give 321, shown as "321 bytes".
  auto u16 = [&](int at) { return static_cast<unsigned>(b[at]) | static_cast<unsigned>(b[at + 1]) << 8; };
  // Little-endian 32-bit record count from bytes 4 to 7.
  const std::uint32_t count = static_cast<std::uint32_t>(b[4]) | static_cast<std::uint32_t>(b[5]) << 8 |
                              static_cast<std::uint32_t>(b[6]) << 16 | static_cast<std::uint32_t>(b[7]) << 24;
  THeaderTexts t;
  t.file_type = FileTypeText(b[0]);
  t.records = QString::number(count);
  t.header_size = QString::number(u16(8)) + " bytes";
  t.record_size = QString::number(u16(10)) + " bytes";
  t.last_updated = LastUpdatedText(b[1], b[2], b[3]);
  // Only a byte of exactly 1 counts as set; any other value reads as false.
  t.indexed = b[28] == 1;
  t.encrypted = b[15] == 1;
  t.language = LanguageIdText(b[29]);
  return t;
}

QStringList NewTableTypes(int level) {
  QStringList types{"Text", "Integer", "Date", "Boolean", "Float", "Memo"};
  // AutoInc is offered only at level 7.
  if (level == 7) types << "AutoInc";
  return types;
}

namespace {
// Surrounding spaces are ignored; empty or non-numeric text gives the fallback.
int Number(const QString& text, int fallback) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? v : fallback;
}
}  // namespace

TNativeField NewTableField(const QString& type, const QString& size, const QString& precision,
                           int level, char previous) {
  TNativeField f;
  // Size and precision keep what was typed (0 when not a number) unless the type sets them below.
  f.size = Number(size, 0);
  f.precision = Number(precision, 0);
  if (type == "Text") {
    f.letter = 'C';
  } else if (type == "Memo") {
    f.letter = 'M';
  } else if (type == "Date") {
    f.letter = 'D';
  } else if (type == "AutoInc") {
    f.letter = '+';
  } else if (type == "Numeric") {
    f.letter = 'N';
  } else if (type == "Logic" || type == "Boolean") {
    f.letter = 'L';
  } else if (type == "Integer") {
    // The size box is off for numbers, so the width is the type's own: a 32-bit integer at
    // level 7, nine digits elsewhere (still read as an integer).
    f.letter = level == 7 ? 'I' : 'N';
    f.size = level == 7 ? 4 : 9;
    f.precision = 0;
  } else if (type == "Float") {
    // Example: "Float" at level 4 with an empty precision gives 'F', size 18, precision 8. At
    // level 3 it gives 'N', 18, 8, and at level 7 'O', 8, 0.
    f.letter = level == 7 ? 'O' : level == 3 ? 'N' : 'F';
    f.size = level == 7 ? 8 : 18;
    if (level == 7) f.precision = 0;
    else if (f.precision <= 0) f.precision = 8;
  } else {
    // Size and precision stay as typed for such a row.
    f.letter = previous;
  }
  return f;
}

QStringList AddFieldTypes() {
  return {"TEXT", "INTEGER", "BIT", "CURRENCY", "DATETIME", "FLOAT", "MEMO", "AUTOINCREMENT", "BLOB", "OLE", "DATE"};
}

char AddFieldLetter(const QString& entry, int level) {
  if (entry == "TEXT") return 'C';
  // Integer and currency both become the same numeric letter.
  if (entry == "INTEGER" || entry == "CURRENCY") return 'N';
  if (entry == "BIT") return 'L';
  // dBase 7 keeps date-times as '@'; 'T' is FoxPro's and would make a level-7 table unreadable.
  if (entry == "DATETIME") return level == 7 ? '@' : 'T';
  if (entry == "FLOAT") return 'O';
  if (entry == "MEMO" || entry == "OLE") return 'M';
  // "AUTO INCREMENT" is also accepted, though the list offers only the unspaced entry.
  if (entry == "AUTOINCREMENT" || entry == "AUTO INCREMENT") return '+';
  if (entry == "BLOB") return 'B';
  if (entry == "DATE") return 'D';
  return 0;
}

// For example, " 12 " gives 12 and "abc" gives 30.
int AddFieldSize(const QString& text) { return Number(text, 30); }

QString IndexNameProblem(const QString& name, const QString& table_path) {
  // The checks run in order: empty, folder separator, dot names, then names with an extension. A
  // name without an extension is always allowed.
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return "An index needs a name.";
  if (trimmed.contains('/') || trimmed.contains('\\'))
    return "An index name cannot contain a folder: \"" + trimmed + "\".";
  if (trimmed == "." || trimmed == "..") return "\"" + trimmed + "\" is not an index name.";
  const QFileInfo table(table_path);
  const QString stem = table.completeBaseName();
  const QFileInfo idx(trimmed);
  const QString ext = idx.suffix().toLower();
  if (ext.isEmpty()) return {};
  const QString base = idx.completeBaseName();
  // The table's own files, under any case: the table, its memo, its production index.
  if (trimmed.compare(table.fileName(), Qt::CaseInsensitive) == 0 ||
      (base.compare(stem, Qt::CaseInsensitive) == 0 &&
       (ext == "dbf" || ext == "dbt" || ext == "fpt" || ext == "mdx")))
    return "The index \"" + trimmed + "\" would overwrite the table's own file.";
  if (ext == "dbf" || ext == "dbt" || ext == "fpt")
    return "The index \"" + trimmed + "\" would overwrite a table or memo file.";
  if (ext == "mdx") return "A tag of the production index is named without an extension.";
  return {};
}

std::vector<TFormRow> FormViewGeometry(const std::vector<TFormColumn>& columns, int window_width) {
  std::vector<TFormRow> rows;
  int blobs_before = 0;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    // Rows sit 18 px apart, and each blob row above adds 76 more (its editor is 95 high, not 17).
    // Columns [text, blob, text] get tops 45, 63 and 157.
    const int top = 45 + 18 * static_cast<int>(k) + 76 * blobs_before;
    TFormRow r;
    r.blob = columns[k].blob;
    r.caption = QRect(12, top, 110, 17);
    int width = columns[k].width;
    // A column as wide as the window or wider is cut to 300 px less than the window.
    if (width >= window_width) width = window_width - 300;
    if (r.blob) {
      // Blob editors are at least 300 px wide; others at least 1 px, since the cut above can go
      // negative.
      width = std::max(width, 300);
      r.editor = QRect(120, top, width, 95);
      ++blobs_before;
    } else {
      r.editor = QRect(120, top, std::max(width, 1), 17);
    }
    rows.push_back(r);
  }
  return rows;
}

}  // namespace lumdlg
