/*
 * Writes records into an xlsx workbook through libxlsxwriter, one record per row, spreading rows
 * over numbered sheets when a row limit per sheet is set. ExportToStream picks the file the
 * library writes: the target file itself when it is an empty file stream, else an in-memory file
 * that is copied into the stream at the end. WriteHeader plans a number format per mapped column
 * and opens the first sheet. WriteRecord moves to the next row or sheet before the base class
 * writes the cells, and WriteCell sends each value as a number, boolean or text while tracking
 * column widths and counts of values it could not write as numbers. WriteFooter sets the widths,
 * closes the workbook and turns those counts into notes.
 */
#include "ExportXLSX.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ExactNumbers.h"
#include "ValueText.h"

namespace {

// Day numbers of the workbook: the same count from 1899-12-30 as TDateTime from 1900-03-01
// on, up to 9999-12-31. Earlier days have no day number all readers agree on: the format
// counts a 29th of February 1900 that never was, some readers do not (LibreOffice shows day
// 1 as 1899-12-31, Excel and openpyxl as 1900-01-01). Those dates go out as text.
constexpr double kFirstSheetDay = 61;          // 1900-03-01 as TDateTime
// Exclusive upper bound: a value equal to it already goes out as text.
constexpr double kPastLastSheetDay = 2958466;  // 10000-01-01

// Widths are counted in characters of the sheet's default font; a column stays readable
// however long its longest text is.
constexpr double kMaxWidth = 80;
constexpr double kMinWidth = 4;

// The sign goes before the zero padding, and `digits` counts digits only: -5 with 4 digits gives
// "-0005", and 7 with 2 gives "07".
void AppendPadded(std::string& out, int v, int digits) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const auto n = static_cast<int>(r.ptr - buf);
  if (n < digits) out.append(static_cast<std::size_t>(digits - n), '0');
  out.append(buf, r.ptr);
}

// "yyyy-mm-dd", with " hh:mm:ss" for a date and time: what a date the workbook cannot count
// shows as text.
std::string IsoText(TDateTime dt, bool with_time) {
  std::string s;
  int y, mo, d;
  DecodeDate(dt, y, mo, d);
  AppendPadded(s, y, 4);
  s += '-';
  AppendPadded(s, mo, 2);
  s += '-';
  AppendPadded(s, d, 2);
  if (with_time) {
    int h, mi, sec, ms;
    DecodeTime(dt, h, mi, sec, ms);
    s += ' ';
    AppendPadded(s, h, 2);
    s += ':';
    AppendPadded(s, mi, 2);
    s += ':';
    AppendPadded(s, sec, 2);
  }
  return s;
}

// Counts the characters of the shortest text that reads back as the same double, e.g. 0.25 gives
// "0.25", 4 characters.
double NumberWidth(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return static_cast<double>(r.ptr - buf);
}

}  // namespace

TMoxExport2XLSX::TMoxExport2XLSX() = default;

// Frees a workbook still open, e.g. after a failed run, without writing it.
TMoxExport2XLSX::~TMoxExport2XLSX() { Close(); }

// Each handle is reset after it is released, so a second call does nothing more.
void TMoxExport2XLSX::Close() {
  // A workbook of a failed run is dropped without being written out.
  if (book_) lxw_workbook_free(book_);
  book_ = nullptr;
  sheets_.clear();
  if (memfd_ >= 0) ::close(memfd_);
  memfd_ = -1;
}

// Any library error ends the run; the message names the step and the number of records written so
// far.
void TMoxExport2XLSX::Check(int error, const char* what) {
  if (error == LXW_NO_ERROR) return;
  throw EMoxExportError("ExpErr-00074: Cannot write the workbook (" + std::string(what) + ", record " +
                        std::to_string(record_) + "): " + lxw_strerror(static_cast<lxw_error>(error)));
}

// Order matters: earlier state is dropped, the output file is chosen, and the base run drives
// header, titles, records and footer. The in-memory file holds a whole workbook only after
// WriteFooter has closed it, so the copy into `stream` follows the base run.
void TMoxExport2XLSX::ExportToStream(TStream& stream) {
  Close();
  columns_.clear();
  record_ = 0;
  // One record is one row.
  SetDestCols(1);
  sheet_row_ = -1;
  // The library writes a workbook to a file of its own naming. A run's own file (empty so far,
  // built beside the target) is named as it is; any other stream gets the workbook through a
  // file that lives only in memory and is copied in when complete.
  auto* file = dynamic_cast<TFileStream*>(&stream);
  // A non-empty file stream takes the in-memory route, so the library never writes over existing
  // bytes.
  if (file && file->Size() == 0) {
    path_ = file->FileName();
  } else {
    memfd_ = ::memfd_create("workbook", MFD_CLOEXEC);
    if (memfd_ < 0) throw EStreamError(std::string("Cannot make room for the workbook. ") + std::strerror(errno));
    // The in-memory file gets a path through the process's file-descriptor directory, since the
    // library opens its output by name.
    path_ = "/proc/self/fd/" + std::to_string(memfd_);
  }
  try {
    TMoxExport::ExportToStream(stream);
    if (memfd_ >= 0) {
      // The copy is read from the first byte of the in-memory file.
      if (::lseek(memfd_, 0, SEEK_SET) != 0) throw EStreamError("Cannot read the workbook back.");
      // The workbook is copied in blocks of 65,536 bytes until read reports the end.
      std::string chunk(1 << 16, '\0');
      for (;;) {
        const ssize_t n = ::read(memfd_, chunk.data(), chunk.size());
        if (n < 0) throw EStreamError(std::string("Cannot read the workbook back. ") + std::strerror(errno));
        if (n == 0) break;
        stream.Write(chunk.data(), static_cast<std::size_t>(n));
      }
    }
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

void TMoxExport2XLSX::WriteHeader() {
  const int count = MappingCount();
  if (count > kMaxColumns)
    throw EMoxExportError("ExpErr-00071: A sheet holds at most " + std::to_string(kMaxColumns) +
                          " columns; this export has " + std::to_string(count) + ".");
  // With a title row, a limit of one row would leave no row for records on any sheet.
  if (SheetRowCount > kMaxSheetRows || (SheetRowCount == 1 && NeedTitle))
    throw EMoxExportError("ExpErr-00071: Rows per sheet (" + std::to_string(SheetRowCount) +
                          ") must be at least 2 with a title row and at most " + std::to_string(kMaxSheetRows) +
                          ", what a sheet holds; 0 puts every record on one sheet.");
  // A limit of 0 (or less) means one sheet of the full size; WriteRecord then fails instead of
  // starting a new sheet.
  row_limit_ = SheetRowCount > 0 ? SheetRowCount : kMaxSheetRows;
  lxw_workbook_options options{};
  // Rows go to an unnamed temporary file as they are written; memory stays flat.
  options.constant_memory = LXW_TRUE;
  book_ = workbook_new_opt(path_.c_str(), &options);
  if (!book_) throw EStreamError("Cannot create file \"" + ExportFileName() + "\".");
  // The bold format is used only for title cells.
  bold_ = workbook_add_format(book_);
  format_set_bold(bold_);
  lxw_format* date = nullptr;
  lxw_format* date_time = nullptr;
  lxw_format* time = nullptr;
  // Creates each date, time or date-time format once, on first use, and shares it among all
  // columns of that kind. Columns left without a format have a null pointer and get the general
  // format.
  auto format = [&](lxw_format*& f, const std::string& text) {
    if (!f) {
      f = workbook_add_format(book_);
      format_set_num_format(f, text.c_str());
    }
    return f;
  };
  columns_.assign(static_cast<std::size_t>(count), {});
  for (int i = 0; i < count; ++i) {
    const TField& field = MappingField(i);
    const TFieldType t = field.DataType();
    ColumnPlan& c = columns_[static_cast<std::size_t>(i)];
    if (t == TFieldType::ftDate) {
      c.number = format(date, DateFormat);
    } else if (t == TFieldType::ftTime) {
      c.number = format(time, TimeFormat);
    } else if (IsDateTimeType(t)) {
      c.number = format(date_time, DateTimeFormat);
    } else if (IsIntegerType(t)) {
      // All digits, where the general format would round long ones to an exponent.
      c.number = workbook_add_format(book_);
      format_set_num_format(c.number, "0");
    } else if (IsNumericType(t)) {
      // The field's decimals, else the general format that shows the value as it is.
      const int decimals = std::min(field.Precision(), 15);
      if (decimals > 0) {
        c.number = workbook_add_format(book_);
        format_set_num_format(c.number, ("0." + std::string(static_cast<std::size_t>(decimals), '0')).c_str());
      }
    }
    // Date and time columns start as wide as their format text, e.g. 10 for "yyyy-mm-dd".
    // WriteCell does not widen them for numbers.
    if (c.number && IsDateTimeType(t))
      c.width = static_cast<double>((t == TFieldType::ftDate ? DateFormat : t == TFieldType::ftTime ? TimeFormat
                                                                                                  : DateTimeFormat).size());
  }
  StartSheet();
}

// Sheet numbers start at 1.
std::string TMoxExport2XLSX::SheetName(int number) const { return "Sheet" + std::to_string(number); }

void TMoxExport2XLSX::StartSheet() {
  lxw_worksheet* sheet = workbook_add_worksheet(book_, SheetName(static_cast<int>(sheets_.size()) + 1).c_str());
  if (!sheet) throw EMoxExportError("ExpErr-00074: Cannot add a sheet to the workbook.");
  sheets_.push_back(sheet);
  // -1 because WriteTitle and WriteRecord increment before writing, so a new sheet's first row is
  // row 0.
  sheet_row_ = -1;
}

// Writes into the newest sheet, at the next row. WriteRecord calls it again for every sheet after
// the first.
void TMoxExport2XLSX::WriteTitle() {
  lxw_worksheet* sheet = sheets_.back();
  ++sheet_row_;
  for (int i = 0; i < MappingCount(); ++i) {
    const std::string_view title = DestName(i);
    if (!codepage::IsValidUtf8(title) || codepage::Utf8Length(title) > kMaxTextChars)
      throw EMoxExportError("ExpErr-00072: The column title '" + std::string(title.substr(0, 60)) +
                            "' is no text a cell holds (valid UTF-8 of at most 32767 characters).");
    // Copied into `scratch_` because the library takes a NUL-terminated string and a string_view
    // carries no terminator.
    scratch_.assign(title);
    Check(worksheet_write_string(sheet, static_cast<lxw_row_t>(sheet_row_), static_cast<lxw_col_t>(i),
                                 scratch_.c_str(), bold_),
          "title");
    // Bold letters are a little wider.
    Widen(i, static_cast<double>(codepage::Utf8Length(title)) * 1.1);
  }
  // The titles stay in view while the records scroll.
  worksheet_freeze_panes(sheet, 1, 0);
}

void TMoxExport2XLSX::WriteRecord() {
  // `sheet_row_` is the last row written. With a limit of 1000 and a title, the title fills row 0
  // and records fill rows 1 to 999; the next record starts a new sheet, which gets its own title.
  if (sheet_row_ + 1 >= row_limit_) {
    if (SheetRowCount <= 0)
      throw EMoxExportError("ExpErr-00073: A sheet holds at most " + std::to_string(kMaxSheetRows) +
                            " rows" + (NeedTitle ? " (the title row included)" : "") + "; record " +
                            std::to_string(record_ + 1) +
                            " does not fit. Set rows per sheet to spread the records over several sheets.");
    StartSheet();
    if (NeedTitle) WriteTitle();
  }
  ++sheet_row_;
  // Counts records across all sheets; error messages name a record by this count.
  ++record_;
  TMoxExport::WriteRecord();
}

// A column's width only grows, to its widest value.
void TMoxExport2XLSX::Widen(int col, double chars) {
  double& w = columns_[static_cast<std::size_t>(col)].width;
  if (chars > w) w = chars;
}

void TMoxExport2XLSX::TextCell(int col, std::string_view text) {
  const std::size_t chars = codepage::Utf8Length(text);
  // The length is checked before the empty test, though an empty text can never exceed it.
  if (chars > kMaxTextChars)
    throw EMoxExportError("ExpErr-00072: Record " + std::to_string(record_) + ", column '" + std::string(DestName(col)) +
                          "': a text of " + std::to_string(chars) + " characters is longer than a cell holds (" +
                          std::to_string(kMaxTextChars) + ").");
  if (text.empty()) return;  // an empty text is an empty cell
  scratch_.assign(text);
  Check(worksheet_write_string(sheets_.back(), static_cast<lxw_row_t>(sheet_row_), static_cast<lxw_col_t>(col),
                               scratch_.c_str(), nullptr),
        "text");
  // The widest line of the text counts.
  std::size_t widest = 0, start = 0;
  // Lines are split at '\n', and `start <= size` also measures the empty line after a final
  // newline. For "ab\ncde" the widths are 2 and 3, so the column widens to 3.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    widest = std::max(widest, codepage::Utf8Length(text.substr(start, end - start)));
    start = end + 1;
  }
  Widen(col, static_cast<double>(widest));
}

// Chooses the cell type from the value's kind rather than the field type. Values that cannot be
// written as numbers go out as text, and each such case is counted in the column's plan for the
// notes in WriteFooter.
void TMoxExport2XLSX::WriteCell(const TColumn*, int index) {
  using K = TVariant::Kind;
  const TField& field = MappingField(index);
  const TVariant& v = field.Value();
  const TFieldType type = field.DataType();
  ColumnPlan& c = columns_[static_cast<std::size_t>(index)];
  lxw_worksheet* sheet = sheets_.back();
  const auto row = static_cast<lxw_row_t>(sheet_row_);
  const auto col = static_cast<lxw_col_t>(index);
  // Prints the value with 16 significant digits and reads it back to see what the library would
  // store. For 0.1 + 0.2 this gives "0.3", which differs, so the value is counted as rounded. For
  // the largest double, the rounded text reads back as infinite, so the value goes out as text.
  auto number = [&](double d) {
    // The library writes 16 significant digits: the largest numbers would read back as
    // infinite, and they go out as text; others come back within a unit of the 16th digit.
    char shown[40];
    std::snprintf(shown, sizeof shown, "%.16g", d);
    const double back = std::strtod(shown, nullptr);
    if (!std::isfinite(back)) {
      ++c.as_text;
      char exact[40];
      // The shortest text that reads back as the same double.
      TextCell(index, std::string_view(exact, static_cast<std::size_t>(std::to_chars(exact, exact + sizeof exact, d).ptr - exact)));
      return;
    }
    if (back != d) ++c.rounded;
    Check(worksheet_write_number(sheet, row, col, d, c.number), "number");
    if (!IsDateTimeType(type)) Widen(index, NumberWidth(d));
  };
  switch (v.kind()) {
    // A null value leaves the cell empty.
    case K::Null:
      return;
    case K::Boolean:
      Check(worksheet_write_boolean(sheet, row, col, v.boolean() ? 1 : 0, nullptr), "boolean");
      // Five characters, the longer of the two boolean words.
      Widen(index, 5);
      return;
    case K::Integer:
      if (exactnumbers::IntegerFitsDouble(v.integer())) {
        number(static_cast<double>(v.integer()));
      } else {
        ++c.as_text;
        TextCell(index, std::to_string(v.integer()));
      }
      return;
    case K::Float:
    case K::DateTime: {
      const double d = v.real();
      // Times are fractions of a day and go out as numbers with no range test.
      if (type == TFieldType::ftTime) {
        number(d);
      } else if (IsDateTimeType(type) || v.kind() == K::DateTime) {
        // The negated test also catches NaN, which fails both comparisons. A value of 60, before
        // 1900-03-01, goes out as text.
        if (!(d >= kFirstSheetDay && d < kPastLastSheetDay)) {
          c.date_outside = true;
          ++c.as_text;
          TextCell(index, IsoText(d, type != TFieldType::ftDate));
        } else {
          number(d);
        }
      } else if (std::isfinite(d)) {
        number(d);
      } else {
        ++c.as_text;
        // Non-finite floats of plain number fields are written as words.
        TextCell(index, std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity");
      }
      return;
    }
    case K::Currency:
    case K::Decimal: {
      const std::string text = v.kind() == K::Currency ? exactnumbers::CurrencyText(v.currency())
                                                       : exactnumbers::CanonicalDecimal(v.str());
      // The exact decimal text decides whether a double holds the value. When that text is empty,
      // the value's own string is written instead.
      if (!text.empty() && exactnumbers::DecimalFitsDouble(text)) {
        number(std::strtod(text.c_str(), nullptr));
      } else {
        ++c.as_text;
        TextCell(index, text.empty() ? std::string_view(v.str()) : std::string_view(text));
      }
      return;
    }
    case K::String:
      // Invalid UTF-8 stops the run instead of being passed to the library.
      if (!codepage::IsValidUtf8(v.str()))
        throw EMoxExportError("ExpErr-00072: Record " + std::to_string(record_) + ", field '" + field.FieldName() +
                              "': the text holds bytes that are no valid UTF-8 (characters the source cannot give); "
                              "a workbook cannot hold them.");
      TextCell(index, v.str());
      return;
    case K::Bytes:
      // Only memo bytes that form valid UTF-8 become text; any other bytes are counted and left
      // out.
      if (IsMemoType(type) && codepage::IsValidUtf8(v.str())) TextCell(index, v.str());
      else ++c.left_out;
      return;
  }
}

void TMoxExport2XLSX::WriteFooter() {
  for (lxw_worksheet* sheet : sheets_)
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      // Widths from ColumnWidthsInChars apply to every sheet. Otherwise the measured width plus
      // one is clamped to 4..80: 10 gives 11, 100 gives 80, and 0 gives 4.
      const double width = i < ColumnWidthsInChars.size() ? std::clamp(ColumnWidthsInChars[i], 1.0, 255.0)
                                                          : std::clamp(columns_[i].width + 1, kMinWidth, kMaxWidth);
      Check(worksheet_set_column(sheet, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), width, nullptr),
            "column width");
    }
  // Closing writes the file and frees the workbook, so `book_` is cleared first and Close will not
  // free it again; the error is raised only after that.
  const lxw_error closed = workbook_close(book_);
  book_ = nullptr;
  sheets_.clear();
  if (closed != LXW_NO_ERROR)
    throw EStreamError("Cannot write file \"" + ExportFileName() + "\". " + lxw_strerror(closed));
  // Notes are added only after the workbook was written.
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const ColumnPlan& c = columns_[i];
    const std::string column = "Column '" + std::string(DestName(static_cast<int>(i))) + "': ";
    if (c.date_outside)
      AddNote(column + "dates before 1900-03-01 (or after 9999-12-31) were written as text: readers of a "
                       "workbook count no such dates, or count them differently.");
    if (c.as_text)
      AddNote(column + std::to_string(c.as_text) + (c.as_text == 1 ? " value was" : " values were") +
              " written as text: a cell's number (a double) would not hold it exactly.");
    if (c.rounded)
      AddNote(column + std::to_string(c.rounded) + (c.rounded == 1 ? " number was" : " numbers were") +
              " written with 16 significant digits, the precision of the workbook library.");
    if (c.left_out)
      AddNote(column + std::to_string(c.left_out) + (c.left_out == 1 ? " binary value was" : " binary values were") +
              " left out: a cell holds no bytes.");
  }
}

void TMoxExport2XLSX::DescribeProperties(TPropertyList& list) {
  TMoxExport::DescribeProperties(list);
  // Cells hold their own types: the byte and layout rules of text output do not apply.
  std::erase_if(list, [](const TPropInfo& p) { return p.Name == "DestCols" || p.Name == "Encoding"; });
  for (TPropInfo& p : list)
    if (p.Name == "LineTerminator") p.Stored = false;
  // Adds a text property whose getter and setter read and write the given member through a
  // reference, with `def` as its default.
  auto text = [&](const char* name, std::string& field, const char* def) {
    list.push_back({name, TPropKind::String, [&field] { return TPropValue(field); },
                    [&field](const TPropValue& v) { field = std::get<std::string>(v); }, TPropValue(std::string(def))});
  };
  text("DateFormat", DateFormat, "yyyy-mm-dd");
  text("DateTimeFormat", DateTimeFormat, "yyyy-mm-dd hh:mm:ss");
  text("TimeFormat", TimeFormat, "hh:mm:ss");
  // The default is the full sheet size.
  list.push_back({"SheetRowCount", TPropKind::Integer, [this] { return TPropValue(std::int64_t{SheetRowCount}); },
                  [this](const TPropValue& v) { SheetRowCount = static_cast<int>(std::get<std::int64_t>(v)); },
                  TPropValue(std::int64_t{kMaxSheetRows})});
}

std::unique_ptr<TMoxExport> TMoxExport2XLSX::NewOfFamily() const { return std::make_unique<TMoxExport2XLSX>(); }
