// Rich Text documents holding one table: an optional bold title, a title row and one table row
// per group of DestCols records, every cell with borders, shading, alignment and its font.
//
// A document declares its colours and fonts before the text that uses them, so the table is
// built in memory while they are collected, and the document is written when it is complete:
// a failed run writes nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ExportPicture.h"
#include "MoxExport.h"

class TMoxExport2RTF : public TMoxExport {
 public:
  std::string Title;
  bool IncludeImages = false;
  // Kept for settings files; pictures always go out as metafiles.
  bool ConvertImagesToBMP = false;
  TColor AlternateRowColor = clNone;
  // Decodes the pictures of cells; DefaultPictureCodec() when not set.
  IPictureCodec* PictureCodec = nullptr;

  std::string GetDescription() const override { return "RTF"; }
  void ExportToStream(TStream& stream) override;
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override;

 protected:
  void WriteFooter() override;
  void WriteTitle() override;
  void WriteRecord() override;
  void WriteCell(const TColumn* column, int index) override;

 private:
  int ColorIndex(TColor color);
  int FontIndex(const std::string& name);
  // Appends UTF-8 text so that it stays text: control symbols escaped, other characters as
  // Unicode escapes with the ANSI character (or "?") for readers without Unicode.
  void AppendEscaped(std::string& out, std::string_view utf8) const;
  void AppendTextRun(const TFont& font, std::string_view text, TColor back);
  // A cell of the row being defined: borders, shading and right edge.
  void AppendCellDefinition(TColor shading, int width_pixels);
  // The text followed by the line terminator.
  void Line(std::string_view text);
  int ColumnWidth(int index);
  // The background the grid gives mapping line `index` in the current record.
  TColor GridBackground(int index);
  // Starts a table row: its cell definitions, shaded for the records it will hold.
  void BeginRow();
  // Draws the picture stretched into a metafile and appends it as an RTF picture.
  bool AppendPicture(const TPicture& picture, int available_pixels);

  std::string body_;
  std::vector<TColor> colors_;
  std::unordered_map<TColor, int> color_index_;
  std::vector<std::string> fonts_;
  std::unordered_map<std::string, int> font_index_;
  int pixels_per_inch_ = 96;
  std::string spacing_;
  TColor title_color_ = clSilver;  // the grid's title row
  int right_edge_ = 0;  // twips
  bool row_open_ = false;
  TDBGridCellParams scratch_;
  std::string run_;
};
