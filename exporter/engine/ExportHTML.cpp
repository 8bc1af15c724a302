/*
 * Writes an HTML 4 page whose one table holds the exported rows. Each cell's font becomes B, I, U
 * and STRIKE tags around a styled span, and pictures can be written as files into a "<name>_files"
 * folder beside the target. WriteHeader builds the escaper and writes the head and the table
 * opening, WriteTitle and WriteRecord write TR rows with DestCols records side by side, and
 * WriteCell writes either a picture from AppendPicture or dressed text. dress_ caches the tags for
 * each mapping index and is cleared whenever a page or an append begins. In append mode,
 * PrepareAppend positions the stream over the page's old end, and ExportToStream truncates
 * whatever is left after it.
 */
#include "ExportHTML.h"

#include <charconv>
#include <filesystem>

#include "FileName.h"
#include "StrUtil.h"

namespace {

// std::to_chars writes the digits without any locale, so no group separators get in.
void AppendInt(std::string& out, long long v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Writes the low 24 bits as six upper-case hex digits, so 0xC0C0C0 gives "C0C0C0". clNone is
// mapped first to "000000", since its low bits alone would give "FFFFFF".
void AppendHex(std::string& out, TColor c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (c == clNone) c = 0;
  for (int shift = 20; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
}

// Any other alignment, left included, gives LEFT.
std::string_view AlignName(TAlignment a) {
  switch (a) {
    case TAlignment::taRightJustify: return "RIGHT";
    case TAlignment::taCenter: return "CENTER";
    default: return "LEFT";
  }
}

// Only fields of these types are checked for picture bytes when the grid supplies no picture.
bool IsBlobLike(TFieldType t) {
  using enum TFieldType;
  return t == ftBlob || t == ftGraphic || t == ftParadoxOle || t == ftDBaseOle || t == ftTypedBinary || t == ftOraBlob;
}

// The grid's standard icons by image index: file suffix and the size they are drawn at.
struct StandardIcon {
  int index;
  const char* suffix;
  int width, height;
};
constexpr StandardIcon kStandardIcons[] = {
    {0, "DBG_BLOB", 16, 14}, {1, "DBG_MEMO", 16, 14}, {2, "DBG_PIC", 16, 14},   {3, "DBG_OLE", 16, 14},
    {6, "DBG_TRUE", 13, 13}, {7, "DBG_FALSE", 13, 13}, {8, "DBG_RTF", 16, 14},
};

const StandardIcon* FindStandardIcon(int index) {
  for (const StandardIcon& i : kStandardIcons)
    if (i.index == index) return &i;
  return nullptr;
}

// JPEG and any kind not listed get ".jpg".
std::string_view ExtensionOf(TPictureKind k) {
  switch (k) {
    case TPictureKind::pkGIF: return ".gif";
    case TPictureKind::pkPNG: return ".png";
    case TPictureKind::pkBitmap: return ".bmp";
    case TPictureKind::pkEMF: return ".emf";
    case TPictureKind::pkWMF: return ".wmf";
    case TPictureKind::pkIcon: return ".ico";
    default: return ".jpg";
  }
}

}  // namespace

TMoxExport2HTML::TMoxExport2HTML() = default;

void TMoxExport2HTML::ExportToStream(TStream& stream) {
  TMoxExport::ExportToStream(stream);
  // An appended part ends the page again; a longer old end must not trail after it.
  if (Appending()) OutputStream()->Truncate();
}

// For a bold, italic, red font of size 9 named Arial, this gives open "<B><I><span style="color:
// #FF0000; font-size: 9pt; font-family: Arial;">" and close "</span></I></B>". The close tags
// mirror the open ones in reverse so they nest. Sizes 10 to 13 write no font-size, which leaves
// the browser's default.
void TMoxExport2HTML::MakeDress(const TFont& font, std::string& open, std::string& close) const {
  open.clear();
  close.clear();
  if (font.Bold) open += "<B>";
  if (font.Italic) open += "<I>";
  if (font.Underline) open += "<U>";
  if (font.StrikeOut) open += "<STRIKE>";
  open += "<span style=\"color: #";
  AppendHex(open, font.Color);
  if (font.Size < 10 || font.Size > 13) {
    open += "; font-size: ";
    AppendInt(open, font.Size);
    open += "pt";
  }
  if (!font.Name.empty()) {
    open += "; font-family: ";
    // A name holding a space, quote or backslash is quoted, so "Courier New" becomes 'Courier
    // New'.
    if (font.Name.find_first_of(" '\\") != std::string::npos) {
      // A CSS string: its quote and backslash escaped, then the whole attribute-escaped.
      std::string css = "'";
      for (char c : font.Name) {
        if (c == '\'' || c == '\\') css.push_back('\\');
        css.push_back(c);
      }
      css.push_back('\'');
      esc_.Append(open, css, markup::kEscAttribute);
    } else {
      esc_.Append(open, font.Name, markup::kEscAttribute);
    }
  }
  open += ";\">";
  close = "</span>";
  if (font.StrikeOut) close += "</STRIKE>";
  if (font.Underline) close += "</U>";
  if (font.Italic) close += "</I>";
  if (font.Bold) close += "</B>";
}

// When the escaped text adds nothing, &nbsp; is written, so the cell never has empty content.
void TMoxExport2HTML::AppendDressed(std::string& out, std::string_view text, const std::string& open,
                                    const std::string& close) const {
  out += open;
  const std::size_t before = out.size();
  esc_.Append(out, text, markup::kEscQuote | markup::kEscHtmlText);
  if (out.size() == before) out += "&nbsp;";
  out += close;
}

// Builds the tags on every call; WriteCell uses the per-column cache instead.
void TMoxExport2HTML::AppendDressed(std::string& out, std::string_view text, const TFont& font) const {
  std::string open, close;
  MakeDress(font, open, close);
  AppendDressed(out, text, open, close);
}

void TMoxExport2HTML::WriteHeader() {
  ResolveEncoding();
  esc_ = markup::Escaper::For(OutputEncoding(), TextCodePage());
  dress_.clear();
  WriteBOM();
  // Picture numbering restarts for each page, at 000001.
  image_counter_ = 0;
  PutLine("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">");
  PutLine("<HTML>");
  PutLine("<HEAD>");
  // The declared charset is always that of the bytes written.
  PutLine("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=" +
          esc_(markup::EncodingLabel(OutputEncoding(), TextCodePage(), IncludeBOM), markup::kEscAttribute) + "\">");
  // The title is left out when it is empty or only blanks.
  if (!Trim(Title).empty()) PutLine("<TITLE>" + esc_(Title, markup::kEscHtmlText) + "</TITLE>");
  PutLine("</HEAD>");
  PutLine("<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#000000\">");
  // The hook runs after BODY opens and before the table, so whatever it writes appears above the
  // table.
  if (OnAfterWriteHeader) OnAfterWriteHeader(*this);
  // Without a grid, the table has a border and padding 2. With a grid, padding is 1 when flat, the
  // border is dropped when neither line kind is shown, and a grid that is not 3D gets border 0
  // with cell spacing 1.
  std::string attrs = "BORDER=1 CELLSPACING=0 CELLPADDING=2";
  if (const IExportGrid* grid = DBGrid()) {
    const TGridLooks looks = grid->Looks();
    const std::string p = looks.Flat ? "1" : "2";
    if (!looks.ColLines && !looks.RowLines) attrs = "BORDER=0 CELLSPACING=0 CELLPADDING=" + p;
    else if (looks.Ctl3D) attrs = "BORDER=1 CELLSPACING=0 CELLPADDING=" + p;
    else attrs = "BORDER=0 CELLSPACING=1 CELLPADDING=" + p;
  }
  PutLine("<TABLE " + attrs + ">");
}

void TMoxExport2HTML::WriteTitle() {
  // With no mappings, no title row is written at all.
  if (MappingCount() == 0) return;
  const IExportGrid* grid = DBGrid();
  std::string line = "<TR style=\"background-color:#";
  AppendHex(line, grid ? grid->Looks().FixedColor : clSilver);
  line += ";\">";
  PutLine(line);
  // The default font is Sans Serif, size 9, in black, so its span always carries font-size: 9pt.
  static const TFont kDefaultFont;
  for (int rep = 0; rep < DestCols(); ++rep) {
    for (int i = 0; i < MappingCount(); ++i) {
      // A grid column is looked up only when there is a grid; otherwise the width is 88 and the
      // title is left-aligned in the default font.
      const TColumn* column = grid ? MappingColumn(i) : nullptr;
      line = "  <TD WIDTH=";
      AppendInt(line, column ? column->Width : 88);
      line += " ALIGN=\"";
      line += AlignName(column ? column->TitleAlignment : TAlignment::taLeftJustify);
      line += "\">";
      AppendDressed(line, DestName(i), column ? column->TitleFont : kDefaultFont);
      line += "</TD>";
      PutLine(line);
    }
  }
  PutLine("</TR>");
}

void TMoxExport2HTML::WriteRecord() {
  if (RowsExported() % DestCols() == 0) {
    std::string line = "<TR";
    // Rows are counted as RowsExported / DestCols, and odd ones get the colour: with DestCols 2, a
    // count of 2 starts row 1, the second row. clNone turns the alternation off.
    if (AlternateRowColor != clNone && (RowsExported() / DestCols()) % 2 == 1) {
      line += " style=\"background-color:#";
      AppendHex(line, AlternateRowColor);
      line += ";\"";
      alternate_row_ = true;
    }
    line += ">";
    PutLine(line);
  }
  TMoxExport::WriteRecord();
  if (RowsExported() % DestCols() == 0) {
    PutLine("</TR>");
    alternate_row_ = false;
  }
}

void TMoxExport2HTML::WriteCell(const TColumn* column, int index) {
  std::string& line = line_;
  line.clear();
  TDBGridCellParams& p = CellParams();
  std::string picture;
  // Pictures need a target file name because they are written into a folder beside that file;
  // without one, the cell shows its text.
  const bool has_picture =
      IncludeImages && !ExportFileName().empty() && AppendPicture(picture, MappingField(index));
  line += " <TD WIDTH=";
  AppendInt(line, column ? column->Width : 88);
  line += " ALIGN=\"";
  line += has_picture ? "CENTER" : AlignName(p.Alignment);
  line += "\">";
  if (has_picture) {
    line += picture;
  } else {
    // The cache grows to reach this mapping index. An empty open tag means the entry was never
    // built, since MakeDress always writes a span. The tags are rebuilt only when the cell's font
    // differs from the cached one.
    if (dress_.size() <= static_cast<std::size_t>(index)) dress_.resize(static_cast<std::size_t>(index) + 1);
    Dress& d = dress_[static_cast<std::size_t>(index)];
    if (d.open.empty() || !(d.font == p.Font)) {
      d.font = p.Font;
      MakeDress(d.font, d.open, d.close);
    }
    AppendDressed(line, p.Text, d.open, d.close);
  }
  line += "</TD>";
  PutLine(line);
}

// Takes the picture either from the grid's cell bitmap, when grid settings apply and the cell has
// an image index, or from the bytes of a blob-like field. The memo icon is skipped when memos are
// included, so their text shows instead. Returning false makes the caller write the cell text.
// Once a picture source exists, any failure writes a "[picture skipped: ...]" note and returns
// true, so the note takes the text's place.
bool TMoxExport2HTML::AppendPicture(std::string& out, const TField& field) {
  TDBGridCellParams& p = CellParams();
  std::string_view bytes;
  std::string held;  // the data's bytes, kept while they are written
  const StandardIcon* icon = nullptr;
  if (DBGrid() && TargetImageFormat == TTargetImageFormat::tifUseGridSettings && p.ImageIndex != -1 &&
      !(p.ImageIndex == 1 && IncludeMemo)) {
    if (!p.Bitmap || p.Bitmap->Data.empty()) return false;
    bytes = p.Bitmap->Data;
    icon = FindStandardIcon(p.ImageIndex);
  } else if (IsBlobLike(field.DataType())) {
    const TVariant& v = field.Value();
    if (v.IsNull()) return false;
    held = v.str();
    bytes = held;
    // Fewer than 10 bytes, or bytes that begin as RTF text, are not treated as a picture.
    if (bytes.size() < 10 || SameText(bytes.substr(0, 5), "{\\rtf")) return false;
    // An OLE wrapper puts 8 bytes in front of the picture.
    if (SniffPicture(bytes) == TPictureKind::pkNone && bytes.substr(0, 4) == std::string_view("\x01\x00\x00\x01", 4))
      bytes.remove_prefix(8);
    if (bytes.size() <= 1 || SniffPicture(bytes) == TPictureKind::pkNone) return false;
    p.ImageIndex = -2;
  } else {
    return false;
  }
  const TPictureKind source = SniffPicture(bytes);
  auto note = [&](const std::string& why) {
    AppendDressed(out, "[picture skipped: " + why + "]", p.Font);
    return true;
  };
  if (source == TPictureKind::pkNone) return note("unknown picture format");

  // Grid settings keep JPEG, GIF and PNG and turn any other kind into JPEG. The metafile choice
  // keeps WMF and makes EMF of anything else.
  TPictureKind target = source;
  switch (TargetImageFormat) {
    case TTargetImageFormat::tifUseSource: break;
    case TTargetImageFormat::tifUseGridSettings:
      if (source != TPictureKind::pkJPEG && source != TPictureKind::pkGIF && source != TPictureKind::pkPNG)
        target = TPictureKind::pkJPEG;
      break;
    case TTargetImageFormat::tifBitmap: target = TPictureKind::pkBitmap; break;
    case TTargetImageFormat::tifJPEG: target = TPictureKind::pkJPEG; break;
    case TTargetImageFormat::tifGIF: target = TPictureKind::pkGIF; break;
    case TTargetImageFormat::tifPNG: target = TPictureKind::pkPNG; break;
    case TTargetImageFormat::tifMetafile:
      if (source != TPictureKind::pkWMF) target = TPictureKind::pkEMF;
      break;
    case TTargetImageFormat::tifIcon: target = TPictureKind::pkIcon; break;
  }

  const std::string target_file = ExportFileName();
  // A target "out/report.html" gives the folder "out/report_files" and file names such as
  // "dbtexp000012.png" for the 12th picture, or "dbtexpDBG_TRUE.png" for standard icon 6 when PNG
  // is the target.
  const std::string folder_name = ExtractFileName(ChangeFileExt(target_file, "")) + "_files";
  const std::filesystem::path folder = std::filesystem::path(ExtractFilePath(target_file)) / folder_name;
  std::string file_name = "dbtexp";
  if (icon) {
    file_name += icon->suffix;
  } else {
    std::string number = std::to_string(++image_counter_);
    if (number.size() < 6) number.insert(0, 6 - number.size(), '0');
    file_name += number;
  }
  file_name += ExtensionOf(target);
  const std::string path = (folder / file_name).string();
  // Without an error_code argument, create_directories throws filesystem_error when the folder
  // cannot be made.
  std::filesystem::create_directories(folder);

  int width = 0, height = 0;
  // A standard icon that already exists takes its size from the table, not from the file.
  if (icon && std::filesystem::exists(path)) {
    // Each standard icon is written once per folder.
    width = icon->width;
    height = icon->height;
  } else {
    // The PictureCodec member is used when set, and the default codec otherwise.
    IPictureCodec& codec = PictureCodec ? *PictureCodec : DefaultPictureCodec();
    std::string error, encoded;
    std::string_view data = bytes;
    // A metafile is only measured, never decoded, so it can be written only in its own format.
    if (source == TPictureKind::pkEMF || source == TPictureKind::pkWMF) {
      if (target != source) return note("a metafile cannot be converted to another format");
      if (!codec.MeasureMetafile(source, bytes, width, height, error)) return note(error);
    } else {
      // Decoded also when passed through: a malformed picture is never written.
      TRasterImage image;
      if (!codec.Decode(source, bytes, PictureLimits, image, error)) return note(error);
      width = image.Width;
      height = image.Height;
      if (target != source) {
        if (!codec.Encode(image, target, encoded, error)) return note(error);
        data = encoded;
      }
    }
    // When writing a standard icon fails, its size from the table is used; a failed write of any
    // other picture keeps the measured size.
    if (!markup::WriteFileAtomically(path, data, icon != nullptr) && icon) {
      width = icon->width;
      height = icon->height;
    }
  }
  // A picture with no width falls back to the cell text.
  if (width <= 0) return false;
  out += "<img src=\"";
  // The source path is relative to the page, the folder name plus the file name, so the page and
  // its folder resolve together wherever they sit side by side.
  esc_.Append(out, markup::PathToUri(folder_name + "/" + file_name), markup::kEscAttribute);
  out += "\" width=\"";
  AppendInt(out, width);
  out += "\" height=\"";
  AppendInt(out, height);
  out += "\">";
  return true;
}

void TMoxExport2HTML::WriteFooter() {
  PutLine("</TABLE>");
  // The hook runs after the table closes and before the body ends.
  if (OnBeforeWriteFooter) OnBeforeWriteFooter(*this);
  PutLine("</BODY>");
  PutLine("</HTML>");
}

// Runs only in append mode. An empty file gets a whole page: header, plus a title when NeedTitle
// holds and the grid, if there is one, shows titles.
void TMoxExport2HTML::PrepareAppend(TStream& stream) {
  if (ExportMode != TExportMode::emAppend) return;
  ResolveEncoding();
  esc_ = markup::Escaper::For(OutputEncoding(), TextCodePage());
  dress_.clear();
  if (stream.Size() == 0) {
    // An empty file becomes a whole page.
    WriteHeader();
    if (NeedTitle && (!DBGrid() || DBGrid()->ShowsTitles())) WriteTitle();
    return;
  }
  // Finds the offset where the page's trailing closing tags lie. The stream is moved there so the
  // new rows and the footer overwrite the old end, and the header is not written again.
  const std::int64_t at =
      markup::FindClosingTags(stream, OutputEncoding(), {"</TABLE>", "</BODY>", "</HTML>"}, true, true);
  // A file that does not end this way throws, with nothing appended.
  if (at < 0)
    throw EMoxExportError("ExpErr-00021: File '" + ExportFileName() +
                          "' does not end with the table of an HTML page; nothing was appended.");
  stream.Seek(at, TSeekOrigin::soBeginning);
}

void TMoxExport2HTML::DescribeProperties(TPropertyList& list) {
  TMoxExport::DescribeProperties(list);
  list.push_back({"IncludeImages", TPropKind::Boolean, [this] { return TPropValue(IncludeImages); },
                  [this](const TPropValue& v) { IncludeImages = std::get<bool>(v); }, TPropValue(false)});
  list.push_back({"Title", TPropKind::String, [this] { return TPropValue(Title); },
                  [this](const TPropValue& v) { Title = std::get<std::string>(v); }, {}});
  // Stored as a 64-bit integer and narrowed to TColor; the default clNone means rows are not
  // alternated.
  list.push_back({"AlternateRowColor", TPropKind::Integer,
                  [this] { return TPropValue(static_cast<std::int64_t>(AlternateRowColor)); },
                  [this](const TPropValue& v) { AlternateRowColor = static_cast<TColor>(std::get<std::int64_t>(v)); },
                  TPropValue(static_cast<std::int64_t>(clNone))});
  list.push_back({"Template", TPropKind::String, [this] { return TPropValue(Template); },
                  [this](const TPropValue& v) { Template = std::get<std::string>(v); }, {}});
  // Stored by enum name; a name that does not match any value throws instead of keeping the old
  // format.
  list.push_back({"TargetImageFormat", TPropKind::Enum,
                  [this] { return TPropValue(std::string(EnumName(TargetImageFormat))); },
                  [this](const TPropValue& v) {
                    TTargetImageFormat f;
                    if (!EnumFromName(std::get<std::string>(v), f))
                      throw EMoxExportError("Invalid property value '" + std::get<std::string>(v) +
                                            "' for TargetImageFormat");
                    TargetImageFormat = f;
                  },
                  TPropValue(std::string("tifUseSource"))});
}

// A fresh writer with default settings, not a copy of this one's.
std::unique_ptr<TMoxExport> TMoxExport2HTML::NewOfFamily() const { return std::make_unique<TMoxExport2HTML>(); }
