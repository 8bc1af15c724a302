/*
 * Writes records as delimited or fixed-width text lines, or as comma-separated values, and can
 * write a "Schema.ini" section or a ".sch" file beside the target so a driver can read it as a
 * table. The text writer builds each line from WriteLineBreak, WriteSeparator and WriteCell, with
 * `first_row_` and `first_cell_` saying whether a break or separator is due. Under a schema, or in
 * fixed format, WriteHeader fills ColumnWidths, which WriteTitle then uses to pad or cut titles.
 * The CSV writer can instead format whole records from a cached column plan; `settings_changes_`
 * counts setting changes so a plan made under older settings is rebuilt.
 */
#include "ExportText.h"

#include <typeinfo>

#include "CodePage.h"
#include "FileName.h"
#include "IniFile.h"
#include "StrUtil.h"

namespace {

// Returns the bytes of the first UTF-8 character of `s`, so a multi-byte separator or quote stays
// whole.
std::string_view FirstChar(std::string_view s) {
  return s.substr(0, codepage::Utf8PrefixBytes(s, 1));
}

// Cuts to `width` characters or pads with blanks to it.
void FitWidth(std::string& text, int width) {
  // Widths count UTF-8 characters, not bytes; a negative width empties the text.
  if (width < 0) width = 0;
  const std::size_t len = codepage::Utf8Length(text);
  if (len > static_cast<std::size_t>(width))
    text.resize(codepage::Utf8PrefixBytes(text, static_cast<std::size_t>(width)));
  else
    text.append(static_cast<std::size_t>(width) - len, ' ');
}

bool IsMemoText(TFieldType t) {
  return t == TFieldType::ftMemo || t == TFieldType::ftWideMemo || t == TFieldType::ftOraClob;
}

// Appends `text` with every occurrence of `quote` doubled.
void AppendDoubled(std::string& out, std::string_view text, std::string_view quote) {
  // Each hit is copied together with its quote and the quote is added once more: with quote `"`,
  // `a"b` becomes `a""b`. The search resumes after the original quote, so the added one is never
  // found again.
  for (std::size_t pos = 0;;) {
    const std::size_t hit = quote.size() == 1 ? text.find(quote.front(), pos) : text.find(quote, pos);
    if (hit == std::string_view::npos) {
      out.append(text.substr(pos));
      return;
    }
    out.append(text.substr(pos, hit - pos + quote.size()));
    out += quote;
    pos = hit + quote.size();
  }
}

// Whether `quote` stands in `line` from `start` on. Cells are short: a plain loop finds a
// one-character quote sooner than a library search gets going.
bool FindQuote(std::string_view line, std::size_t start, std::string_view quote) {
  if (quote.size() != 1) return line.find(quote, start) != std::string_view::npos;
  const char q = quote.front();
  for (std::size_t i = start; i < line.size(); ++i)
    if (line[i] == q) return true;
  return false;
}

// Schema files are read line by line by other programs; a name may not end a line there.
std::string OneLine(std::string_view s) {
  // Every control character and DEL becomes a blank, so a name cannot break or end a schema line
  // early.
  std::string r(s);
  for (char& c : r)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return r;
}

}  // namespace

TMoxExport2Text::TMoxExport2Text() = default;

void TMoxExport2Text::SetSeparator(std::string_view v) {
  // An unchanged value returns early, so `settings_changes_` only grows on a real change and a
  // cached CSV plan is kept.
  if (v == separator_) return;
  separator_ = v;
  separator_char_ = FirstChar(separator_);
  // An empty separator means fixed-width output, and a non-empty one leaves it.
  fixed_format_ = separator_.empty();
  ++settings_changes_;
}

void TMoxExport2Text::SetFixedFormat(bool v) {
  if (v == fixed_format_) return;
  fixed_format_ = v;
  // Fixed format and a separator exclude each other: turning fixed format off with no separator
  // restores the tab.
  if (v) separator_.clear();
  else if (separator_.empty()) separator_ = "\t";
  separator_char_ = FirstChar(separator_);
  ++settings_changes_;
}

void TMoxExport2Text::SetDelimitAll(bool v) {
  if (v == delimit_all_) return;
  delimit_all_ = v;
  // Delimiting every cell needs a quote, so a missing delimiter becomes a double quote.
  if (v && delimiter_.empty()) delimiter_ = "\"";
  ++settings_changes_;
}

void TMoxExport2Text::SetSchema(TTextSchema v) {
  if (v == schema_) return;
  // An ADO schema keeps an OEM or ANSI Charset and replaces any other with ANSI.
  if (v == TTextSchema::ttADO && !SameText(Charset, "OEM") && !SameText(Charset, "ANSI"))
    Charset = "ANSI";
  schema_ = v;
  ++settings_changes_;
  // Any schema other than ttStd switches to fixed format, which clears the separator.
  SetFixedFormat(v != TTextSchema::ttStd);
}

void TMoxExport2Text::CheckMappings() {
  if (!Dataset || !Dataset->Active()) return;
  if (MappingCount() == 0) {
    // Titles are field names, not captions.
    AddDefaultMappings([this](const std::string& name, const TColumn*) {
      // Under a schema, default titles are made schema-safe as well, so the title row and the
      // schema file use the same names.
      return HasSchema() ? SchemaSafeName(name) : name;
    });
    return;
  }
  if (!HasSchema()) return;
  // Existing mappings are renamed in place under a schema, whatever names they were given.
  for (int i = 0; i < MappingCount(); ++i) SetDestName(i, SchemaSafeName(DestName(i)));
}

TFormatSettings TMoxExport2Text::MakeRunSettings() const {
  TFormatSettings fs = TMoxExport::MakeRunSettings();
  // A decimal comma would split numbers into two cells.
  if (separator_ == ",") fs.DecimalSeparator = '.';
  return fs;
}

// Resets the line state so a writer used for several runs starts without a leading break or
// separator.
void TMoxExport2Text::ExportToStream(TStream& stream) {
  first_row_ = true;
  first_cell_ = true;
  TMoxExport::ExportToStream(stream);
}

void TMoxExport2Text::PrepareAppend(TStream& stream) {
  if (ExportMode != TExportMode::emAppend) return;
  // Appending begins at the end of the stream, whatever the seek position was before.
  const std::int64_t size = stream.Seek(0, TSeekOrigin::soEnd);
  // The first appended record follows the last byte directly; a file whose last line has
  // no line break (a title row and no records) gets one, so no record is glued onto it.
  const std::string& term = LineTerminator();
  if (size > 0 && !term.empty()) {
    char last = 0;
    stream.Seek(-1, TSeekOrigin::soEnd);
    // An unreadable last byte is treated as the terminator's, so no break is added. Only the
    // terminator's last byte is compared, which fits both "\r\n" and "\n".
    if (stream.Read(&last, 1) != 1) last = term.back();
    stream.Seek(0, TSeekOrigin::soEnd);
    if (last != term.back()) {
      WriteLineTerminator();
      FlushOutput();
    }
  }
  // Set so the first appended record's WriteLineBreak writes nothing: the file already ends in a
  // break.
  first_row_ = true;
}

void TMoxExport2Text::WriteHeader() {
  WriteBOM();
  // Fixed-width runs get an empty ColumnWidths, which the schema writers or the loop below fill
  // with one width per mapping.
  if (fixed_format_) ColumnWidths.emplace();
  if (HasSchema()) {
    // Under a schema, records are not laid side by side: one record per line.
    SetDestCols(1);
    WriteSchemaFile(false);
  } else if (fixed_format_) {
    for (int i = 0; i < MappingCount(); ++i) {
      int width = TextColumnWidth(MappingField(i), TTextNaming::Bde, IncludeMemo);
      if (NeedTitle) {
        const int title = static_cast<int>(codepage::Utf8Length(DestName(i)));
        if (title > width) width = title;
      }
      // Each width is the field's text width, widened to its title when titles are written.
      ColumnWidths->push_back(std::to_string(width));
    }
  }
}

void TMoxExport2Text::WriteTitle() {
  // A BDE schema file describes data lines only, so no title row is written.
  if (schema_ == TTextSchema::ttBDE) return;
  WriteLineBreak();
  first_cell_ = true;
  // With DestCols above 1, each line holds that many records side by side, so the titles repeat
  // once per record.
  for (int rep = 0; rep < DestCols(); ++rep) {
    for (int i = 0; i < MappingCount(); ++i) {
      WriteSeparator();
      std::string title(DestName(i));
      if (fixed_format_) {
        // Fixed-width lines have no quoting: a line break would start a new row.
        for (char& c : title)
          if (c == '\r' || c == '\n') c = ' ';
      } else {
        QuoteTitle(title);
      }
      // An entry containing '=' is not treated as a width, and a title beyond the listed entries
      // stays unpadded.
      if (ColumnWidths && i < static_cast<int>(ColumnWidths->size()) &&
          (*ColumnWidths)[static_cast<std::size_t>(i)].find('=') == std::string::npos)
        FitWidth(title, std::atoi((*ColumnWidths)[static_cast<std::size_t>(i)].c_str()));
      WriteText(title);
    }
  }
}

void TMoxExport2Text::QuoteTitle(std::string& title) {
  // A name made for a schema is already one well-formed quoted name; it stays as it is, so
  // the title row and the schema file name the column alike.
  if (HasSchema() && IsQuotedName(title, '"')) return;
  // The delimiter's first character quotes the title, or a double quote if there is no delimiter.
  const std::string_view quote = delimiter_.empty() ? std::string_view("\"") : FirstChar(delimiter_);
  const bool needs = title.find_first_of("\r\n") != std::string::npos ||
                     (!separator_char_.empty() && title.find(separator_char_) != std::string::npos) ||
                     title.find(quote) != std::string::npos;
  if (!needs) return;
  std::string quoted(quote);
  AppendDoubled(quoted, title, quote);
  quoted += quote;
  title = std::move(quoted);
}

void TMoxExport2Text::WriteLineBreak() {
  // The first line needs no preceding break; every later one ends the line before it.
  if (first_row_) {
    first_row_ = false;
    return;
  }
  // With TrailingSeparator, each finished line ends with one more separator.
  if (TrailingSeparator && !separator_char_.empty()) WriteText(separator_char_);
  WriteLineTerminator();
}

void TMoxExport2Text::WriteSeparator() {
  // The first cell of a line writes no separator; each later one writes one before itself.
  if (first_cell_) {
    first_cell_ = false;
    return;
  }
  if (!separator_char_.empty()) WriteText(separator_char_);
}

void TMoxExport2Text::AppendSeparator(std::string& buffer) {
  if (first_cell_) {
    first_cell_ = false;
    return;
  }
  buffer += separator_char_;
}

void TMoxExport2Text::StartRecordLine() {
  first_cell_ = true;
  // A record that continues a line goes through WriteSeparator with `first_cell_` set, which only
  // clears the flag; its first cell then writes the separator. With DestCols 3, records 0 and 3
  // start a line while 1 and 2 continue one.
  if (RowsExported() % DestCols() != 0) WriteSeparator();
  else WriteLineBreak();
}

void TMoxExport2Text::WriteRecord() {
  StartRecordLine();
  TMoxExport::WriteRecord();
}

void TMoxExport2Text::WriteFooter() {
  // The last line is ended only when records were written; a title alone stays unterminated.
  if (RowsExported() > 0) WriteLineTerminator();
}

void TMoxExport2Text::ReduceSchemaBoolean(std::string& text) const {
  if (schema_ == TTextSchema::ttADO && Trim(text).empty()) {
    text = "F";
    return;
  }
  // Only the first UTF-8 character is kept, so "True" becomes "T".
  if (!text.empty()) text.resize(codepage::Utf8PrefixBytes(text, 1));
}

void TMoxExport2Text::WriteCell(const TColumn*, int index) {
  WriteSeparator();
  // Values go out in the output's encoding, as the titles do (WriteText encodes them).
  std::string& text = CellParams().Text;
  const TField& field = MappingField(index);
  const TFieldType type = field.DataType();
  if (HasSchema()) {
    // Memo text under a schema is squeezed onto one line: a line break or, in tab-separated
    // output, a tab would start a new row or cell. It is then cut to the schema's column width.
    if (IsMemoText(type)) {
      const bool tab_separated = separator_char_ == "\t";
      for (char& c : text)
        if (c == '\r' || c == '\n' || (tab_separated && c == '\t')) c = ' ';
      const int width = TextColumnWidth(field, Naming(), IncludeMemo);
      if (codepage::Utf8Length(text) > static_cast<std::size_t>(width))
        text.resize(codepage::Utf8PrefixBytes(text, static_cast<std::size_t>(width)));
    } else if (type == TFieldType::ftBoolean) {
      ReduceSchemaBoolean(text);
    }
  }
  // Only non-numeric cells containing the whole separator are quoted, and never in fixed format.
  if (!fixed_format_ && !separator_.empty() && text.find(separator_) != std::string::npos &&
      !IsNumericType(type)) {
    if (delimiter_.empty()) {
      delimiter_ = "\"";
      // The schema file is rewritten so its DELIMITER entry names the quote used from here on.
      if (HasSchema()) WriteSchemaFile(false);
    }
    // A text that already starts or ends with the delimiter gets it only on the missing side.
    const bool starts = text.compare(0, delimiter_.size(), delimiter_) == 0;
    const bool ends = text.size() > delimiter_.size() &&
                      text.compare(text.size() - delimiter_.size(), delimiter_.size(), delimiter_) == 0;
    if (!starts) text.insert(0, delimiter_);
    if (!ends) text += delimiter_;
  }
  WriteText(text);
}

void TMoxExport2Text::WriteSchemaFile(bool csv_flavour) {
  // Without a target file name there is nowhere to put a schema, so nothing is written.
  if (ExportFileName().empty()) return;
  if (schema_ == TTextSchema::ttADO) WriteAdoSchema(csv_flavour);
  else if (schema_ == TTextSchema::ttBDE) WriteBdeSchema();
}

void TMoxExport2Text::WriteAdoSchema(bool csv_flavour) {
  const codepage::CodePage& ansi = codepage::Ansi();
  const std::string target = ExportFileName();
  // Schema.ini sits in the target's folder and has one section per data file, named after it. The
  // section is erased first so keys from an earlier run do not remain.
  TIniFile ini(FindFileNoCase(ExtractFilePath(target), "Schema.ini"));
  const std::string section = ansi.FromUtf8(ExtractFileName(target));
  ini.EraseSection(section);
  auto put = [&](std::string_view key, std::string_view value) {
    ini.WriteString(section, key, ansi.FromUtf8(value));
  };
  put("ColNameHeader", NeedTitle ? "True" : "False");
  if (csv_flavour)
    put("Format", separator_ == ";" ? "Delimited(;)" : "CSVDelimited");
  else if (separator_.empty())
    put("Format", "FixedLength");
  else if (separator_char_ == "\t")
    put("Format", "TABDelimited");
  else
    put("Format", "Delimited(" + separator_char_ + ")");
  // RaggedEdge is written for text output only, never for the CSV flavour.
  if (!csv_flavour) put("FixedFormat", "RaggedEdge");
  // Comma-separated cells use '.' for decimals, so the driver is told the same.
  if (csv_flavour || separator_ == ",") {
    put("CurrencyThousandSymbol", "");
    put("CurrencyDecimalSymbol", ".");
    put("DecimalSymbol", ".");
  }
  put("MaxScanRows", "25");
  put("CharacterSet", Charset);
  for (int i = 0; i < MappingCount(); ++i) {
    const TField& field = MappingField(i);
    int width = TextColumnWidth(field, TTextNaming::Ado, IncludeMemo);
    if (NeedTitle) {
      const int title = static_cast<int>(codepage::Utf8Length(DestName(i)));
      if (title > width) width = title;
    }
    put("Col" + std::to_string(i + 1), std::string(DestName(i)) + " " +
                                           std::string(TextSchemaType(field.DataType(), TTextNaming::Ado)) +
                                           " Width " + std::to_string(width));
    // ColumnWidths, when present, also gets these widths, so the title row pads to what the schema
    // declares.
    if (ColumnWidths) ColumnWidths->push_back(std::to_string(width));
  }
  ini.UpdateFile();
}

void TMoxExport2Text::WriteBdeSchema() {
  const codepage::CodePage& ansi = codepage::Ansi();
  const std::string target = ExportFileName();
  // The section name is the file name without extension; square brackets would end the name early,
  // so they become '_'.
  std::string name = ExtractFileName(ChangeFileExt(target, ""));
  for (char& c : name)
    if (c == '[' || c == ']') c = '_';
  std::string text;
  auto line = [&](std::string_view s) {
    ansi.AppendFromUtf8(text, OneLine(s));
    text += LineTerminator();
  };
  line("[" + name + "]");
  line("CHARSET = " + Charset);
  if (separator_.empty()) {
    line("FILETYPE = FIXED");
  } else {
    line("FILETYPE = VARYING");
    line("DELIMITER =" + delimiter_);
    line("SEPARATOR =" + separator_);
  }
  // Each field line reads name, type, width, decimals (2 for FLOAT), offset. Offsets add up the
  // widths before it: widths 10 and 8 give offsets 0 and 10.
  int offset = 0;
  for (int i = 0; i < MappingCount(); ++i) {
    const TField& field = MappingField(i);
    const int width = TextColumnWidth(field, TTextNaming::Bde, IncludeMemo);
    const std::string_view type = TextSchemaType(field.DataType(), TTextNaming::Bde);
    line("Field" + std::to_string(i + 1) + " = " + std::string(DestName(i)) + "," + std::string(type) +
         "," + std::to_string(width) + "," + (type == "FLOAT" ? "2" : "0") + "," +
         std::to_string(offset));
    offset += width;
    if (ColumnWidths) ColumnWidths->push_back(std::to_string(width));
  }
  // The ".sch" file is created new beside the target and replaces any earlier one.
  TFileStream out(ChangeFileExt(target, ".sch"), TFileStream::Mode::CreateAlways);
  out.Write(text);
  out.Close();
}

void TMoxExport2Text::DescribeProperties(TPropertyList& list) {
  TMoxExport::DescribeProperties(list);
  list.push_back({"FixedFormat", TPropKind::Boolean, [this] { return TPropValue(fixed_format_); },
                  [this](const TPropValue& v) { SetFixedFormat(std::get<bool>(v)); }, TPropValue(false)});
  list.push_back({"DelimitAll", TPropKind::Boolean, [this] { return TPropValue(delimit_all_); },
                  [this](const TPropValue& v) { SetDelimitAll(std::get<bool>(v)); }, TPropValue(false)});
  list.push_back({"Separator", TPropKind::String, [this] { return TPropValue(separator_); },
                  [this](const TPropValue& v) { SetSeparator(std::get<std::string>(v)); }, {}});
  list.push_back({"Delimiter", TPropKind::String, [this] { return TPropValue(delimiter_); },
                  [this](const TPropValue& v) { SetDelimiter(std::get<std::string>(v)); }, {}});
  list.push_back({"Schema", TPropKind::Enum, [this] { return TPropValue(std::string(EnumName(schema_))); },
                  [this](const TPropValue& v) {
                    TTextSchema s;
                    // An unknown schema name throws and leaves the schema unchanged.
                    if (!EnumFromName(std::get<std::string>(v), s))
                      throw EMoxExportError("Invalid property value '" + std::get<std::string>(v) + "' for Schema");
                    SetSchema(s);
                  },
                  TPropValue(std::string("ttStd"))});
  list.push_back({"Charset", TPropKind::String, [this] { return TPropValue(Charset); },
                  [this](const TPropValue& v) { Charset = std::get<std::string>(v); }, {}});
  list.push_back({"TrailingSeparator", TPropKind::Boolean, [this] { return TPropValue(TrailingSeparator); },
                  [this](const TPropValue& v) { TrailingSeparator = std::get<bool>(v); }, TPropValue(false)});
}

std::unique_ptr<TMoxExport> TMoxExport2Text::NewOfFamily() const {
  return std::make_unique<TMoxExport2Text>();
}

TMoxExport2CSV::TMoxExport2CSV() {
  // Comma-separated values default to a comma with double-quote delimiters, set through the
  // setters so the fixed-format and change-count rules apply.
  SetSeparator(",");
  SetDelimiter("\"");
}

void TMoxExport2CSV::WriteHeader() {
  WriteBOM();
  // CSV keeps no fixed widths; it only writes the schema, in its CSV form.
  if (HasSchema()) WriteSchemaFile(true);
}

void TMoxExport2CSV::WriteCell(const TColumn*, int index) {
  // The separator and the cell go out in one piece.
  std::string& quoted = quoted_;
  quoted.clear();
  AppendSeparator(quoted);
  std::string& text = CellParams().Text;
  const TField& field = MappingField(index);
  const TFieldType type = field.DataType();
  if (HasSchema() && type == TFieldType::ftBoolean) ReduceSchemaBoolean(text);
  // With a delimiter, non-numeric cells are always quoted and numeric ones only under DelimitAll;
  // only the delimiter's first character is used and doubled inside.
  if (!Delimiter().empty() && (DelimitAll() || !IsNumericType(type))) {
    const std::string_view q = FirstChar(Delimiter());
    quoted += q;
    AppendDoubled(quoted, text, q);
    quoted += q;
  } else {
    quoted += text;
  }
  WriteText(quoted);
}

void TMoxExport2CSV::ExportToStream(TStream& stream) {
  rows_by_plan_ = 0;
  plan_valid_ = false;
  // A writer derived from this one may see its cells one by one; it keeps the general way.
  plan_allowed_ = typeid(*this) == typeid(TMoxExport2CSV);
  TMoxExport2Text::ExportToStream(stream);
}

bool TMoxExport2CSV::PlanCovers() const {
  // A grid's cell hook, a schema's boolean rule and fixed widths act on single cells, and
  // the padding cells of a finished run are empty: those records go cell by cell. Cells are
  // encoded a line at a time, which gives the bytes of cell-by-cell encoding as long as a
  // one-byte separator keeps neighbouring cells apart.
  const std::string_view separator = SeparatorChar();
  return plan_allowed_ && InProgress && !DBGrid() && !ColumnWidths && !HasSchema() &&
         separator.size() == 1 && static_cast<unsigned char>(separator.front()) < 0x80;
}

void TMoxExport2CSV::MakePlan(unsigned resolution) {
  plan_.clear();
  plan_quote_ = FirstChar(Delimiter());
  // One entry per mapping, in mapping order, holding the cell's text rule and whether it is
  // quoted.
  for (int i = 0; i < MappingCount(); ++i) {
    const TField& field = MappingField(i);
    plan_.push_back({MakeCellText(field), !Delimiter().empty() && (DelimitAll() || !IsNumericType(field.DataType()))});
  }
  // Records which mappings, settings and IncludeMemo the plan was made for, so WriteRecord can
  // tell when it is stale.
  plan_resolution_ = resolution;
  plan_settings_ = settings_changes_;
  plan_include_memo_ = IncludeMemo;
  plan_valid_ = true;
}

void TMoxExport2CSV::WriteRecord() {
  // Records the plan cannot cover go through the text writer's cell-by-cell WriteRecord instead.
  if (!PlanCovers()) {
    TMoxExport2Text::WriteRecord();
    return;
  }
  StartRecordLine();
  const unsigned resolution = MappingsResolution();
  // The plan is rebuilt when the mappings are resolved again, any setting changes, or IncludeMemo
  // differs from when it was made.
  if (!plan_valid_ || resolution != plan_resolution_ || settings_changes_ != plan_settings_ ||
      IncludeMemo != plan_include_memo_)
    MakePlan(resolution);
  WriteCellsByPlan();
  // The row count is advanced here because this path writes the record itself; StartRecordLine
  // relies on it when records share a line.
  SetRowsExported(RowsExported() + 1);
  ++rows_by_plan_;
}

void TMoxExport2CSV::WriteCellsByPlan() {
  std::string& line = line_;
  line.clear();
  const char separator = SeparatorChar().front();
  const std::string_view quote = plan_quote_;
  // A one-character quote goes in as a character (appending a piece calls memmove).
  auto add_quote = [&line, quote] {
    if (quote.size() == 1) line.push_back(quote.front());
    else line += quote;
  };
  for (const PlannedCell& cell : plan_) {
    // Uses the same `first_cell_` flag as WriteSeparator, so StartRecordLine's choice of break or
    // separator still holds.
    if (first_cell_) first_cell_ = false;
    else line.push_back(separator);
    if (cell.quote) add_quote();
    // Each value is formatted straight into the line.
    const std::size_t start = line.size();
    cell.text.Append(line, scratch_);
    if (cell.quote) {
      // Doubling is done only when the formatted value holds a quote: it is copied out, cut off,
      // and appended again doubled, so `say "hi"` goes out as `"say ""hi"""`.
      if (FindQuote(line, start, quote)) {
        scratch_.assign(line, start, std::string::npos);
        line.resize(start);
        AppendDoubled(line, scratch_, quote);
      }
      add_quote();
    }
  }
  // The whole record is written and encoded as one piece.
  WriteText(line);
}
