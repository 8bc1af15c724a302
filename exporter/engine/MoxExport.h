// The base of every export writer: walks a record source (optionally through the columns of
// a data grid), decides which records and columns go out under which names, turns values
// into cell text and hands header, title row, records, cells and footer to the writer.
// It also owns the output byte rules (encoding, byte-order mark, line terminator), the file
// opening rules per export mode, clipboard output and settings streaming.
//
// One object per export run: create, set properties, call ExportToFile, ExportToStream or
// Export2Clipboard, read RowsExported, destroy. The record source and grid are borrowed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "CodePage.h"
#include "DataSet.h"
#include "ExportGrid.h"
#include "ExportTypes.h"
#include "FormatSettings.h"
#include "PropertyStream.h"
#include "Stream.h"
#include "StringList.h"
#include "ValueText.h"

// Errors the engine raises itself carry a coded prefix ("ExpErr-00001: ...").
class EMoxExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMoxExport;
using TNotifyEvent = std::function<void(TMoxExport& sender)>;
using TBeforeDropTargetEvent =
    std::function<void(TMoxExport& sender, const std::string& target_name,
                       TExportMode& export_mode, bool& skip, bool& cancel)>;
using TBeforeEmptyTargetEvent = TBeforeDropTargetEvent;

// What a writer's cell shows of one field, settled once for the many records of a run: the
// value's text (straight from the source's stored bytes where the source can give exactly
// the text of its value, see TField::AppendText), the field's text hook, and text fields
// without their trailing blanks.
class TCellText {
 public:
  // `display`: the field's DisplayText rather than its AsString.
  TCellText(const TField& field, const TFormatSettings& fs, bool display);
  // Appends the cell's text; `scratch` holds a copy only for a text hook.
  void Append(std::string& out, std::string& scratch) const;
  const TField& Field() const { return *field_; }
  // Whether the text is the field's DisplayText (which a null value may have too).
  bool Display() const { return display_; }

 private:
  const TField* field_;
  TValueTextFormat format_;
  bool display_;
  bool trim_;
};

// How output text becomes bytes.
enum class TOutputEncoding { Ansi, Ascii, Utf8, Utf16LE, Utf16BE, CodePage };

class TMoxExport {
 public:
  TMoxExport();
  virtual ~TMoxExport();
  TMoxExport(const TMoxExport&) = delete;
  TMoxExport& operator=(const TMoxExport&) = delete;

  // Published settings.
  bool PromptDropTarget = true;
  bool PromptEmptyTarget = true;
  TExportMode ExportMode = TExportMode::emCreateInsert;
  TRecordRange RecordRange = TRecordRange::rrAll;
  int DestCols() const { return dest_cols_; }
  void SetDestCols(int v) { dest_cols_ = v < 1 ? 1 : v; }
  bool NeedTitle = true;
  bool IncludeMemo = false;
  bool IncludeInvisibleColumns = false;
  const TStringList& Mappings() const { return mappings_; }
  // Copies the lines, then normalises them with CheckMappings.
  void SetMappings(const TStringList& lines);
  int MaxRows = -1;  // -1 no limit, 0 no records, n at most n records
  const std::string& Encoding() const { return encoding_; }
  void SetEncoding(std::string_view name);
  const std::string& LineTerminator() const { return line_terminator_; }
  virtual void SetLineTerminator(std::string_view bytes) { line_terminator_ = bytes; }
  bool IncludeBOM = true;

  // Public state.
  TMoxExport* Parent = nullptr;  // set when this writer runs inside another one
  IExportGrid* DBGrid() const { return grid_; }
  void SetDBGrid(IExportGrid* grid);
  TDataSet* Dataset = nullptr;
  int RowsExported() const { return rows_exported_; }
  bool InProgress = false;
  const std::string& ExportFileName() const { return export_file_name_; }
  int MultiExportItemIndex = -1;
  // Number and date conventions of the run; the record source's own when not set.
  std::optional<TFormatSettings> FormatSettings;
  // Where Export2Clipboard puts its text; DefaultClipboard() when not set.
  IClipboard* Clipboard = nullptr;

  TNotifyEvent OnAfterWriteHeader;
  TNotifyEvent OnAfterWriteRow;
  TNotifyEvent OnBeforeWriteFooter;
  TBeforeDropTargetEvent BeforeDropTarget;
  TBeforeEmptyTargetEvent BeforeEmptyTarget;

  // The format's display name ("Text", "CSV", ...).
  virtual std::string GetDescription() const = 0;
  // Fills an empty mapping list (or normalises a given one) from the grid or the source.
  virtual void CheckMappings();
  virtual void ExportToStream(TStream& stream);
  virtual void ExportToFile(const std::string& file_name, bool& skip, bool& cancel);
  void ExportToFile(const std::string& file_name) {
    bool skip = false, cancel = false;
    ExportToFile(file_name, skip, cancel);
  }
  void Export2Clipboard();

  // Encodes text with the output encoding and writes it; PutLine adds LineTerminator.
  void WriteText(std::string_view text);
  void PutLine(std::string_view text);
  void WriteLineTerminator();
  void WriteBOM();
  // Writes bytes as they are: binary formats and formats that encode their own text.
  void WriteBytes(std::string_view bytes);

  // Copies RecordRange, Mappings, DestCols, NeedTitle and IncludeMemo.
  virtual void Assign(const TMoxExport& source);
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);
  void SaveToFile(const std::string& file_name) const;
  void LoadFromFile(const std::string& file_name);

  // The published settings with their defaults, in declaration order; writers add theirs.
  virtual void DescribeProperties(TPropertyList& list);
  // A fresh writer of this writer's family, for loading settings.
  virtual std::unique_ptr<TMoxExport> NewOfFamily() const = 0;

  TOutputEncoding OutputEncoding() const { return output_encoding_; }
  // Remarks of the last run for its log: values written in another form than their own (a
  // number as text, a date as text). Empty when every value went out as what it is.
  const std::vector<std::string>& Notes() const { return notes_; }
  // True when `mode` can be used on an existing file of this format.
  virtual bool CanAppendToFile(TExportMode) const { return false; }

 protected:
  virtual void PrepareAppend(TStream&) {}
  virtual void WriteHeader() {}
  virtual void WriteFooter() {}
  virtual void WriteTitle() {}
  virtual void WriteRecord();
  // `column` is the grid column (nullptr without a grid), `index` the mapping line.
  virtual void WriteCell(const TColumn* column, int index);

  // The text of one value, as the output shows it.
  std::string GetCellText(const TField& field) const;
  // GetCellText's rule for `field`, settled for the current run.
  TCellText MakeCellText(const TField& field) const;
  // The rule of mapping line `index` while WriteRecord runs; a writer that makes the text of
  // some cells only (UsesCellText false) asks it for them.
  const TCellText& CellTextOf(int index) const { return cell_texts_.at(static_cast<std::size_t>(index)); }
  void GetCellText(const TField& field, std::string& text) const;
  // True when a cell of this type shows the field's DisplayText rather than its AsString.
  bool CellShowsDisplayText(TFieldType type) const;
  // The field behind mapping line `index` (grid column's field or the source's field).
  const TField& MappingField(int index);
  // Resolves the mapping lines to fields when needed; the number changes with every new
  // resolution, so whatever was built from MappingField stays valid while it is the same.
  unsigned MappingsResolution() {
    if (!resolved_valid_) ResolveMappings();
    return resolution_;
  }
  // The grid column of mapping line `index` when there is a grid, else nullptr.
  const TColumn* MappingColumn(int index);
  const TFormatSettings& RunSettings() const { return run_settings_; }
  // Settings of a run; writers that need "." for decimals adjust them.
  virtual TFormatSettings MakeRunSettings() const;
  void ResolveEncoding();
  bool Appending() const { return appending_; }
  // The run's stream, with everything written so far flushed into it.
  TStream* OutputStream();
  void FlushOutput();
  TDBGridCellParams& CellParams() { return cell_params_; }
  // False for writers that take every value from the field itself and never read the cell's
  // text: the text is then made only for a grid column, whose handlers may look at it.
  virtual bool UsesCellText() const { return true; }
  // The two sides of mapping line `index`. Names may hold "=" themselves: a line splits where
  // its source names a field (see FindMappedField); a line that can be read as two fields is
  // an error.
  std::string_view DestName(int index) const;
  std::string_view SourceName(int index) const;
  // Gives line `index` another destination; an error when the line would then read as
  // another field's line.
  void SetDestName(int index, std::string_view dest);
  int MappingCount() const { return static_cast<int>(mappings_.size()); }
  TStringList& MutableMappings() {
    splits_valid_ = false;
    resolved_valid_ = false;
    return mappings_;
  }
  // The field a mapping names: the one of exactly that name, else the one whose name differs
  // only in case; nullptr when there is none, an error when the name fits several only in case.
  const TField* FindMappedField(std::string_view name) const;
  // Fills the mapping list with one line per grid column (the visible ones unless
  // IncludeInvisibleColumns) or, without a grid, per field; `dest` names the destination.
  void AddDefaultMappings(const std::function<std::string(const std::string& field_name, const TColumn* column)>& dest);
  // Swaps the two sides of every mapping line (source=destination <-> destination=source), so
  // that name rules written for "target=source" lists apply to the destinations. While the
  // lines are turned, a line splits where its right side names a field.
  void TurnMappings();
  // Fixed widths by mapping position ("12") or by field name ("NAME=12").
  std::optional<TStringList> ColumnWidths;
  void SetRowsExported(int n) { rows_exported_ = n; }
  // The code page whose characters plain text is reduced to (the text writer's rule).
  const codepage::CodePage& TextCodePage() const;
  void AddNote(std::string note) { notes_.push_back(std::move(note)); }

 private:
  struct ResolvedMapping {
    const TColumn* column = nullptr;
    const TField* field = nullptr;
  };
  void ResolveMappings();
  // Where each line's source ends (npos: the line has no "="), found from the field names.
  void EnsureSplits() const;
  std::size_t SplitOf(std::string_view line) const;
  bool ReadsAs(std::string_view line, std::size_t split) const;
  // The field or grid column names that mapping sources are matched against; the index of
  // the one `name` names (exact case first), -1 when none; an error when it stays ambiguous.
  std::vector<std::string_view> MappableNames() const;
  int MatchName(const std::vector<std::string_view>& names, std::string_view name) const;
  void WalkRecords();
  void RecordStep();
  bool StepLimitReached() const;
  void ApplyColumnWidth(int index, const TField& field, std::string& text) const;

  int dest_cols_ = 1;
  TStringList mappings_;
  std::string encoding_;
  std::string line_terminator_ = "\r\n";
  IExportGrid* grid_ = nullptr;
  int rows_exported_ = 0;
  std::string export_file_name_;
  bool appending_ = false;
  TStream* stream_ = nullptr;
  TDBGridCellParams cell_params_;
  bool cell_font_default_ = false;  // cell_params_.Font is the default font
  TOutputEncoding output_encoding_ = TOutputEncoding::Ansi;
  const codepage::CodePage* code_page_ = nullptr;  // for TOutputEncoding::CodePage
  const codepage::CodePage* text_page_ = nullptr;  // the page of the current run
  TFormatSettings run_settings_;
  // Output is collected here and handed to the stream in large pieces.
  static constexpr std::size_t kOutBufferSize = 1 << 16;
  std::string out_buffer_;
  void Emit(std::string_view bytes);
  mutable std::vector<std::size_t> splits_;
  mutable bool splits_valid_ = false;
  bool turned_ = false;
  std::vector<ResolvedMapping> resolved_;
  bool resolved_valid_ = false;
  unsigned resolution_ = 0;
  std::string scratch_;
  std::vector<std::string> notes_;
  // The cell text of each mapping line, for the resolution and memo choice they were made for.
  std::vector<TCellText> cell_texts_;
  unsigned cell_texts_resolution_ = 0;
  bool cell_texts_memo_ = false;
  std::string hook_text_;
};

// Reads a code page number from an encoding name ("windows-1251", "cp866", "ISO-8859-2",
// "KOI8-R", "Shift_JIS", "1252"); 0 when the name is no code page.
int CodePageFromEncodingName(std::string_view name);
