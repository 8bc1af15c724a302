/*
 * Writes record sources as XML in two layouts chosen by XMLSchema: Simple (0), with one element
 * per record and one child per mapped column, and Standard (any other value here), a DATAPACKET
 * with FIELD metadata and one ROW per record whose values are attributes. TMoxExport2XSL uses the
 * grid layout (3) and also writes a style sheet beside the data file. WriteRecord collects a whole
 * record in the shared line_ buffer, WriteCell appends each cell to it, and the record is written
 * with one PutLine. Each header resolves the encoding first, then rebuilds the escaper, then
 * normalises names, so tags and escaping fit the bytes written. Appending finds the old closing
 * tags, seeks to them and finally truncates the stream.
 */
#include "ExportXML.h"

#include <filesystem>

#include "FileName.h"
#include "StrUtil.h"

namespace {

// Types whose value goes into a CDATA section when XMLUseCData is set; every other type is escaped
// as element text.
bool IsTextOrMemo(TFieldType t) {
  using enum TFieldType;
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar || t == ftMemo ||
         t == ftFmtMemo || t == ftOraClob || t == ftWideMemo;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number's text without thousands separators, currency signs and blanks; the decimal
// separator, a sign and an exponent ("1.5E-10") stay.
void AppendNumberText(std::string& out, std::string_view text, char decimal) {
  // Marks where this number begins in out, so the exponent test only looks at characters of this
  // value. Example with decimal '.': "1,234.5 €" becomes "1234.5", since separators, letters and
  // blanks are dropped.
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c) || c == '-' || c == decimal) {
      out.push_back(c);
    } else if ((c == 'E' || c == 'e') && out.size() > start && IsDigit(out.back()) && i + 1 < text.size() &&
               (IsDigit(text[i + 1]) || text[i + 1] == '-' || text[i + 1] == '+')) {
      // The exponent is written as 'E' and a '+' right after it is skipped, so "1.5e+10" becomes
      // "1.5E10". An 'e' that does not follow a digit, or is not followed by a digit or sign, is
      // dropped like other letters.
      out.push_back('E');
      if (text[i + 1] == '+') ++i;
    }
  }
}

// Type attribute text of a Standard FIELD element, quotes included, with a SUBTYPE attribute for
// money and autoincrement. An empty result makes the caller write a string field instead.
std::string_view StandardFieldType(TFieldType t) {
  using enum TFieldType;
  switch (t) {
    case ftSmallint: case ftInteger: case ftWord: return "\"i4\"";
    case ftBoolean: return "\"boolean\"";
    case ftFloat: case ftBCD: return "\"r8\"";
    case ftCurrency: return "\"r8\" SUBTYPE=\"Money\"";
    case ftDate: return "\"date\"";
    case ftTime: return "\"time\"";
    case ftDateTime: return "\"datetime\"";
    case ftAutoInc: return "\"i4\" SUBTYPE=\"Autoinc\"";
    default: return "";
  }
}

// Alignment word for the style sheet's TD elements; any alignment other than right or centre is
// written as left.
std::string_view LowerAlign(TAlignment a) {
  switch (a) {
    case TAlignment::taRightJustify: return "right";
    case TAlignment::taCenter: return "center";
    default: return "left";
  }
}

// Six upper-case hex digits of the colour's low 24 bits, highest nibble first; clNone is written
// as 000000. Example: 0x00FF8000 gives "FF8000".
std::string Hex6(TColor c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (c == clNone) c = 0;
  std::string s;
  for (int shift = 20; shift >= 0; shift -= 4) s.push_back(kHex[(c >> shift) & 0xF]);
  return s;
}

// The error_code overload reports a failed check, such as a permission error, as false instead of
// throwing.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

TMoxExport2XML::TMoxExport2XML() = default;

// Names and values escaped after this call are checked against the current output encoding and
// text code page. Each character is either written as is or as a character reference.
void TMoxExport2XML::ResetEscaper() { esc_ = markup::Escaper::For(OutputEncoding(), TextCodePage()); }

// Tag names of the Simple layout and every destination are made legal names. Destinations are then
// made unique in mapping order by appending a counter to the already extended name. Example:
// "a_b", "a_b", "a_b" become "a_b", "a_b1", "a_b12".
void TMoxExport2XML::NormalizeNames() {
  rs_tag_ = markup::LegalXmlName(XMLRSTagName, esc_);
  record_tag_ = markup::LegalXmlName(XMLRecordTagName, esc_);
  // The grid document names its columns itself; destinations are captions there.
  if (XMLSchema == 3) return;
  // All names are made legal before any clash test, so two destinations that differ only in
  // illegal characters are found to clash.
  for (int i = 0; i < MappingCount(); ++i) SetDestName(i, markup::LegalXmlName(DestName(i), esc_));
  for (int i = 0; i < MappingCount(); ++i) {
    std::string dest(DestName(i));
    int counter = 1;
    auto clashes = [&] {
      // Lines are named in order: a later line gives way to an earlier one.
      for (int j = 0; j < i; ++j)
        if (DestName(j) == dest) return true;
      return false;
    };
    bool changed = false;
    while (clashes()) {
      dest += std::to_string(counter++);
      changed = true;
    }
    if (changed) SetDestName(i, dest);
  }
}

// Does nothing without an active dataset. Otherwise it adds default mappings when none are given,
// keeping the names passed in as destinations, then normalises them with an escaper for the
// current encoding.
void TMoxExport2XML::CheckMappings() {
  if (!Dataset || !Dataset->Active()) return;
  ResetEscaper();
  if (MappingCount() == 0) AddDefaultMappings([](const std::string& name, const TColumn*) { return name; });
  NormalizeNames();
}

void TMoxExport2XML::ExportToStream(TStream& stream) {
  TMoxExport::ExportToStream(stream);
  // An appended part ends the document again; a longer old end must not trail after it.
  if (Appending()) OutputStream()->Truncate();
}

std::string TMoxExport2XML::Declaration(bool standalone) const {
  // The declared encoding is always that of the bytes written.
  std::string s = "<?xml version=\"1.0\" encoding=\"" +
                  markup::EncodingLabel(OutputEncoding(), TextCodePage(), IncludeBOM) + "\"";
  if (standalone) s += " standalone=\"yes\"";
  return s + "?>";
}

// For numeric fields only the number's own characters are kept, using the run's decimal separator.
// Every other type goes through the escaper with the given flags, so the same cell text suits an
// attribute or element content.
void TMoxExport2XML::AppendValue(std::string& out, int index, unsigned flags) {
  const std::string& text = CellParams().Text;
  if (IsNumericType(MappingField(index).DataType())) {
    // Digits, signs and separators only: nothing to escape.
    AppendNumberText(out, text, RunSettings().DecimalSeparator);
    return;
  }
  esc_.Append(out, text, flags);
}

// The encoding is resolved before the escaper is built from it, and names are normalised with that
// escaper before any tag is written. The Simple layout opens only the recordset element. The
// Standard layout writes the field metadata and opens ROWDATA, which WriteFooter closes.
void TMoxExport2XML::WriteHeader() {
  ResolveEncoding();
  ResetEscaper();
  NormalizeNames();
  WriteBOM();
  PutLine(Declaration(true));
  if (OnAfterWriteHeader) OnAfterWriteHeader(*this);
  if (XMLSchema == 0) {
    std::string line = "<" + rs_tag_;
    const std::string_view extra = Trim(XMLRSName);
    if (!extra.empty()) {
      // Extra text of the start tag: kept when it is attributes, else it becomes one.
      bool attributes = true;
      // XMLRSName is kept as written only if it reads as name="value" pairs separated by blanks,
      // each name legal and no value holding < or &. Example: 'id="7" lang="en"' is kept, while
      // 'Sales 2020' has no '=' and becomes name="Sales 2020".
      for (std::size_t pos = 0; pos < extra.size() && attributes;) {
        while (pos < extra.size() && extra[pos] == ' ') ++pos;
        const std::size_t eq = extra.find('=', pos);
        if (eq == std::string_view::npos || eq + 1 >= extra.size() || extra[eq + 1] != '"') {
          attributes = false;
          break;
        }
        const std::string_view name = Trim(extra.substr(pos, eq - pos));
        attributes = !name.empty() && markup::LegalXmlName(name, esc_) == name;
        const std::size_t close = extra.find('"', eq + 2);
        if (close == std::string_view::npos) {
          attributes = false;
          break;
        }
        const std::string_view value = extra.substr(eq + 2, close - eq - 2);
        if (value.find_first_of("<&") != std::string_view::npos) attributes = false;
        pos = close + 1;
        if (pos < extra.size() && extra[pos] != ' ') attributes = false;
      }
      line += " ";
      if (attributes) line += extra;
      else line += "name=\"" + esc_(extra, markup::kEscAttribute) + "\"";
    }
    PutLine(line + ">");
    return;
  }
  PutLine("<DATAPACKET Version=\"2.0\">");
  PutLine("<METADATA>");
  PutLine("<FIELDS>");
  for (int i = 0; i < MappingCount(); ++i) {
    const TField& f = MappingField(i);
    std::string line = "<FIELD attrname=\"";
    esc_.Append(line, DestName(i), markup::kEscAttribute);
    line += "\" fieldtype=";
    const std::string_view type = StandardFieldType(f.DataType());
    // Types without a standard name are written as strings, with the field's size as WIDTH.
    if (type.empty()) line += "\"string\" WIDTH=\"" + std::to_string(f.Size()) + "\"";
    else line += type;
    if (f.Required()) line += " required=\"true\"";
    if (f.ReadOnly()) line += " readonly=\"true\"";
    PutLine(line + "/>");
  }
  PutLine("</FIELDS>");
  PutLine("</METADATA>");
  PutLine("<ROWDATA>");
}

// A Simple record spans several lines inside the record tag; a Standard record is a single ROW
// element whose attributes WriteCell appends.
void TMoxExport2XML::WriteRecord() {
  line_.clear();
  if (XMLSchema == 0) {
    line_ += "  <";
    line_ += record_tag_;
    line_ += ">";
    line_ += LineTerminator();
    TMoxExport::WriteRecord();
    line_ += "  </";
    line_ += record_tag_;
    line_ += ">";
  } else {
    line_ += "<ROW";
    TMoxExport::WriteRecord();
    line_ += "/>";
  }
  PutLine(line_);
}

// In Standard the value becomes an attribute named by the destination; in Simple it becomes a
// child element on its own line. A CDATA value always writes a section, so a text field in CDATA
// mode is never self-closed.
void TMoxExport2XML::WriteCell(const TColumn*, int index) {
  const std::string_view dest = DestName(index);
  if (XMLSchema != 0) {
    line_ += ' ';
    line_ += dest;
    line_ += "=\"";
    AppendValue(line_, index, markup::kEscAttribute);
    line_ += '"';
    return;
  }
  line_ += "    <";
  line_ += dest;
  // An empty value cuts line_ back to this point, just after the name, and closes the element
  // there. Example: empty text for destination "Qty" gives "    <Qty/>".
  const std::size_t start = line_.size();
  line_ += '>';
  const std::size_t value_start = line_.size();
  if (XMLUseCData && IsTextOrMemo(MappingField(index).DataType())) esc_.AppendCData(line_, CellParams().Text);
  else AppendValue(line_, index, markup::kEscText);
  if (line_.size() == value_start) {
    line_.resize(start);
    line_ += "/>";
  } else {
    line_ += "</";
    line_ += dest;
    line_ += '>';
  }
  line_ += LineTerminator();
}

// Closes what WriteHeader opened, in the order ClosingTags reports them, so appending can find
// them at the end of the file.
void TMoxExport2XML::WriteFooter() {
  if (XMLSchema == 0) {
    PutLine("</" + rs_tag_ + ">");
  } else {
    PutLine("</ROWDATA>");
    PutLine("</DATAPACKET>");
  }
  if (OnBeforeWriteFooter) OnBeforeWriteFooter(*this);
}

std::vector<std::string> TMoxExport2XML::ClosingTags() const {
  if (XMLSchema == 0) return {"</" + rs_tag_ + ">"};
  return {"</ROWDATA>", "</DATAPACKET>"};
}

// Only append mode does anything here. An empty file gets a full header, plus a title when titles
// are wanted and the grid, if any, shows them. Otherwise the stream is placed at the start of the
// old closing tags, found after trailing white space, so new records overwrite them. A file that
// does not end with them is refused with an error.
void TMoxExport2XML::PrepareAppend(TStream& stream) {
  if (ExportMode != TExportMode::emAppend) return;
  ResolveEncoding();
  ResetEscaper();
  NormalizeNames();
  if (stream.Size() == 0) {
    // An empty file becomes a whole document.
    WriteHeader();
    if (NeedTitle && (!DBGrid() || DBGrid()->ShowsTitles())) WriteTitle();
    return;
  }
  const std::vector<std::string> tags = ClosingTags();
  const std::int64_t at = markup::FindClosingTags(stream, OutputEncoding(), tags, false, false);
  if (at < 0)
    throw EMoxExportError("ExpErr-00022: File '" + ExportFileName() + "' does not end with " + tags.front() +
                          " of a document of this layout; nothing was appended.");
  stream.Seek(at, TSeekOrigin::soBeginning);
}

// Each entry pairs a getter and a setter over a TPropValue, with the default value last. XMLSchema
// is held as a 64-bit integer and narrowed to int when set.
void TMoxExport2XML::DescribeProperties(TPropertyList& list) {
  TMoxExport::DescribeProperties(list);
  list.push_back({"XMLSchema", TPropKind::Integer, [this] { return TPropValue(std::int64_t{XMLSchema}); },
                  [this](const TPropValue& v) { XMLSchema = static_cast<int>(std::get<std::int64_t>(v)); },
                  TPropValue(std::int64_t{1})});
  list.push_back({"XMLUseCData", TPropKind::Boolean, [this] { return TPropValue(XMLUseCData); },
                  [this](const TPropValue& v) { XMLUseCData = std::get<bool>(v); }, TPropValue(false)});
  list.push_back({"XMLRSName", TPropKind::String, [this] { return TPropValue(XMLRSName); },
                  [this](const TPropValue& v) { XMLRSName = std::get<std::string>(v); }, {}});
  list.push_back({"XMLRSTagName", TPropKind::String, [this] { return TPropValue(XMLRSTagName); },
                  [this](const TPropValue& v) { XMLRSTagName = std::get<std::string>(v); },
                  TPropValue(std::string("recordset"))});
  list.push_back({"XMLRecordTagName", TPropKind::String, [this] { return TPropValue(XMLRecordTagName); },
                  [this](const TPropValue& v) { XMLRecordTagName = std::get<std::string>(v); },
                  TPropValue(std::string("R1"))});
}

std::unique_ptr<TMoxExport> TMoxExport2XML::NewOfFamily() const { return std::make_unique<TMoxExport2XML>(); }

// ---------------------------------------------------------------------------------------

TMoxExport2XSL::TMoxExport2XSL() { XMLSchema = 3; }

void TMoxExport2XSL::DescribeProperties(TPropertyList& list) {
  // The XML layout settings do not apply to the grid document and are not stored.
  TMoxExport::DescribeProperties(list);
}

std::unique_ptr<TMoxExport> TMoxExport2XSL::NewOfFamily() const { return std::make_unique<TMoxExport2XSL>(); }

// The style sheet is named after the target with the extension .xsl. Outside append mode, the
// export mode is applied to an existing style sheet before the data file: create modes refuse it
// with an error and cancel. Replace modes may ask through BeforeDropTarget, and its skip or cancel
// ends the run here.
void TMoxExport2XSL::ExportToFile(const std::string& file_name, bool& skip, bool& cancel) {
  skip = false;
  cancel = false;
  xsl_name_ = ChangeFileExt(file_name, ".xsl");
  // The style sheet is a target of its own: an existing one is treated as the data file is.
  if (ExportMode != TExportMode::emAppend && FileExists(xsl_name_)) {
    switch (ExportMode) {
      case TExportMode::emCreate:
      case TExportMode::emCreateInsert:
        cancel = true;
        throw EMoxExportError("ExpErr-00001: File '" + xsl_name_ + "' already exists.");
      case TExportMode::emReplace:
      case TExportMode::emReplaceInsert:
        if (PromptDropTarget && BeforeDropTarget) {
          BeforeDropTarget(*this, xsl_name_, ExportMode, skip, cancel);
          if (skip || cancel) return;
        }
        break;
      default:
        break;
    }
  }
  TMoxExport::ExportToFile(file_name, skip, cancel);
}

// The sheet is written whole to a temporary file and renamed into place. In create modes the
// rename may not replace an existing file, and finding one is an error. In append mode an existing
// sheet is kept: its refusal is ignored.
void TMoxExport2XSL::ExportToStream(TStream& stream) {
  // Only a run into a new or replaced file writes the style sheet; a clipboard or stream
  // run has no file to put it beside.
  if (!ExportFileName().empty() && !Appending()) {
    const bool create = ExportMode == TExportMode::emCreate || ExportMode == TExportMode::emCreateInsert;
    const bool keep_existing = ExportMode == TExportMode::emAppend;
    if (!markup::WriteFileAtomically(xsl_name_, StyleSheet(), create || keep_existing) && create)
      throw EMoxExportError("ExpErr-00001: File '" + xsl_name_ + "' already exists.");
  }
  TMoxExport2XML::ExportToStream(stream);
}

// Builds an XSLT 1.0 sheet that turns the grid into an HTML table. The head row takes captions and
// widths from the COLUMN elements. Each ROW becomes a table row with one TD per mapping, reading
// attribute ColumnN, where N is the mapping index plus 2 as in WriteCell. Title style, colour and
// background come from the grid, or are normal black on white without one.
std::string TMoxExport2XSL::StyleSheet() {
  std::string s;
  const std::string& lt = LineTerminator();
  auto line = [&](std::string_view text) {
    s += text;
    s += lt;
  };
  const IExportGrid* grid = DBGrid();
  const TGridLooks looks = grid ? grid->Looks() : TGridLooks{};
  std::string words;
  if (grid) {
    if (looks.TitleFont.Bold) words += "bold ";
    if (looks.TitleFont.Italic) words += "italic ";
    if (looks.TitleFont.Underline) words += "underline ";
  }
  if (words.empty()) words = "normal";
  else words.pop_back();
  const TColor colour = grid ? looks.TitleFont.Color : clBlack;
  const TColor back = grid ? looks.FixedColor : clWhite;
  line("<?xml version=\"1.0\"?>");
  line("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">");
  line("  <xsl:template match=\"/\">");
  line("    <HTML>");
  line("      <BODY>");
  line("        <TABLE style=\"font:10pt MS Sans Serif\" border=\"1\" CELLSPACING=\"0\" CELLPADDING=\"1\" "
       "BGCOLOR=\"#FFFFFF\">");
  line("          <THEAD style=\"font:" + words + "; color:#" + Hex6(colour) + "; background-color:#" + Hex6(back) +
       "\">");
  line("            <TR valign=\"top\">");
  line("              <xsl:for-each select=\"/GRID/COLUMNS/COLUMN\">");
  line("                <TD align=\"left\">");
  line("                  <xsl:attribute name=\"width\"><xsl:value-of select=\"@Width\"/></xsl:attribute>");
  line("                  <xsl:value-of select=\"@Caption\"/>");
  line("                </TD>");
  line("              </xsl:for-each>");
  line("            </TR>");
  line("          </THEAD>");
  line("          <xsl:for-each select=\"GRID/ROWS/ROW\">");
  line("          <TR valign=\"top\">");
  for (int i = 0; i < MappingCount(); ++i) {
    const std::string n = std::to_string(i + 2);
    const TColumn* column = MappingColumn(i);
    // A grid column's alignment is used before the field's own.
    const TAlignment align = column ? column->Alignment : MappingField(i).Alignment();
    line("          <TD align=\"" + std::string(LowerAlign(align)) + "\">");
    line("            <xsl:value-of select=\"@Column" + n + "\"/>");
    // An empty value is shown as a non-breaking space instead of an empty cell.
    line("            <xsl:if test=\"@Column" + n + "[.='']\">&#160;</xsl:if>");
    line("          </TD>");
  }
  line("          </TR>");
  line("          </xsl:for-each>");
  line("        </TABLE>");
  line("      </BODY>");
  line("    </HTML>");
  line("  </xsl:template>");
  line("</xsl:stylesheet>");
  return s;
}

// The style sheet link is an absolute file URI, and a run without a file name writes none. ROWS is
// opened here only when no title row will be written, under the same condition PrepareAppend uses
// before calling WriteTitle, so WriteFooter's </ROWS> always has an opening tag.
void TMoxExport2XSL::WriteHeader() {
  ResolveEncoding();
  ResetEscaper();
  NormalizeNames();
  WriteBOM();
  PutLine(Declaration(false));
  if (!ExportFileName().empty()) {
    const std::string href = markup::PathToUri(std::filesystem::absolute(xsl_name_).string());
    PutLine("<?xml-stylesheet type=\"text/xsl\" href=\"" + Esc()(href, markup::kEscAttribute) + "\"?>");
  }
  // The grid's type definition, matching what is written: no bands, and no columns when
  // there is no title row.
  PutLine("<!DOCTYPE GRID [");
  PutLine("  <!ELEMENT GRID (COLUMNS?, ROWS*)>");
  PutLine("  <!ATTLIST GRID ExportVersion CDATA #REQUIRED>");
  PutLine("  <!ELEMENT COLUMNS (COLUMN*)>");
  PutLine("  <!ELEMENT COLUMN EMPTY>");
  PutLine("  <!ATTLIST COLUMN Name CDATA #REQUIRED>");
  PutLine("  <!ATTLIST COLUMN Caption CDATA #IMPLIED>");
  PutLine("  <!ATTLIST COLUMN Index CDATA #REQUIRED>");
  PutLine("  <!ATTLIST COLUMN BandIndex CDATA #IMPLIED>");
  PutLine("  <!ATTLIST COLUMN RowIndex CDATA #REQUIRED>");
  PutLine("  <!ATTLIST COLUMN ColIndex CDATA #REQUIRED>");
  PutLine("  <!ATTLIST COLUMN Width CDATA #IMPLIED>");
  PutLine("  <!ELEMENT ROWS (ROW*)>");
  PutLine("  <!ELEMENT ROW EMPTY>");
  // One ROW attribute is declared per mapping, named as WriteCell names them: Column2, Column3 and
  // so on.
  for (int i = 0; i < MappingCount(); ++i) PutLine("  <!ATTLIST ROW Column" + std::to_string(i + 2) + " CDATA #IMPLIED>");
  PutLine("]>");
  PutLine("<GRID ExportVersion=\"1.0\">");
  if (!NeedTitle || (DBGrid() && !DBGrid()->ShowsTitles())) PutLine("  <ROWS>");
  if (OnAfterWriteHeader) OnAfterWriteHeader(*this);
}

// Each COLUMN holds its escaped destination as Caption, its number from 2 as Index and a fixed
// Width of 57. The element list is then closed and ROWS opened for the records.
void TMoxExport2XSL::WriteTitle() {
  PutLine("  <COLUMNS>");
  for (int i = 0; i < MappingCount(); ++i) {
    const std::string n = std::to_string(i + 2);
    std::string line = "    <COLUMN Name=\"Column" + n + "\" Caption=\"";
    Esc().Append(line, DestName(i), markup::kEscAttribute);
    line += "\" Index=\"" + n + "\"  RowIndex=\"0\" ColIndex=\"" + std::to_string(i) + "\" Width=\"57\"></COLUMN>";
    PutLine(line);
  }
  PutLine("  </COLUMNS>");
  PutLine("  <ROWS>");
}

void TMoxExport2XSL::WriteRecord() {
  line_ = "    <ROW";
  TMoxExport::WriteRecord();
  line_ += "></ROW>";
  PutLine(line_);
}

// The attribute number is the mapping index plus 2, the same numbering the DTD, WriteTitle and the
// style sheet use.
void TMoxExport2XSL::WriteCell(const TColumn*, int index) {
  line_ += " Column";
  line_ += std::to_string(index + 2);
  line_ += "=\"";
  AppendValue(line_, index, markup::kEscAttribute);
  line_ += '"';
}

void TMoxExport2XSL::WriteFooter() {
  PutLine("  </ROWS>");
  PutLine("</GRID>");
  if (OnBeforeWriteFooter) OnBeforeWriteFooter(*this);
}
