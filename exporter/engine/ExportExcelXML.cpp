/*
 * Writes the spreadsheet as XML Spreadsheet 2003 markup through the base exporter's header, title,
 * record, cell and footer hooks. WriteHeader opens the workbook, declares the named styles that
 * cells refer to by ss:StyleID and opens Sheet1. WriteRecord puts DestCols records side by side in
 * one row and moves to a new worksheet, with the title repeated, once sheet_rows_ passes
 * SheetRowCount. WriteCell picks the style and data type from the field's type. Text is escaped
 * with the escaper WriteHeader builds for the output encoding, so WriteHeader has to run before
 * any cell or title.
 */
#include "ExportExcelXML.h"

#include <charconv>
#include <cmath>

#include "ValueText.h"

namespace {

// Appends v in decimal with at least `digits` characters, zero-filled on the left; longer numbers
// are never cut: 7 with 2 digits gives "07", 123 with 2 gives "123".
void AppendPadded(std::string& out, int v, int digits) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const auto n = static_cast<int>(r.ptr - buf);
  if (n < digits) out.append(static_cast<std::size_t>(digits - n), '0');
  out.append(buf, r.ptr);
}

}  // namespace

TMoxExport2ExcelXML::TMoxExport2ExcelXML() = default;

// The counters are reset before each run because WriteTitle and WriteRecord keep counting from
// them, and the same writer may export more than once.
void TMoxExport2ExcelXML::ExportToStream(TStream& stream) {
  sheet_rows_ = 0;
  sheet_number_ = 1;
  TMoxExport::ExportToStream(stream);
}

void TMoxExport2ExcelXML::WriteHeader() {
  ResolveEncoding();
  esc_ = markup::Escaper::For(OutputEncoding(), TextCodePage());
  WriteBOM();
  // The declared encoding is always that of the bytes written.
  PutLine("<?xml version=\"1.0\" encoding=\"" + markup::EncodingLabel(OutputEncoding(), TextCodePage(), IncludeBOM) +
          "\" standalone=\"yes\"?>");
  PutLine("<?mso-application progid=\"Excel.Sheet\"?>");
  PutLine("<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"");
  PutLine(" xmlns:o=\"urn:schemas-microsoft-com:office:office\"");
  PutLine(" xmlns:x=\"urn:schemas-microsoft-com:office:excel\"");
  PutLine(" xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"");
  PutLine(" xmlns:html=\"http://www.w3.org/TR/REC-html40\">");
  PutLine(" <Styles>");
  // Writes one Style element; only the Default style carries the Normal name.
  auto style = [&](std::string_view id, std::initializer_list<std::string> body, bool normal = false) {
    PutLine("  <Style ss:ID=\"" + std::string(id) + "\"" + (normal ? " ss:Name=\"Normal\"" : "") + ">");
    for (const std::string& l : body) PutLine(l);
    PutLine("  </Style>");
  };
  style("Default",
        {"   <Alignment ss:Vertical=\"Bottom\"/>", "   <Borders/>", "   <Font/>", "   <Interior/>",
         "   <NumberFormat/>", "   <Protection/>"},
        true);
  style("TitleFormat", {"   <Font x:Family=\"Swiss\" ss:Bold=\"1\"/>"});
  style("StringLiteral", {"   <NumberFormat ss:Format=\"@\"/>"});
  // The user's number formats are attribute-escaped because they go inside a quoted attribute.
  style("Decimal", {"   <NumberFormat ss:Format=\"" + esc_(FloatFormat, markup::kEscAttribute) + "\"/>"});
  style("Integer", {"   <NumberFormat ss:Format=\"0\"/>"});
  style("DateLiteral", {"   <NumberFormat ss:Format=\"" + esc_(DateTimeFormat + ";@", markup::kEscAttribute) + "\"/>"});
  PutLine(" </Styles>");
  StartWorksheet();
}

void TMoxExport2ExcelXML::StartWorksheet() {
  PutLine(" <Worksheet ss:Name=\"Sheet" + std::to_string(sheet_number_) + "\">");
  PutLine("  <Table>");
}

// The title counts as a sheet row, so SheetRowCount includes it. The names are repeated DestCols
// times because each row holds that many records side by side.
void TMoxExport2ExcelXML::WriteTitle() {
  ++sheet_rows_;
  PutLine("   <Row>");
  for (int rep = 0; rep < DestCols(); ++rep)
    for (int i = 0; i < MappingCount(); ++i) {
      line_ = "    <Cell ss:StyleID=\"TitleFormat\"><Data ss:Type=\"String\">";
      esc_.Append(line_, DestName(i), markup::kEscText);
      line_ += "</Data></Cell>";
      PutLine(line_);
    }
  PutLine("   </Row>");
}

void TMoxExport2ExcelXML::WriteRecord() {
  // A row opens when the count of exported records is a multiple of DestCols; with DestCols 3 that
  // is at counts 0, 3, 6.
  const bool row_start = RowsExported() % DestCols() == 0;
  if (row_start) {
    ++sheet_rows_;
    // The new sheet's counter restarts at 1 for this record's row. The repeated title then raises
    // it to 2, so both rows count towards the limit. With the default 65536, the 65537th row opens
    // Sheet2.
    if (sheet_rows_ > SheetRowCount) {
      sheet_rows_ = 1;
      ++sheet_number_;
      PutLine("  </Table>");
      PutLine(" </Worksheet>");
      StartWorksheet();
      if (NeedTitle) WriteTitle();
    }
    PutLine("   <Row>");
  }
  TMoxExport::WriteRecord();
  // Checked after the base call so the row closes once its last record is in; a row left part
  // filled is closed by WriteFooter.
  if (RowsExported() % DestCols() == 0) PutLine("   </Row>");
}

void TMoxExport2ExcelXML::WriteCell(const TColumn*, int index) {
  using enum TFieldType;
  const TField& field = MappingField(index);
  const std::string& text = CellParams().Text;
  std::string& l = line_;
  l = "    <Cell ss:StyleID=\"";
  const TFieldType t = field.DataType();
  // Integers get the "0" format and reals the FloatFormat, both as Number data taken from the cell
  // text. That text follows the run settings, which this class makes with a dot decimal.
  const bool is_int = t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
  const bool is_real = t == ftFloat || t == ftCurrency || t == ftBCD;
  const bool is_date = t == ftDate || t == ftTime || t == ftDateTime;
  if (is_int || is_real || is_date) {
    l += is_int ? "Integer" : is_real ? "Decimal" : "DateLiteral";
    // A missing number or date is an empty cell, not 0 or the 30th of December 1899.
    if (text.empty() || field.IsNull()) {
      // The self-closing cell keeps the style and keeps the later cells in their columns.
      l += "\"/>";
      PutLine(l);
      return;
    }
    // A date is written from the field's value and not from the cell text, always as
    // year-mm-ddThh:mm:ss.mmm, so only the DateLiteral style decides how it is shown. Month 3
    // gives "03", and 50 milliseconds give "050".
    if (is_date) {
      int y, mo, d, h, mi, s, ms;
      const TDateTime dt = field.AsDateTime();
      DecodeDate(dt, y, mo, d);
      DecodeTime(dt, h, mi, s, ms);
      l += "\"><Data ss:Type=\"DateTime\">";
      l += std::to_string(y);
      l += '-';
      AppendPadded(l, mo, 2);
      l += '-';
      AppendPadded(l, d, 2);
      l += 'T';
      AppendPadded(l, h, 2);
      l += ':';
      AppendPadded(l, mi, 2);
      l += ':';
      AppendPadded(l, s, 2);
      l += '.';
      AppendPadded(l, ms, 3);
    } else {
      l += "\"><Data ss:Type=\"Number\">";
      esc_.Append(l, text, markup::kEscText);
    }
  } else {
    l += "StringLiteral\"><Data ss:Type=\"String\">";
    // A Boolean keeps only the prefix that Utf8PrefixBytes returns for a count of 1.
    if (t == ftBoolean) esc_.Append(l, std::string_view(text).substr(0, codepage::Utf8PrefixBytes(text, 1)), markup::kEscText);
    else esc_.Append(l, text, markup::kEscText);
  }
  l += "</Data></Cell>";
  PutLine(l);
}

void TMoxExport2ExcelXML::WriteFooter() {
  // Closes a row the records did not fill: with DestCols 3 and 7 records, 7 % 3 = 1, so the last
  // row is still open.
  if (RowsExported() % DestCols() != 0) PutLine("   </Row>");
  PutLine("  </Table>");
  PutLine(" </Worksheet>");
  PutLine("</Workbook>");
}

// The defaults listed here match the members' initial values. SheetRowCount is stored as a 64-bit
// integer and narrowed back to int.
void TMoxExport2ExcelXML::DescribeProperties(TPropertyList& list) {
  TMoxExport::DescribeProperties(list);
  // DestCols is not one of this format's stored settings.
  std::erase_if(list, [](const TPropInfo& p) { return p.Name == "DestCols"; });
  list.push_back({"DateTimeFormat", TPropKind::String, [this] { return TPropValue(DateTimeFormat); },
                  [this](const TPropValue& v) { DateTimeFormat = std::get<std::string>(v); },
                  TPropValue(std::string("mm/dd/yyyy"))});
  list.push_back({"FloatFormat", TPropKind::String, [this] { return TPropValue(FloatFormat); },
                  [this](const TPropValue& v) { FloatFormat = std::get<std::string>(v); },
                  TPropValue(std::string("0.0000"))});
  list.push_back({"SheetRowCount", TPropKind::Integer, [this] { return TPropValue(std::int64_t{SheetRowCount}); },
                  [this](const TPropValue& v) { SheetRowCount = static_cast<int>(std::get<std::int64_t>(v)); },
                  TPropValue(std::int64_t{65536})});
}

// A fresh writer with default settings, not a copy of this one's.
std::unique_ptr<TMoxExport> TMoxExport2ExcelXML::NewOfFamily() const { return std::make_unique<TMoxExport2ExcelXML>(); }
