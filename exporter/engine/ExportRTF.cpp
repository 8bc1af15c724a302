/*
 * Builds an RTF table in body_ and registers each colour and font in its table as cells use them.
 * Only after the base run does ExportToStream write the header (code page, colour table, font
 * table), and then the body. WriteTitle writes the title paragraph and the header row. Each group
 * of DestCols records forms one table row: BeginRow writes the row's cell definitions (borders,
 * shading, right edges in twips) before any content, which it must do first. WriteRecord opens,
 * fills and closes rows and pads the last one. Pictures are decoded, re-encoded as a bitmap,
 * wrapped in a metafile and written in hex.
 */
#include "ExportRTF.h"

#include <cstdio>

#include "ExportPicture.h"
#include "StrUtil.h"

namespace {

// Cells without a grid are this wide, in pixels.
constexpr int kDefaultColumnPixels = 88;

// Each code is exactly three characters, which WriteCell relies on when it overwrites it with
// "\qc".
std::string_view AlignmentCode(TAlignment a) {
  switch (a) {
    case TAlignment::taRightJustify: return "\\qr";
    case TAlignment::taCenter: return "\\qc";
    default: return "\\ql";
  }
}

void AppendInt(std::string& out, long long v) { out += std::to_string(v); }

// Writes an RTF hex escape; ';' becomes \'3b.
void AppendHexByte(std::string& out, unsigned char b) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\'";
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 15]);
}

}  // namespace

std::unique_ptr<TMoxExport> TMoxExport2RTF::NewOfFamily() const {
  return std::make_unique<TMoxExport2RTF>();
}

void TMoxExport2RTF::DescribeProperties(TPropertyList& list) {
  TMoxExport::DescribeProperties(list);
  list.push_back({"Title", TPropKind::String, [this] { return TPropValue(Title); },
                  [this](const TPropValue& v) { Title = std::get<std::string>(v); }, {}});
  list.push_back({"IncludeImages", TPropKind::Boolean, [this] { return TPropValue(IncludeImages); },
                  [this](const TPropValue& v) { IncludeImages = std::get<bool>(v); }, TPropValue(false)});
  list.push_back({"ConvertImagesToBMP", TPropKind::Boolean, [this] { return TPropValue(ConvertImagesToBMP); },
                  [this](const TPropValue& v) { ConvertImagesToBMP = std::get<bool>(v); }, TPropValue(false)});
  list.push_back({"AlternateRowColor", TPropKind::Integer,
                  [this] { return TPropValue(static_cast<std::int64_t>(AlternateRowColor)); },
                  [this](const TPropValue& v) { AlternateRowColor = static_cast<TColor>(std::get<std::int64_t>(v)); },
                  TPropValue(static_cast<std::int64_t>(clNone))});
}

// Colours are keyed on their low 24 bits, with clNone counting as white. The index is the position
// in colors_, and ExportToStream writes the colour table in that same order, so \cfN and \cbN
// point at the right entry.
int TMoxExport2RTF::ColorIndex(TColor color) {
  if (color == clNone) color = clWhite;
  color &= 0xFFFFFF;
  auto [it, added] = color_index_.try_emplace(color, static_cast<int>(colors_.size()));
  if (added) colors_.push_back(color);
  return it->second;
}

// Font indices likewise match the \fN entries of the font table, in first-use order.
int TMoxExport2RTF::FontIndex(const std::string& name) {
  auto [it, added] = font_index_.try_emplace(name, static_cast<int>(fonts_.size()));
  if (added) fonts_.push_back(name);
  return it->second;
}

void TMoxExport2RTF::AppendEscaped(std::string& out, std::string_view utf8) const {
  const codepage::CodePage& ansi = TextCodePage();
  std::string fallback;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char c = utf8[pos];
    const auto b = static_cast<unsigned char>(c);
    // ASCII is handled in place; only bytes of 0x80 or more go the Unicode path below.
    if (b < 0x80) {
      ++pos;
      if (c == '\\' || c == '{' || c == '}') {
        out.push_back('\\');
        out.push_back(c);
      } else if (c == '\r' || c == '\n') {
        // A line break in a value is a break in the cell; CR LF is one break.
        if (c == '\r' && pos < utf8.size() && utf8[pos] == '\n') ++pos;
        // A lone CR or a lone LF is one break as well.
        out += "\\line ";
      } else if (c == '\t') {
        out += "\\tab ";
      } else if (b >= 0x20 && b != 0x7F) {
        out.push_back(c);
      }
      // Other control characters are no text in a document; they are left out.
      continue;
    }
    const std::size_t start = pos;
    const char32_t cp = codepage::DecodeUtf8(utf8, pos);
    fallback.clear();
    // The character's UTF-8 bytes are converted to the document's ANSI code page to get a fallback
    // for readers without Unicode.
    ansi.AppendFromUtf8(fallback, utf8.substr(start, pos - start));
    const bool one_byte = ansi.IsSingleByte() && fallback.size() == 1 &&
                          static_cast<unsigned char>(fallback[0]) >= 0x80;
    auto escape = [&](char32_t unit, bool with_ansi) {
      out += "\\u";
      AppendInt(out, static_cast<std::int16_t>(static_cast<std::uint16_t>(unit)));
      if (with_ansi) AppendHexByte(out, static_cast<unsigned char>(fallback[0]));
      else out.push_back('?');
    };
    if (cp >= 0x10000) {
      escape(0xD800 + ((cp - 0x10000) >> 10), false);
      escape(0xDC00 + ((cp - 0x10000) & 0x3FF), false);
    } else {
      escape(cp, one_byte);
    }
  }
}

void TMoxExport2RTF::Line(std::string_view text) {
  body_ += text;
  body_ += LineTerminator();
}

void TMoxExport2RTF::AppendTextRun(const TFont& font, std::string_view text, TColor back) {
  std::string& b = body_;
  b += "\\fs";
  // \fs counts half-points, so a 10-point font gives \fs20.
  AppendInt(b, 2LL * font.Size);
  if (font.Bold) b += "\\b";
  if (font.Italic) b += "\\i";
  if (font.StrikeOut) b += "\\strike";
  if (font.Underline) b += "\\ul";
  b += "\\f";
  AppendInt(b, FontIndex(font.Name));
  b += "\\cf";
  AppendInt(b, ColorIndex(font.Color));
  b += "\\cb";
  AppendInt(b, ColorIndex(back));
  b += ' ';
  AppendEscaped(b, text);
}

void TMoxExport2RTF::AppendCellDefinition(TColor shading, int width_pixels) {
  // Borders use colour 0, which is black because ExportToStream registers clBlack first.
  for (const char* side : {"l", "t", "b", "r"}) Line(std::string("\\clbrdr") + side + "\\brdrs\\brdrcf0");
  // The cell's background colour. A full pattern in the pattern colour (\clshdng10000\clcfpat)
  // looks the same in some readers, but LibreOffice paints such cells black over their text.
  body_ += "\\clcbpat";
  AppendInt(body_, ColorIndex(shading));
  // \cellx is the right edge from the row's left, in twips (1440 per inch), so it accumulates
  // across cells. At 96 ppi an 88-pixel column adds 1320; each cell's share is rounded down.
  right_edge_ += width_pixels * 1440 / pixels_per_inch_;
  Line("\\cellx" + std::to_string(right_edge_));
}

int TMoxExport2RTF::ColumnWidth(int index) {
  // MappingColumn is consulted only when there is a grid.
  const TColumn* column = DBGrid() ? MappingColumn(index) : nullptr;
  return column ? column->Width : kDefaultColumnPixels;
}

void TMoxExport2RTF::ExportToStream(TStream& stream) {
  body_.clear();
  colors_.clear();
  color_index_.clear();
  fonts_.clear();
  font_index_.clear();
  // Registering these first makes black colour 0 and white colour 1 in every document.
  ColorIndex(clBlack);
  ColorIndex(clWhite);
  ColorIndex(clBtnFace);
  row_open_ = false;
  IExportGrid* grid = DBGrid();
  // Pixel-to-twip conversions use the grid's resolution, or 96 when there is no grid or it reports
  // none.
  pixels_per_inch_ = grid && grid->PixelsPerInch() > 0 ? grid->PixelsPerInch() : 96;
  const TGridLooks looks = grid ? grid->Looks() : TGridLooks{};
  // The spacing goes into \sb and \sa, in twips, above and below each cell paragraph.
  spacing_ = grid && looks.Flat ? "12" : "24";
  title_color_ = looks.FixedColor;

  // Every part of the table goes to body_; the base writes nothing to the stream itself.
  TMoxExport::ExportToStream(stream);

  const std::string& lt = LineTerminator();
  // The header is built only now because the colour and font tables must list exactly what the
  // body used, which is known only after every cell is written.
  std::string head = "{\\rtf0\\ansi\\ansicpg" + std::to_string(TextCodePage().Number()) + lt;
  head += "{\\colortbl";
  for (TColor c : colors_) {
    char entry[48];
    std::snprintf(entry, sizeof entry, "\\red%u\\green%u\\blue%u;", (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    head += entry;
  }
  head += "}" + lt;
  head += "{\\fonttbl";
  for (std::size_t i = 0; i < fonts_.size(); ++i) {
    head += "\\f" + std::to_string(i) + "\\fnil ";
    std::string name;
    AppendEscaped(name, fonts_[i]);
    // A ";" would end the entry early.
    for (char ch : name) {
      if (ch == ';') AppendHexByte(head, ';');
      else head.push_back(ch);
    }
    head += ';';
  }
  head += "}" + lt;
  stream.Write(head);
  stream.Write(body_);
  // The body can be large, so its memory is released once written.
  body_.clear();
  body_.shrink_to_fit();
}

void TMoxExport2RTF::WriteTitle() {
  // A blank title writes no paragraph.
  if (!Trim(Title).empty()) {
    body_ += "\\pard\\b\\f0\\fs24 ";
    AppendEscaped(body_, Title);
    Line("\\b0\\par");
  }
  if (MappingCount() == 0) return;
  const bool grid = DBGrid() != nullptr;
  body_ += "\\trowd";
  Line("\\trgaph40");
  right_edge_ = 0;
  // The header row repeats the titles once for each of the DestCols record groups across the row.
  for (int rep = 0; rep < DestCols(); ++rep)
    for (int i = 0; i < MappingCount(); ++i)
      AppendCellDefinition(grid ? title_color_ : clWhite, ColumnWidth(i));
  Line("{\\trrh0");
  static const TFont kMenuFont;
  for (int rep = 0; rep < DestCols(); ++rep) {
    for (int i = 0; i < MappingCount(); ++i) {
      const TColumn* column = grid ? MappingColumn(i) : nullptr;
      body_ += "\\pard\\intbl{";
      body_ += AlignmentCode(column ? column->TitleAlignment : TAlignment::taLeftJustify);
      body_ += "\\sb" + spacing_ + "\\sa" + spacing_;
      if (column) AppendTextRun(column->TitleFont, column->TitleCaption, title_color_);
      else AppendTextRun(kMenuFont, DestName(i), clWhite);
      Line("\\cell}");
    }
  }
  Line("\\pard\\intbl\\row}");
}

TColor TMoxExport2RTF::GridBackground(int index) {
  // Reflects the current record: the grid may change the cell parameters through AdjustCellParams,
  // and only the resulting background is kept. It needs a grid and a column for the mapping.
  const TColumn& column = *MappingColumn(index);
  scratch_.Font = column.Font;
  scratch_.BackColor = column.Color;
  scratch_.Alignment = column.Alignment;
  scratch_.Bitmap.reset();
  scratch_.ImageIndex = -1;
  scratch_.State = 0;
  GetCellText(*column.Field, scratch_.Text);
  DBGrid()->AdjustCellParams(column, scratch_, -1, -1);
  return scratch_.BackColor;
}

void TMoxExport2RTF::BeginRow() {
  body_ += "\\trowd";
  Line("\\trgaph40");
  right_edge_ = 0;
  const int per_row = DestCols();
  // The row number is records exported divided by DestCols: with DestCols 2 and 6 exported the row
  // is 3, which is odd and so alternate.
  const bool alternate = AlternateRowColor != clNone && (RowsExported() / per_row) % 2 == 1;
  IExportGrid* grid = DBGrid();
  // Records the row will hold; the rest of it is filled with empty cells at the end.
  int records = per_row;
  // With MaxRows 10, 8 records exported and 3 per row, records is 2, so the third group stays
  // white.
  if (MaxRows > 0 && MaxRows - RowsExported() < records) records = MaxRows - RowsExported();
  // The later records of the row are looked at ahead, in the direction of the walk, and the
  // cursor goes back by the moves that really happened: a move at the end does nothing.
  const bool backward = RecordRange == TRecordRange::rrToFirst;
  // An alternate row needs no look-ahead because all its cells share one colour; selected records
  // are never looked ahead.
  const bool can_look_ahead = grid && !alternate && RecordRange != TRecordRange::rrSelected;
  TDataSet* ds = Dataset;
  int moved = 0;
  bool ended = false;
  for (int k = 0; k < per_row; ++k) {
    // Every cell definition must precede the row's content, so the shading of later records is
    // read by moving the cursor ahead now.
    if (k > 0 && can_look_ahead && !ended) {
      if (k < records) {
        if (backward) ds->Prior();
        else ds->Next();
        ended = backward ? ds->Bof() : ds->Eof();
        if (!ended) ++moved;
      } else {
        ended = true;
      }
    }
    for (int i = 0; i < MappingCount(); ++i) {
      TColor shade = clWhite;
      if (alternate) shade = AlternateRowColor;
      else if (grid && (k == 0 || (can_look_ahead && !ended) || (!can_look_ahead && k < records)))
        shade = GridBackground(i);
      AppendCellDefinition(shade, ColumnWidth(i));
    }
  }
  // Undoing the counted moves leaves the cursor on the row's first record for WriteRecord.
  for (int k = 0; k < moved; ++k) {
    if (backward) ds->Next();
    else ds->Prior();
  }
  Line("{\\trrh0");
  row_open_ = true;
}

void TMoxExport2RTF::WriteRecord() {
  const int per_row = DestCols();
  if (!InProgress) {
    // The completion of the last row: empty cells for the records it lacks.
    if (!row_open_) return;
    // With DestCols 3 and 7 records exported, 7 % 3 is 1, so groups 1 and 2 are padded.
    for (int k = RowsExported() % per_row; k < per_row; ++k) TMoxExport::WriteRecord();
    Line("\\pard\\intbl\\row}");
    row_open_ = false;
    return;
  }
  // A row opens at the first record of each group and closes once the exported count reaches a
  // multiple of DestCols.
  if (RowsExported() % per_row == 0) BeginRow();
  TMoxExport::WriteRecord();
  if (RowsExported() % per_row == 0) {
    Line("\\pard\\intbl\\row}");
    row_open_ = false;
  }
}

void TMoxExport2RTF::WriteFooter() {
  // WriteRecord pads only when InProgress is false. The closing brace ends the group opened by
  // "{\rtf" in the header.
  if (row_open_ && RowsExported() % DestCols() != 0) WriteRecord();
  body_ += "}";
}

void TMoxExport2RTF::WriteCell(const TColumn* column, int index) {
  const TDBGridCellParams& cell = CellParams();
  std::shared_ptr<const TPicture> picture;
  // Padding cells of the last row show nothing, not the picture of whatever record is current.
  if (IncludeImages && InProgress) {
    if (column) {
      if (cell.ImageIndex != -1 && !(cell.ImageIndex == 1 && IncludeMemo)) picture = cell.Bitmap;
    } else {
      const TField& field = MappingField(index);
      if (field.IsBlob() && !field.IsNull()) {
        const TVariant& v = field.Value();
        const std::string& data = v.str();
        // A blob is tried as a picture when it has at least 10 bytes and is not RTF text. Anything
        // unrecognised falls back to the cell's text in AppendPicture.
        if (data.size() >= 10 && data.compare(0, 5, "{\\rtf") != 0)
          picture = std::make_shared<const TPicture>(TPicture{"", data});
      }
    }
  }
  body_ += "\\pard\\intbl{";
  // The position is kept so that a picture can turn the alignment into centring.
  const std::size_t align_at = body_.size();
  body_ += AlignmentCode(cell.Alignment);
  body_ += "\\sb" + spacing_ + "\\sa" + spacing_;
  // A picture wider than this is scaled down: the column width less 6 pixels, or the default width
  // without a grid.
  const int available = column ? column->Width - 6 : kDefaultColumnPixels;
  // The empty run sets the cell's font and colours for whatever follows, text or picture.
  AppendTextRun(cell.Font, {}, cell.BackColor);
  if (picture && AppendPicture(*picture, available)) {
    body_.replace(align_at, 3, "\\qc");
  } else {
    AppendEscaped(body_, cell.Text);
  }
  Line("\\cell}");
}

namespace {

// Uppercase hex, two digits per byte and no separators, as RTF picture data is read.
void AppendHex(std::string& out, std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  out.reserve(out.size() + bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}

// Metafile fields are little-endian.
void Put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A metafile of `width` by `height` units (anisotropic mapping) that draws the device-independent
// bitmap `dib` stretched over the whole of it.
std::string StretchedBitmapMetafile(std::string_view dib, int width, int height) {
  std::string padded(dib);
  // Record sizes count 16-bit words, so the bitmap is padded to an even length.
  if (padded.size() % 2) padded.push_back('\0');
  // The stretch record is 14 fixed words (size, function, raster operation, colour usage, eight
  // extents) plus the bitmap.
  const std::uint32_t stretch_words = 14 + static_cast<std::uint32_t>(padded.size() / 2);
  std::string records;
  Put32(records, 4);  // mapping mode: anisotropic
  Put16(records, 0x0103);
  Put16(records, 8);
  Put32(records, 5);  // window origin (y, x)
  Put16(records, 0x020B);
  Put16(records, 0);
  Put16(records, 0);
  Put32(records, 5);  // window extent (height, width)
  Put16(records, 0x020C);
  Put16(records, static_cast<std::uint32_t>(height));
  Put16(records, static_cast<std::uint32_t>(width));
  Put32(records, stretch_words);
  Put16(records, 0x0F43);
  Put32(records, 0x00CC0020);  // copy the source
  Put16(records, 0);           // colours are RGB values
  // Source and destination both cover the full width by height from the origin, so the bitmap
  // fills the window unscaled; the display size comes from \picwgoal and \pichgoal.
  for (int v : {height, width, 0, 0, height, width, 0, 0}) Put16(records, static_cast<std::uint32_t>(v));
  records += padded;
  Put32(records, 3);  // end of file
  Put16(records, 0x0000);
  std::string wmf;
  Put16(wmf, 1);       // in memory
  Put16(wmf, 9);       // header words
  Put16(wmf, 0x0300);  // version
  // The total size in words is the 9 header words plus all records, and the largest record is the
  // stretch record.
  Put32(wmf, static_cast<std::uint32_t>(9 + records.size() / 2));
  Put16(wmf, 0);  // objects
  Put32(wmf, stretch_words);
  Put16(wmf, 0);
  return wmf + records;
}

}  // namespace

bool TMoxExport2RTF::AppendPicture(const TPicture& picture, int available_pixels) {
  // PictureCodec, when set, replaces the default codec.
  IPictureCodec& codec = PictureCodec ? *PictureCodec : DefaultPictureCodec();
  TRasterImage image;
  std::string error;
  const TPictureKind kind = SniffPicture(picture.Data);
  // Metafiles cannot be turned into pixels here, and a picture that does not decode (or is
  // above the decoder's limits) is no picture: the cell shows its text instead.
  if (kind == TPictureKind::pkNone || !codec.Decode(kind, picture.Data, TPictureLimits{}, image, error)) return false;
  const int w = image.Width, h = image.Height;
  // A metafile's extents are 16-bit.
  if (w <= 0 || h <= 0 || w > 0x7FFF || h > 0x7FFF) return false;
  std::string bitmap;
  // The 14-byte bitmap file header is dropped below to leave the device-independent bitmap;
  // shorter output counts as no picture.
  if (!codec.Encode(image, TPictureKind::pkBitmap, bitmap, error) || bitmap.size() < 14) return false;
  long long goal_w = w, goal_h = h;
  // A 400 by 300 picture in 200 available pixels becomes 200 by 150, which at 96 ppi is
  // \picwgoal3000\pichgoal2250. Pictures that fit keep their own size.
  if (available_pixels > 0 && available_pixels < w) {
    goal_w = available_pixels;
    goal_h = static_cast<long long>(h) * available_pixels / w;
  }
  std::string& b = body_;
  b += "{\\pict\\wmetafile8\\picwgoal" + std::to_string(goal_w * 1440 / pixels_per_inch_);
  b += "\\pichgoal" + std::to_string(goal_h * 1440 / pixels_per_inch_);
  b += LineTerminator();
  // The metafile's extents are the picture's pixels; only the goal sizes set how large it shows.
  AppendHex(b, StretchedBitmapMetafile(std::string_view(bitmap).substr(14), w, h));
  b += " }";
  return true;
}
