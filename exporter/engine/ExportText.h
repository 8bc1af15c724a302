// Plain text tables (delimited or fixed-width) and comma-separated values, with an optional
// schema file ("Schema.ini" or ".sch") that lets a database driver read the file as a table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "MoxExport.h"
#include "TextColumns.h"
#include "ValueText.h"

class TMoxExport2Text : public TMoxExport {
 public:
  TMoxExport2Text();

  bool FixedFormat() const { return fixed_format_; }
  void SetFixedFormat(bool v);
  bool DelimitAll() const { return delimit_all_; }
  void SetDelimitAll(bool v);
  // Only the first character is written between cells.
  const std::string& Separator() const { return separator_; }
  void SetSeparator(std::string_view v);
  const std::string& Delimiter() const { return delimiter_; }
  void SetDelimiter(std::string_view v) {
    delimiter_ = v;
    ++settings_changes_;
  }
  TTextSchema Schema() const { return schema_; }
  void SetSchema(TTextSchema v);
  std::string Charset = "ASCII";
  bool TrailingSeparator = false;

  std::string GetDescription() const override { return "Text"; }
  void CheckMappings() override;
  void ExportToStream(TStream& stream) override;
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override;
  bool CanAppendToFile(TExportMode mode) const override { return mode == TExportMode::emAppend; }

 protected:
  void PrepareAppend(TStream& stream) override;
  void WriteHeader() override;
  void WriteTitle() override;
  void WriteRecord() override;
  void WriteCell(const TColumn* column, int index) override;
  void WriteFooter() override;
  TFormatSettings MakeRunSettings() const override;
  virtual void WriteLineBreak();
  virtual void WriteSeparator();
  // Begins a record: a line break, or a separator when the record continues a line.
  void StartRecordLine();
  // What WriteSeparator writes, appended to a buffer instead.
  void AppendSeparator(std::string& buffer);

  bool HasSchema() const { return schema_ != TTextSchema::ttStd; }
  TTextNaming Naming() const { return schema_ == TTextSchema::ttBDE ? TTextNaming::Bde : TTextNaming::Ado; }
  // Writes "Schema.ini" or the ".sch" file for the run's target file, if there is one.
  void WriteSchemaFile(bool csv_flavour);
  // A title that holds the separator, a quote or a line break goes between quotes with inner
  // quotes doubled, as a value would; others stay bare.
  void QuoteTitle(std::string& title);
  // The first character of Separator (empty when there is none).
  std::string_view SeparatorChar() const { return separator_char_; }
  // A boolean cell under a schema: "F" for an empty ADO value, else its first character.
  void ReduceSchemaBoolean(std::string& text) const;

  bool first_row_ = true;
  bool first_cell_ = true;
  // Grows with every change of FixedFormat, DelimitAll, Separator, Delimiter or Schema.
  unsigned settings_changes_ = 0;

 private:
  void WriteAdoSchema(bool csv_flavour);
  void WriteBdeSchema();

  bool fixed_format_ = false;
  bool delimit_all_ = false;
  std::string separator_ = "\t";
  std::string separator_char_ = "\t";
  std::string delimiter_;
  TTextSchema schema_ = TTextSchema::ttStd;
};

class TMoxExport2CSV : public TMoxExport2Text {
 public:
  TMoxExport2CSV();
  std::string GetDescription() const override { return "CSV"; }
  void ExportToStream(TStream& stream) override;
  // Records of the last run that went out through the column plan rather than cell by cell.
  int RowsByColumnPlan() const { return rows_by_plan_; }

 protected:
  void WriteHeader() override;
  void WriteRecord() override;
  void WriteCell(const TColumn* column, int index) override;

 private:
  // What the run does with one mapping line, decided when the first record is written.
  struct PlannedCell {
    TCellText text;
    bool quote;
  };
  bool PlanCovers() const;
  void MakePlan(unsigned resolution);
  void WriteCellsByPlan();

  std::string quoted_;  // reused for every quoted cell
  bool plan_allowed_ = false;
  bool plan_valid_ = false;
  unsigned plan_resolution_ = 0;
  unsigned plan_settings_ = 0;
  bool plan_include_memo_ = false;
  std::string plan_quote_;
  std::vector<PlannedCell> plan_;
  std::string line_;     // the cells of one record
  std::string scratch_;  // a cell that a field's text hook or quote doubling rewrites
  int rows_by_plan_ = 0;
};
