// What the export engine needs from a data grid and from the clipboard. The grid of the
// export tool implements IExportGrid; the engine never sees a widget.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DataSet.h"
#include "Field.h"

using TColor = std::uint32_t;  // 0xRRGGBB
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clSilver = 0xC0C0C0;
// "No colour": outside the RGB range, so no real colour equals it.
inline constexpr TColor clNone = 0x1FFFFFFF;
// The face of buttons: the third colour of every rich-text colour table.
inline constexpr TColor clBtnFace = 0xF0F0F0;

struct TFont {
  std::string Name = "Sans Serif";
  int Size = 9;
  TColor Color = clBlack;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  bool operator==(const TFont&) const = default;
};

// A picture of a cell, as encoded bytes ("PNG", "BMP", "JPEG", "GIF", ...).
struct TPicture {
  std::string Format;
  std::string Data;
};

// One cell on its way from the grid (or the engine's defaults) to a writer.
class TDBGridCellParams {
 public:
  TFont Font;
  std::shared_ptr<const TPicture> Bitmap;
  int ImageIndex = -1;  // the grid's classification of the content; -1 none
  TAlignment Alignment = TAlignment::taLeftJustify;
  int State = 0;        // grid draw state; the engine leaves it empty
  TColor BackColor = clWhite;
  std::string Text;
  int Row() const { return row_; }
  int Col() const { return col_; }
  void SetPosition(int row, int col) { row_ = row; col_ = col; }

 private:
  int row_ = -1;
  int col_ = -1;
};

struct TColumn {
  std::string FieldName;
  TField* Field = nullptr;
  std::string TitleCaption;
  bool Visible = true;
  TFont Font;
  TColor Color = clWhite;
  TAlignment Alignment = TAlignment::taLeftJustify;
  int Width = 64;  // on screen, in pixels
  TFont TitleFont;
  TAlignment TitleAlignment = TAlignment::taLeftJustify;
};

// How the grid as a whole is drawn; the markup writers copy it into their tables.
struct TGridLooks {
  bool Flat = false;
  bool Ctl3D = true;  // three-dimensional frame
  bool ColLines = true;
  bool RowLines = true;
  TColor FixedColor = clSilver;  // background of the title row
  TFont TitleFont;
};

class IExportGrid {
 public:
  virtual ~IExportGrid() = default;
  virtual TDataSet* DataSet() const = 0;
  virtual int ColumnCount() const = 0;
  virtual const TColumn& Column(int index) const = 0;
  virtual bool ShowsTitles() const = 0;
  virtual TGridLooks Looks() const { return {}; }
  // Pixels per inch of the grid's canvas; lengths in printed outputs are scaled by it.
  virtual int PixelsPerInch() const { return 96; }
  // Bookmarks of the selected rows, in selection order.
  virtual std::vector<TBookmark> SelectedRows() const = 0;
  virtual void SavePosition() = 0;
  virtual void RestorePosition() = 0;
  // Lets the grid adjust a cell exactly as it does for painting (colours, pictures).
  // col and row are -1 when the cell is not on screen.
  virtual void AdjustCellParams(const TColumn& column, TDBGridCellParams& params, int col,
                                int row) = 0;
};

class IClipboard {
 public:
  virtual ~IClipboard() = default;
  virtual void SetText(const std::string& utf8) = 0;
};

// The clipboard that writers use when none is given to them; the window program sets it.
IClipboard* DefaultClipboard();
void SetDefaultClipboard(IClipboard* clipboard);
