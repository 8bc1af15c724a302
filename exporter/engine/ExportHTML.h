// An HTML page holding one table: a title row, one table row per group of DestCols records,
// cells dressed in the cell's font and colour, and, on request, the pictures of picture and
// blob cells written as image files into a folder beside the page.
#pragma once

#include <string>
#include <vector>

#include "ExportPicture.h"
#include "MarkupText.h"
#include "MoxExport.h"

class TMoxExport2HTML : public TMoxExport {
 public:
  TMoxExport2HTML();

  bool IncludeImages = false;
  std::string Title;
  TColor AlternateRowColor = clNone;
  // Kept for the settings; the page does not depend on it.
  std::string Template;
  TTargetImageFormat TargetImageFormat = TTargetImageFormat::tifUseSource;
  // Decodes and encodes the pictures; DefaultPictureCodec() when not set.
  IPictureCodec* PictureCodec = nullptr;
  TPictureLimits PictureLimits;

  std::string GetDescription() const override { return "HTML"; }
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override;
  bool CanAppendToFile(TExportMode mode) const override { return mode == TExportMode::emAppend; }
  void ExportToStream(TStream& stream) override;

 protected:
  void PrepareAppend(TStream& stream) override;
  void WriteHeader() override;
  void WriteFooter() override;
  void WriteTitle() override;
  void WriteRecord() override;
  void WriteCell(const TColumn* column, int index) override;

 private:
  // Appends the text escaped and dressed in the font.
  void AppendDressed(std::string& out, std::string_view text, const TFont& font) const;
  void AppendDressed(std::string& out, std::string_view text, const std::string& open, const std::string& close) const;
  // The markup around a text in that font, before and after it.
  void MakeDress(const TFont& font, std::string& open, std::string& close) const;
  // The img element of the cell's picture, or a note when the picture cannot be written;
  // false when the cell has no picture.
  bool AppendPicture(std::string& out, const TField& field);

  markup::Escaper esc_;
  bool alternate_row_ = false;
  int image_counter_ = 0;
  std::string line_;  // one cell, reused
  // The last font of each column with its markup: fonts rarely change within a column.
  struct Dress {
    TFont font;
    std::string open, close;
  };
  std::vector<Dress> dress_;
};
