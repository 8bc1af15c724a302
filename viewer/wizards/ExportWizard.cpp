#include "ExportWizard.h"

#include <QDir>
#include <QFileInfo>
#include <QPrinter>
#include <QRandomGenerator>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>


#include "CodePage.h"
#include "DbfTable.h"
#include "ExportRTF.h"
#include "ExportXLSX.h"
#include "MarkupText.h"
#include "Report.h"
#include "UiSeam.h"
#include "ValueText.h"
#include "WorkProgress.h"

const QString kExportFilter = QStringLiteral(
    "Text (TXT)|*.TXT|Portable Document Format (PDF)|*.PDF|Excel (XLS)|*.XLS|Rich Text Format (RTF)|*.RTF|"
    "XML|*.XML|HTML|*.HTM|Foxpro (DBF)|*.DBF|Comma Seperated Variable (CSV)|*.CSV|Excel Workbook (XLSX)|*.XLSX");

std::optional<TExportFormat> ExportFormatOfFilter(int filter_index) {
  if (filter_index < 0 || filter_index > static_cast<int>(TExportFormat::Xlsx)) return std::nullopt;
  return static_cast<TExportFormat>(filter_index);
}

TFormatSettings ExportFormatSettings() {
  TFormatSettings fs;
  fs.DecimalSeparator = '.';
  fs.ThousandSeparator = ',';
  fs.DateSeparator = '/';
  fs.TimeSeparator = ':';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongTimeFormat = "hh:nn:ss";
  fs.CurrencyString = "\xC2\xA3";  // £
  return fs;
}

namespace {

struct TWizardColumn {
  int field;
  std::string name;
  std::string title;
  TFieldType type;
  int size;
  int precision;
  int width;  // of the grid column, in pixels
};

std::vector<TWizardColumn> UsableColumns(TDbfTable& table, const TViewColumns& columns) {
  std::vector<TWizardColumn> out;
  for (const TViewColumn& c : columns) {
    if (c.field < 0 || c.field >= table.FieldCount()) continue;
    const TField& f = table.Fields(c.field);
    const TDbfFieldDef& def = table.NativeFieldDefs()[c.field];
    out.push_back({c.field, f.FieldName(), (c.title.isEmpty() ? c.field_name : c.title).toStdString(), f.DataType(),
                   def.Size(), def.Precision(), c.width});
  }
  return out;
}

// The encoding name of the ANSI code page for XML and HTML headers.
std::string AnsiCharsetName() {
  const int cp = codepage::Ansi().Number();
  switch (cp) {
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "EUC-KR";
    case 950: return "Big5";
    default: return "windows-" + std::to_string(cp);
  }
}

// Buffered output in the ANSI code page through a save file, so that nothing shows up under
// the target's name before the export is complete.
class TTextSink {
 public:
  explicit TTextSink(const QString& path) : file_(path) {}
  bool Open(QString* error) {
    if (file_.open(QIODevice::WriteOnly)) return true;
    *error = file_.errorString();
    return false;
  }
  // UTF-8 text converted to the code page ('?' for what it lacks).
  void Text(std::string_view utf8) {
    codepage::Ansi().AppendFromUtf8(buf_, utf8);
    MaybeFlush();
  }
  // Markup-escaped text, by the export tool's rules (as XML text, or as an attribute value):
  // characters the code page lacks become character references, so that a reader of the
  // file gets them back.
  void Markup(std::string_view utf8, bool attribute) {
    escaped_.clear();
    escaper_.Append(escaped_, utf8, attribute ? markup::kEscAttribute : markup::kEscText);
    Text(escaped_);
  }
  // Text escaped as the export tool's HTML writer escapes it: a line break (CR LF, or a CR
  // or LF alone) is the LF HTML text holds line breaks as, never the reference "&#13;" HTML
  // forbids; characters the code page lacks are references. In cells each line break is
  // also shown as one, so memos keep their lines on the page.
  void Html(std::string_view utf8, bool show_breaks) {
    escaped_.clear();
    escaper_.Append(escaped_, utf8, markup::kEscQuote | markup::kEscHtmlText);
    if (!show_breaks) {
      Text(escaped_);
      return;
    }
    std::size_t from = 0;
    for (std::size_t lf = escaped_.find('\n'); lf != std::string::npos; lf = escaped_.find('\n', from)) {
      Text(std::string_view(escaped_).substr(from, lf - from));
      Ascii("<br>\n");
      from = lf + 1;
    }
    Text(std::string_view(escaped_).substr(from));
  }
  void Ascii(std::string_view s) {
    buf_ += s;
    MaybeFlush();
  }
  bool Commit(QString* error) {
    if (!Flush() || !file_.commit()) {
      *error = file_.errorString();
      return false;
    }
    return true;
  }

 private:
  void MaybeFlush() {
    if (buf_.size() >= (1u << 16)) Flush();
  }
  bool Flush() {
    if (!buf_.empty() && file_.write(buf_.data(), static_cast<qint64>(buf_.size())) != static_cast<qint64>(buf_.size()))
      return false;
    buf_.clear();
    return true;
  }

  QSaveFile file_;
  std::string buf_;
  const markup::Escaper escaper_{&codepage::Ansi()};
  std::string escaped_;
};

class TWriter {
 public:
  virtual ~TWriter() = default;
  virtual bool Begin(QString* error) = 0;
  virtual void Record(const std::vector<TVariant>& values) = 0;
  // Completes the file under its name; without this call nothing is left behind.
  virtual bool Finish(QString* error) = 0;
};

class TTextLikeWriter : public TWriter {
 public:
  TTextLikeWriter(const QString& path, std::vector<TWizardColumn> cols) : sink_(path), cols_(std::move(cols)) {}

 protected:
  std::string& Value(const TWizardColumn& c, const TVariant& v) {
    text_.clear();
    AppendValueText(text_, c.type, v, fs_, false);
    return text_;
  }

  TTextSink sink_;
  std::vector<TWizardColumn> cols_;
  TFormatSettings fs_ = ExportFormatSettings();
  std::string text_;
};

class TDelimitedWriter : public TTextLikeWriter {
 public:
  TDelimitedWriter(const QString& path, std::vector<TWizardColumn> cols, bool csv)
      : TTextLikeWriter(path, std::move(cols)), csv_(csv) {}

  bool Begin(QString* error) override {
    if (!sink_.Open(error)) return false;
    if (csv_) {
      for (std::size_t i = 0; i < cols_.size(); ++i) {
        if (i) sink_.Ascii(",");
        Quoted(cols_[i].title);
      }
      sink_.Ascii("\r\n");
    }
    return true;
  }
  void Record(const std::vector<TVariant>& values) override {
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      if (i) sink_.Ascii(csv_ ? "," : "\t");
      const TWizardColumn& c = cols_[i];
      const bool quote = csv_ ? !IsNumericType(c.type) : (IsTextType(c.type) || IsMemoType(c.type));
      const std::string& text = Value(c, values[i]);
      if (quote) Quoted(text);
      else sink_.Text(text);
    }
    sink_.Ascii("\r\n");
  }
  bool Finish(QString* error) override { return sink_.Commit(error); }

 private:
  void Quoted(std::string_view s) {
    std::string q;
    q.reserve(s.size() + 2);
    q.push_back('"');
    for (char ch : s) {
      if (ch == '"') q.push_back('"');
      q.push_back(ch);
    }
    q.push_back('"');
    sink_.Text(q);
  }

  bool csv_;
};

class THtmlWriter : public TTextLikeWriter {
 public:
  THtmlWriter(const QString& path, std::vector<TWizardColumn> cols, std::string title)
      : TTextLikeWriter(path, std::move(cols)), title_(std::move(title)) {}

  bool Begin(QString* error) override {
    if (!sink_.Open(error)) return false;
    sink_.Ascii("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
                AnsiCharsetName() + "\">\r\n<title>");
    sink_.Html(title_, false);
    sink_.Ascii("</title>\r\n</head>\r\n<body>\r\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n<tr>");
    for (const TWizardColumn& c : cols_) {
      sink_.Ascii("<th>");
      sink_.Html(c.title, true);
      sink_.Ascii("</th>");
    }
    sink_.Ascii("</tr>\r\n");
    return true;
  }
  void Record(const std::vector<TVariant>& values) override {
    sink_.Ascii("<tr>");
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      sink_.Ascii(IsNumericType(cols_[i].type) ? "<td align=\"right\">" : "<td>");
      sink_.Html(Value(cols_[i], values[i]), true);
      sink_.Ascii("</td>");
    }
    sink_.Ascii("</tr>\r\n");
  }
  bool Finish(QString* error) override {
    sink_.Ascii("</table>\r\n</body>\r\n</html>\r\n");
    return sink_.Commit(error);
  }

 private:
  std::string title_;
};

class TXmlWriter : public TTextLikeWriter {
 public:
  using TTextLikeWriter::TTextLikeWriter;

  bool Begin(QString* error) override {
    if (!sink_.Open(error)) return false;
    sink_.Ascii("<?xml version=\"1.0\" encoding=\"" + AnsiCharsetName() + "\"?>\r\n<RECORDS>\r\n  <PARAMS>\r\n");
    for (const TWizardColumn& c : cols_) {
      sink_.Ascii("    <FIELD NAME=\"");
      sink_.Markup(c.name, true);
      sink_.Ascii("\" TITLE=\"");
      sink_.Markup(c.title, true);
      sink_.Ascii("\" TYPE=\"" + std::string(FieldTypeName(c.type)) + "\" SIZE=\"" + std::to_string(c.size) + "\"/>\r\n");
    }
    sink_.Ascii("  </PARAMS>\r\n");
    return true;
  }
  void Record(const std::vector<TVariant>& values) override {
    sink_.Ascii("  <RECORD>\r\n");
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      sink_.Ascii("    <ROW NAME=\"");
      sink_.Markup(cols_[i].name, true);
      sink_.Ascii("\">");
      sink_.Markup(XmlValue(cols_[i], values[i]), false);
      sink_.Ascii("</ROW>\r\n");
    }
    sink_.Ascii("  </RECORD>\r\n");
  }
  bool Finish(QString* error) override {
    sink_.Ascii("</RECORDS>\r\n");
    return sink_.Commit(error);
  }

 private:
  std::string XmlValue(const TWizardColumn& c, const TVariant& v) {
    using enum TFieldType;
    const bool date_value = v.kind() == TVariant::Kind::DateTime || v.kind() == TVariant::Kind::Float;
    if (date_value && c.type == ftDate) return FormatDateTime("yyyy-mm-dd", v.real(), fs_);
    if (date_value && (c.type == ftDateTime || c.type == ftTimeStamp))
      return FormatDateTime("yyyymmdd\"T\"hhnnsszzz", v.real(), fs_);
    return Value(c, v);
  }
};

// Beside the target under a name of its own, renamed into place only when complete.
QString ScratchName(const QString& target, const QString& suffix) {
  const QFileInfo fi(target);
  return fi.absoluteDir().filePath(QStringLiteral(".~%1-%2%3")
                                       .arg(fi.completeBaseName())
                                       .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                                       .arg(suffix));
}

bool ReplaceFile(const QString& from, const QString& to, QString* error) {
  if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
  *error = QStringLiteral("Cannot write \"%1\".").arg(to);
  return false;
}

// The memo file name that goes with a table name: the extension's case follows the table's.
QString MemoNameFor(const QString& table, const char* lower_ext) {
  const QFileInfo fi(table);
  QString ext = QString::fromLatin1(lower_ext);
  if (!fi.suffix().isEmpty() && fi.suffix() == fi.suffix().toUpper()) ext = ext.toUpper();
  return fi.absoluteDir().filePath(fi.completeBaseName() + "." + ext);
}

class TDbfWriter : public TWriter {
 public:
  TDbfWriter(const QString& path, std::vector<TWizardColumn> cols, const TDbfTable& source)
      : target_(path), cols_(std::move(cols)), source_(source) {}
  ~TDbfWriter() override { Discard(); }

  bool Begin(QString* error) override {
    scratch_ = ScratchName(target_, QStringLiteral(".dbf"));
    TDbfFieldDefs defs(VersionOfLevel(25));
    for (const TWizardColumn& c : cols_) {
      // Names are unique in a table; a column shown twice gets a numbered name.
      std::string name = c.name;
      for (int n = 2; defs.IndexOf(name) >= 0; ++n) {
        const std::string tail = std::to_string(n);
        name = c.name.substr(0, 10 - tail.size()) + tail;
      }
      const char letter = source_.NativeFieldDefs()[c.field].NativeFieldType();
      if (std::string_view("CNFLDM").find(letter) != std::string_view::npos) {
        defs.AddNative(name, letter, c.size, c.precision);
        continue;
      }
      try {
        defs.Add(name, c.type);  // throws before adding when FoxPro has no such field
      } catch (const EDbfError&) {
        // No FoxPro field holds this type: its text goes into a character field.
        defs.AddNative(name, 'C', 254, 0);
        as_text_.push_back(static_cast<int>(defs.Count() - 1));
      }
    }
    try {
      table_.SetTableName(scratch_.toStdString());
      table_.SetTableLevel(25);
      table_.CreateTableFile(&defs);
      created_ = true;
      table_.Exclusive = true;
      table_.Open();
      if (table_.DbfFile() && table_.DbfFile()->MemoFile())
        scratch_memo_ = QString::fromStdString(table_.DbfFile()->MemoFile()->FileName());
    } catch (const std::exception& e) {
      *error = QString::fromStdString(e.what());
      return false;
    }
    return true;
  }
  void Record(const std::vector<TVariant>& values) override {
    table_.Append();
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      if (values[i].IsNull()) continue;
      const int index = static_cast<int>(i);
      if (std::find(as_text_.begin(), as_text_.end(), index) != as_text_.end()) {
        text_.clear();
        AppendValueText(text_, cols_[i].type, values[i], fs_, false);
        table_.Fields(index).SetAsString(text_);
      } else {
        table_.Fields(index).SetValue(values[i]);
      }
    }
    table_.Post();
  }
  bool Finish(QString* error) override {
    try {
      table_.Close();
    } catch (const std::exception& e) {
      *error = QString::fromStdString(e.what());
      return false;
    }
    const QString memo = MemoNameFor(target_, "fpt");
    if (!ReplaceFile(scratch_, target_, error)) return false;
    created_ = false;
    if (!scratch_memo_.isEmpty()) {
      if (!ReplaceFile(scratch_memo_, memo, error)) return false;
    } else {
      // A memo file of the table this one replaces would be taken for this table's.
      QFile::remove(memo);
    }
    scratch_memo_.clear();
    return true;
  }

 private:
  void Discard() {
    try {
      if (table_.Active()) table_.Close();
    } catch (...) {
    }
    if (created_) {
      QFile::remove(scratch_);
      // The memo file goes too, also when the table failed to open and never named it.
      QFile::remove(MemoNameFor(scratch_, "fpt"));
    }
    if (!scratch_memo_.isEmpty()) QFile::remove(scratch_memo_);
  }

  QString target_;
  std::vector<TWizardColumn> cols_;
  const TDbfTable& source_;
  TDbfTable table_;
  QString scratch_;
  QString scratch_memo_;
  bool created_ = false;
  std::vector<int> as_text_;
  TFormatSettings fs_ = ExportFormatSettings();
  std::string text_;
};

// The column and type rules of both spreadsheet formats: one sheet with a bold title row,
// numbers as numbers (with the field's decimals), dates and date-times as dates in the
// export's date format, logicals as booleans, texts and memos as text, bytes left out;
// column widths from the grid.
enum class TCellKind { None, Boolean, Date, DateTime, Number, Text };

TCellKind CellKindOf(const TWizardColumn& c, const TVariant& v) {
  using K = TVariant::Kind;
  using enum TFieldType;
  if (v.IsNull()) return TCellKind::None;
  if (c.type == ftBoolean && v.kind() == K::Boolean) return TCellKind::Boolean;
  // Both count days from 1899-12-30, the sheet's own day numbers for dates after February 1900.
  if (IsDateTimeType(c.type) && (v.kind() == K::DateTime || v.kind() == K::Float))
    return c.type == ftDate ? TCellKind::Date : TCellKind::DateTime;
  if (IsNumericType(c.type) && v.kind() != K::String) return TCellKind::Number;
  if (IsBinaryType(c.type) && !IsMemoType(c.type)) return TCellKind::None;  // bytes are no cell value
  return TCellKind::Text;
}

constexpr const char* kSheetDateFormat = "dd/mm/yyyy";
constexpr const char* kSheetDateTimeFormat = "dd/mm/yyyy hh:mm:ss";

// The number format of a numeric column: its decimals, or none for the general format.
std::string NumberFormatOf(const TWizardColumn& c) {
  if (!IsNumericType(c.type) || c.precision <= 0) return {};
  return "0." + std::string(static_cast<std::size_t>(std::min(c.precision, 15)), '0');
}

// A column's width in characters of the sheet's default font (about 7 pixels each).
double SheetColumnWidth(const TWizardColumn& c) { return std::clamp(c.width / 7.0, 2.0, 255.0); }

class TSheetWriter : public TWriter {
 public:
  explicit TSheetWriter(std::vector<TWizardColumn> cols) : cols_(std::move(cols)) {}
  void Record(const std::vector<TVariant>& values) override {
    NextRow();
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      const TVariant& v = values[i];
      switch (CellKindOf(cols_[i], v)) {
        case TCellKind::None: break;
        case TCellKind::Boolean: Boolean(i, v.boolean()); break;
        case TCellKind::Date: DateCell(i, v.real(), false); break;
        case TCellKind::DateTime: DateCell(i, v.real(), true); break;
        case TCellKind::Number:
          // Rounded as the field shows it: the text of the value read back.
          text_.clear();
          AppendValueText(text_, cols_[i].type, v, fs_, false);
          Number(i, std::strtod(text_.c_str(), nullptr));
          break;
        case TCellKind::Text:
          text_.clear();
          AppendValueText(text_, cols_[i].type, v, fs_, false);
          if (!text_.empty()) Text(i, text_);  // an empty text is an empty cell
          break;
      }
    }
  }

 protected:
  static constexpr std::size_t kMaxText = 32767;  // characters of a cell
  // Cells hold at most kMaxText characters; a cut never splits a character.
  static std::string Cut(const std::string& s) {
    const QString q = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    if (q.size() <= static_cast<qsizetype>(kMaxText)) return s;
    return q.left(static_cast<qsizetype>(kMaxText)).toStdString();
  }
  virtual void NextRow() = 0;
  virtual void Boolean(std::size_t col, bool value) = 0;
  virtual void DateCell(std::size_t col, double days, bool with_time) = 0;
  virtual void Number(std::size_t col, double value) = 0;
  virtual void Text(std::size_t col, const std::string& utf8) = 0;

  std::vector<TWizardColumn> cols_;
  TFormatSettings fs_ = ExportFormatSettings();
  std::string text_;
};

// An Excel 4 worksheet: the one binary sheet format that carries its own number formats and
// cell styles in a single stream (later ones need a workbook in a compound file), so its
// dates, decimals and booleans show as in the XLSX workbook. Texts are in the ANSI code page.
class TXlsWriter : public TSheetWriter {
 public:
  static constexpr std::int64_t kMaxRows = 65536;  // row numbers are 16-bit; the title row included
  static constexpr std::size_t kMaxColumns = 256;

  TXlsWriter(const QString& path, std::vector<TWizardColumn> cols) : TSheetWriter(std::move(cols)), target_(path) {}
  ~TXlsWriter() override {
    if (file_.isOpen()) {
      file_.close();
      QFile::remove(scratch_);
    }
  }

  bool Begin(QString* error) override {
    if (cols_.size() > kMaxColumns) {
      *error = QStringLiteral("An Excel sheet holds at most 256 columns; this export has %1.").arg(cols_.size());
      return false;
    }
    scratch_ = ScratchName(target_, QStringLiteral(".xls"));
    file_.setFileName(scratch_);
    if (!file_.open(QIODevice::WriteOnly)) {
      *error = QStringLiteral("Cannot create \"%1\": %2").arg(target_, file_.errorString());
      return false;
    }
    Put(0x0409, Le16(0) + Le16(0x0010) + Le16(0));  // BOF of a worksheet
    Put(0x0042, Le16(static_cast<std::uint16_t>(codepage::Ansi().Number())));
    // Fonts 0 (plain) and 1 (bold, the titles): height in twips, flags, colour, name.
    Put(0x0231, Le16(200) + Le16(0) + Le16(0x7FFF) + Str8("Arial"));
    Put(0x0231, Le16(200) + Le16(1) + Le16(0x7FFF) + Str8("Arial"));
    // Formats by their place: general, dates, date-times, booleans, then each column's.
    std::vector<std::string> formats{"General", kSheetDateFormat, kSheetDateTimeFormat, "\"TRUE\";\"TRUE\";\"FALSE\""};
    for (const TWizardColumn& c : cols_) {
      const std::string f = NumberFormatOf(c);
      std::size_t k = 0;
      if (!f.empty()) {
        k = static_cast<std::size_t>(std::find(formats.begin(), formats.end(), f) - formats.begin());
        if (k == formats.size()) formats.push_back(f);
      }
      number_xf_.push_back(static_cast<std::uint16_t>(kFirstCellXf + k));
    }
    for (const std::string& f : formats) Put(0x041E, Le16(0) + Str8(f));
    // Cell styles: 0 the default style; then one cell style per format; then the titles'.
    Put(0x0443, Xf(0, 0, 0xFFF4));
    for (std::size_t k = 0; k < formats.size(); ++k) Put(0x0443, Xf(0, static_cast<unsigned char>(k), 0));
    title_xf_ = static_cast<std::uint16_t>(kFirstCellXf + formats.size());
    Put(0x0443, Xf(1, 0, 0));
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      const auto c = static_cast<std::uint16_t>(i);
      const auto width = static_cast<std::uint16_t>(SheetColumnWidth(cols_[i]) * 256);
      Put(0x007D, Le16(c) + Le16(c) + Le16(width) + Le16(kFirstCellXf) + Le16(0) + std::string(1, '\0'));
    }
    for (std::size_t i = 0; i < cols_.size(); ++i) Label(i, cols_[i].title, title_xf_);
    return Flush(error);
  }
  bool Finish(QString* error) override {
    Put(0x000A, {});
    if (!Flush(error)) return false;
    file_.close();
    if (file_.error() != QFileDevice::NoError || !ReplaceFile(scratch_, target_, error)) {
      if (error->isEmpty()) *error = QStringLiteral("Cannot write \"%1\": %2").arg(target_, file_.errorString());
      QFile::remove(scratch_);
      return false;
    }
    return true;
  }

 private:
  static constexpr std::uint16_t kFirstCellXf = 1;
  static constexpr std::uint16_t kDateXf = kFirstCellXf + 1;
  static constexpr std::uint16_t kDateTimeXf = kFirstCellXf + 2;
  static constexpr std::uint16_t kBooleanXf = kFirstCellXf + 3;

  static std::string Le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
  static std::string Str8(const std::string& s) { return std::string(1, static_cast<char>(std::min<std::size_t>(s.size(), 255))) + s.substr(0, 255); }
  // A style (font, format, kind and parent); the rest (alignment, borders, fill) default.
  static std::string Xf(unsigned char font, unsigned char format, std::uint16_t kind) {
    std::string x{static_cast<char>(font), static_cast<char>(format)};
    x += Le16(kind);
    x += std::string{'\x20', static_cast<char>(kind == 0 ? 0x04 : 0)};  // bottom aligned; the format is its own
    x += std::string(6, '\0');
    return x;
  }
  void Put(std::uint16_t id, const std::string& body) {
    buf_ += Le16(id);
    buf_ += Le16(static_cast<std::uint16_t>(body.size()));
    buf_ += body;
  }
  void Cell(std::uint16_t id, std::size_t col, std::uint16_t xf, const std::string& body) {
    Put(id, Le16(static_cast<std::uint16_t>(row_)) + Le16(static_cast<std::uint16_t>(col)) + Le16(xf) + body);
  }
  void Label(std::size_t col, const std::string& utf8, std::uint16_t xf) {
    bytes_.clear();
    codepage::Ansi().AppendFromUtf8(bytes_, Cut(utf8));
    if (bytes_.size() > kMaxText) bytes_.resize(kMaxText);
    Cell(0x0204, col, xf, Le16(static_cast<std::uint16_t>(bytes_.size())) + bytes_);
  }
  bool Flush(QString* error) {
    if (buf_.empty()) return true;
    const bool ok = file_.write(buf_.data(), static_cast<qint64>(buf_.size())) == static_cast<qint64>(buf_.size());
    buf_.clear();
    if (!ok) *error = QStringLiteral("Cannot write \"%1\": %2").arg(target_, file_.errorString());
    return ok;
  }
  void NextRow() override {
    if (++row_ >= kMaxRows) throw std::runtime_error("An Excel sheet holds at most 65535 records.");
    if (buf_.size() >= (1u << 16)) {
      QString error;
      if (!Flush(&error)) throw std::runtime_error(error.toStdString());
    }
  }
  static std::string Double(double v) {
    std::string b(8, '\0');
    std::memcpy(b.data(), &v, 8);  // little-endian, as the format stores it
    return b;
  }
  // A formula of the constant TRUE or FALSE with its result: LibreOffice takes a boolean
  // cell (0x0205) of this sheet for a number, without its style, and shows 1 and 0; a
  // formula whose style has the boolean format it shows as TRUE and FALSE, and other
  // readers (xlrd, Gnumeric) read its result as a boolean.
  void Boolean(std::size_t col, bool value) override {
    const char v = static_cast<char>(value ? 1 : 0);
    std::string body{'\x01', '\0', v, '\0', '\0', '\0', '\xFF', '\xFF'};  // the result: a boolean
    body += Le16(0);                                                    // no options
    body += Le16(2) + std::string{'\x1D', v};                           // the formula: one constant
    Cell(0x0406, col, kBooleanXf, body);
  }
  void DateCell(std::size_t col, double days, bool with_time) override {
    Cell(0x0203, col, with_time ? kDateTimeXf : kDateXf, Double(days));
  }
  void Number(std::size_t col, double value) override {
    if (!std::isfinite(value)) {
      Label(col, std::isnan(value) ? "NAN" : value < 0 ? "-INF" : "INF", kFirstCellXf);
      return;
    }
    Cell(0x0203, col, number_xf_[col], Double(value));
  }
  void Text(std::size_t col, const std::string& utf8) override { Label(col, utf8, kFirstCellXf); }

  QString target_;
  QString scratch_;
  QFile file_;
  std::string buf_;
  std::string bytes_;
  std::vector<std::uint16_t> number_xf_;
  std::uint16_t title_xf_ = 0;
  std::int64_t row_ = 0;
};

bool SameFile(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath();
  return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

TExportOutcome ExportPdf(TDbfTable& table, const TViewColumns& columns, const TExportRequest& request) {
  TExportOutcome out;
  const QString scratch = ScratchName(request.file_name, QStringLiteral(".pdf"));
  bool cancelled = false;
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(scratch);
    TListReportOptions options;
    options.headings = false;
    options.progress = [&](qint64 done) {
      out.records = done;
      if (request.progress && done % 100 == 0 && !request.progress(done)) cancelled = true;
      return !cancelled;
    };
    if (RenderListReport(table, columns, options, printer) == 0) {
      QFile::remove(scratch);
      out.error = QStringLiteral("Cannot write \"%1\".").arg(request.file_name);
      return out;
    }
  }  // the printer finishes the file here
  if (cancelled) {
    QFile::remove(scratch);
    out.status = TExportOutcome::Status::Cancelled;
    return out;
  }
  if (!ReplaceFile(scratch, request.file_name, &out.error)) {
    QFile::remove(scratch);
    return out;
  }
  out.status = TExportOutcome::Status::Done;
  return out;
}

// The export tool's writers: they walk the table themselves, through the visible columns.
// `titles`: a title row of the column titles.
TExportOutcome ExportThroughWriter(TMoxExport& writer, TDbfTable& table, const std::vector<TWizardColumn>& cols,
                                   const TExportRequest& request, bool titles = false) {
  struct Cancelled {};
  TExportOutcome out;
  TStringList mappings;
  for (const TWizardColumn& c : cols) mappings.push_back(c.name + "=" + (titles ? c.title : c.name));
  writer.Dataset = &table;
  // The save dialog has asked about an existing file already.
  writer.ExportMode = TExportMode::emReplaceInsert;
  writer.NeedTitle = titles;
  writer.IncludeMemo = true;
  writer.FormatSettings = ExportFormatSettings();
  writer.SetMappings(mappings);
  writer.OnAfterWriteRow = [&](TMoxExport& w) {
    out.records = w.RowsExported();
    if (request.progress && out.records % 100 == 0 && !request.progress(out.records)) throw Cancelled{};
  };
  try {
    // Built beside the target and renamed into place when complete: a cancel leaves no file.
    writer.ExportToFile(request.file_name.toStdString());
  } catch (const Cancelled&) {
    out.status = TExportOutcome::Status::Cancelled;
    return out;
  } catch (const std::exception& e) {
    out.error = QString::fromUtf8(e.what());
    return out;
  }
  out.records = writer.RowsExported();
  out.status = TExportOutcome::Status::Done;
  return out;
}

}  // namespace

TExportOutcome ExportTable(TDbfTable& table, const TViewColumns& columns, const TExportRequest& request) {
  TExportOutcome out;
  if (!table.Active()) {
    out.error = QStringLiteral("No table is open.");
    return out;
  }
  const QString source = QString::fromStdString(table.FullFileName());
  if (SameFile(request.file_name, source) ||
      (request.format == TExportFormat::Dbf && table.DbfFile() && table.DbfFile()->MemoFile() &&
       SameFile(MemoNameFor(request.file_name, "fpt"), QString::fromStdString(table.DbfFile()->MemoFile()->FileName())))) {
    out.error = QStringLiteral("A table cannot be exported onto itself.");
    return out;
  }
  if (request.format == TExportFormat::Pdf) return ExportPdf(table, columns, request);

  std::vector<TWizardColumn> cols = UsableColumns(table, columns);
  if (request.format == TExportFormat::Rtf) {
    TMoxExport2RTF rtf;
    return ExportThroughWriter(rtf, table, cols, request);
  }
  if (request.format == TExportFormat::Xlsx) {
    // The export tool's workbook writer: one sheet, dates as the other formats write them,
    // the grid's column widths.
    TMoxExport2XLSX xlsx;
    xlsx.SheetRowCount = 0;
    xlsx.DateFormat = kSheetDateFormat;
    xlsx.DateTimeFormat = kSheetDateTimeFormat;
    for (const TWizardColumn& c : cols) xlsx.ColumnWidthsInChars.push_back(SheetColumnWidth(c));
    return ExportThroughWriter(xlsx, table, cols, request, true);
  }
  std::unique_ptr<TWriter> writer;
  switch (request.format) {
    case TExportFormat::Text: writer = std::make_unique<TDelimitedWriter>(request.file_name, cols, false); break;
    case TExportFormat::Csv: writer = std::make_unique<TDelimitedWriter>(request.file_name, cols, true); break;
    case TExportFormat::Html: writer = std::make_unique<THtmlWriter>(request.file_name, cols, request.title.toStdString()); break;
    case TExportFormat::Xml: writer = std::make_unique<TXmlWriter>(request.file_name, cols); break;
    case TExportFormat::Dbf: writer = std::make_unique<TDbfWriter>(request.file_name, cols, table); break;
    case TExportFormat::Xls: writer = std::make_unique<TXlsWriter>(request.file_name, cols); break;
    case TExportFormat::Pdf: case TExportFormat::Rtf: case TExportFormat::Xlsx: break;
  }
  try {
    if (!writer->Begin(&out.error)) return out;
    std::vector<TVariant> values(cols.size());
    bool cancelled = false;
    table.ForEachShownRecord([&](std::int64_t n) {
      for (std::size_t i = 0; i < cols.size(); ++i) table.GetFieldValueOf(n, cols[i].field, values[i]);
      writer->Record(values);
      ++out.records;
      if (request.progress && out.records % 100 == 0 && !request.progress(out.records)) cancelled = true;
      return !cancelled;
    });
    if (cancelled) {
      out.status = TExportOutcome::Status::Cancelled;
      return out;  // the writer discards its file
    }
    if (!writer->Finish(&out.error)) return out;
  } catch (const std::exception& e) {
    out.error = QString::fromStdString(e.what());
    return out;
  }
  out.status = TExportOutcome::Status::Done;
  return out;
}

bool RunExportWizard(TDbfTable& table, const TViewColumns& columns, const QString& file_name,
                     int format_index, QWidget* parent) {
  const std::optional<TExportFormat> format = ExportFormatOfFilter(format_index);
  if (!format) {
    Ui().ShowError(parent, QStringLiteral("File type not selected"));
    return false;
  }
  if (file_name.isEmpty() || !table.Active()) return false;
  TExportOutcome outcome;
  {
    // The progress window goes before any message, so it never stands over one.
    TWorkProgress progress(parent, QStringLiteral("Exporting..."), table.RecordCount());
    TExportRequest request;
    request.format = *format;
    request.file_name = file_name;
    request.title = QFileInfo(QString::fromStdString(table.TableName())).fileName();
    request.progress = [&](qint64 done) { return progress.Step(done); };
    outcome = ExportTable(table, columns, request);
  }
  if (outcome.status == TExportOutcome::Status::Failed) Ui().ShowError(parent, outcome.error);
  if (outcome.status == TExportOutcome::Status::Done) Ui().Inform(parent, QStringLiteral("Export Complete"));
  return outcome.status == TExportOutcome::Status::Done;
}
