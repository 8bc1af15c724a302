// dBase tables: a record source written as a table file (with its memo file when values need
// one) through the table engine, so the files are exactly those the viewer and every other
// reader of the format open. The writer decides the column types, sizes and names and which
// value goes into which column; the engine does the bytes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DBKinds.h"
#include "MoxExport.h"

class TDbfTable;

// Lets the caller change a column's type letter, length and decimals (called each time the
// column's properties are needed, so it must answer the same way every time).
using TOnGetColPropertiesEvent =
    std::function<void(TMoxExport& sender, const std::string& col_name, char& col_type, int& size, int& precision)>;

class TMoxExport2DBF : public TMoxExport {
 public:
  TMoxExport2DBF();
  ~TMoxExport2DBF() override;

  // dBase III resets LanguageID to 0 and MemoBlockSize to 512; other levels set 27 and 1024.
  TdBaseVersion Version() const { return version_; }
  void SetVersion(TdBaseVersion v);
  // Stored as 0 while Version is dBase III (assign Version first).
  int LanguageID() const { return language_id_; }
  void SetLanguageID(int id);
  // Character fields keep the ANSI code page whatever the language driver says.
  bool IgnoreLanguage = false;
  bool ForceCalcFieldSizes = false;
  bool ForceDateTimeToDate = false;
  int MemoBlockSize = 512;
  TOnGetColPropertiesEvent OnGetColProperties;

  std::string GetDescription() const override { return "dBase"; }
  void CheckMappings() override;
  // Builds the table beside the target and gives it the target's name when it is complete;
  // "Append" adds the records to an existing table.
  void ExportToFile(const std::string& file_name, bool& skip, bool& cancel) override;
  using TMoxExport::ExportToFile;
  // Writes the table file's bytes (a table with memo columns needs a file target).
  void ExportToStream(TStream& stream) override;
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override;
  bool CanAppendToFile(TExportMode mode) const override { return mode == TExportMode::emAppend; }

  // The column a field becomes: type letter, length and decimals.
  struct TColProps {
    char letter = 'C';
    int size = 0;
    int precision = 0;
  };
  TColProps ColumnProperties(const TField& field);

 protected:
  void WriteHeader() override;
  void WriteFooter() override;
  void WriteRecord() override;
  void WriteCell(const TColumn* column, int index) override;
  bool UsesCellText() const override { return false; }

 private:
  int TableLevel() const;
  int EffectiveLanguageId() const;
  int MeasuredWidth(const TField& field) const;

  TdBaseVersion version_ = TdBaseVersion::dBaseIII;
  int language_id_ = 0;
  std::optional<TStringList> widths_;
  std::unique_ptr<TDbfTable> table_;
  std::string table_path_;    // where the run builds or appends (empty: in memory)
  bool append_existing_ = false;
  std::string memory_;        // the table bytes of a stream run
  std::string memo_memory_;
  std::vector<int> dest_index_;  // table field of each mapping line
  TVariant cell_value_;          // the text of a cell, reused from cell to cell
  std::string hook_text_;
  // The text rule of each mapping line, for the resolution of the mappings it was made for.
  std::vector<TCellText> text_rules_;
  unsigned rules_resolution_ = 0;
  const TCellText& TextRule(int index);
  void CutToColumn(std::string& text, int index) const;
  std::vector<char> dest_letter_;
};

// The language driver ID a driver name stands for ("DBASE DEU CP850" gives 16); 27 for a name
// that is none of them. Case is ignored.
int LanguageNameToID(std::string_view name);
// The names in the order the export dialog lists them ("DBASE ENU CP437" last).
const std::vector<std::string>& LanguageNames();
// 4 dBase IV, 5 dBase V, 7 dBase 7, 25 FoxPro, anything else dBase III.
TdBaseVersion LevelToDBaseVersion(int level);

// Measures the longest text of fields for sizing text columns: string fields of size 255 and,
// with `seed_all`, every field. Measures only when `force` is true or the source is a file
// table of fewer than 1000 records. `widths` ends as name=width lines, or absent when nothing
// was to be measured. The source's position is kept.
void CalcFieldSizes(TDBDrv source_kind, TDataSet& source, bool seed_all, std::optional<TStringList>& widths,
                    bool force);
