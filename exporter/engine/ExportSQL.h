// SQL scripts: one INSERT, UPDATE, DELETE or MERGE statement per record for a target database
// kind, optionally after the CREATE TABLE statement, with COMMIT lines in between. The writer
// that exports into a database table runs this one inside itself (as its Parent) and takes the
// statements as structure instead of text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "DBKinds.h"
#include "MoxExport.h"
#include "SqlDialect.h"

// One statement as a list of text pieces with a parameter between each two of them: the pieces
// never hold a marker, so a value or name can never be taken for a parameter or a break.
struct TSqlStatement {
  std::vector<std::string> Pieces{std::string()};  // always Params.size() + 1 of them
  std::vector<std::string> Params;                 // source field names, in text order

  // The text with every parameter written as `placeholder` gives it (index, field name).
  std::string Compose(const std::function<std::string(int, const std::string&)>& placeholder) const;
  void Clear();
};

class TMoxExport2SQL : public TMoxExport {
 public:
  TMoxExport2SQL();

  // Written after every statement; an empty value stores ";".
  const std::string& Separator() const { return separator_; }
  void SetSeparator(std::string_view v) { separator_ = v.empty() ? ";" : std::string(v); }
  std::string TableName = "MYTABLE";
  TDBDrv TargetDBType = TDBDrv::ddNoMatter;
  bool IncludeDDL = false;
  int CommitInterval = 100;  // 0 or less: one COMMIT at the end
  bool UseParameterizedQueries = false;
  TSQLStatementType SQLStatementType = TSQLStatementType::sttInsert;
  // Source field names that identify a target row (UPDATE, DELETE, MERGE).
  const TStringList& KeyFields() const { return key_fields_; }
  void SetKeyFields(const TStringList& names) { key_fields_ = names; }
  // Names separated by commas, each trimmed; empty ones dropped. Blanks belong to the name.
  void SetKeyFieldsCommaSeparated(std::string_view text);
  // The access layer of the database writer this one works for; it decides how column names
  // are quoted there.
  TDBInfoBaseType ParentBaseType = TDBInfoBaseType::dbtUnknown;

  // Keeps the "SQL*Plus" separator (a line break and "/") on the chosen line break.
  void SetLineTerminator(std::string_view bytes) override;
  std::string GetDescription() const override;
  void CheckMappings() override;
  void ExportToStream(TStream& stream) override;
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override;
  bool CanAppendToFile(TExportMode mode) const override { return mode == TExportMode::emAppend; }

  // With a Parent, the statements of the last run, in order (nothing goes to the stream).
  const std::vector<TSqlStatement>& Statements() const { return statements_; }
  void ClearStatements() { statements_.clear(); }

 protected:
  void PrepareAppend(TStream& stream) override;
  void WriteHeader() override;
  void WriteFooter() override;
  void WriteRecord() override;
  void WriteCell(const TColumn* column, int index) override;
  TFormatSettings MakeRunSettings() const override;
  // Dates and doubles are written from their values: a cell's text is made only when it is
  // written (or a grid may change it).
  bool UsesCellText() const override { return false; }
  virtual void WriteValueSeparator();

 private:
  // The part of the run that depends on the mappings, made again when they are resolved anew.
  struct Column {
    std::string name;     // destination as written into INSERT and SET lists
    std::string alias;    // MERGE's double-quoted name of the selected value
    bool key = false;     // its source is a key field
    bool excluded = false;  // a memo or binary value that the script leaves out
  };
  // What WriteCell writes of each column during one pass over the record's cells.
  enum class CellRole { None, Values, SetList, MergeSelect };
  void PrepareColumns();
  // How an append-or-update of one row is written for the target.
  TMergeForm MergeForm() const;
  // An UPDATE of the mappings would set at least one column.
  bool SetsAnyColumn() const;
  void WriteStatement(TSQLStatementType type);
  void WriteCells(CellRole role);
  void AppendKeyCondition();
  void AppendJoinCondition();
  void AppendNameGroups(bool prefixed);
  // The value's literal (or its parameter) at the end of the current statement. `text` is
  // the cell's text when it is given; else it is made by `rule` when needed.
  void AppendValue(const TField& field, const std::string* text, const TCellText* rule = nullptr);
  // AppendValue for mapping line `index`, with the text of its cell.
  void AppendCell(int index);
  // The literal of date-time `v` as a value of a field of `type`.
  void AppendDate(TFieldType type, TDateTime v);
  bool ValueExcluded(TFieldType type) const;
  void EndStatement();
  void CommitLine();
  bool ScriptCommits() const;
  void Put(std::string_view text) { stmt_.Pieces.back().append(text); }
  const std::string& LT() const { return LineTerminator(); }

  std::string separator_ = ";";
  TStringList key_fields_;
  bool first_cell_ = true;
  CellRole role_ = CellRole::None;
  bool commented_ = false;         // the statement goes into a comment
  bool insert_if_absent_ = false;  // the INSERT looks for the row's key itself
  TSqlStatement stmt_;
  std::vector<TSqlStatement> statements_;
  std::string qt_;  // table name as statements write it
  const TSqlDialect* dialect_ = &SqlDialectOf(TDBDrv::ddNoMatter);  // of TargetDBType during a run
  std::vector<Column> columns_;
  unsigned columns_resolution_ = 0;
  std::string insert_head_;  // "INTO qt(names)"
  std::string text_;         // scratch for composed statements
  std::string cell_;         // the text of the current cell, when made
  std::string hook_text_;    // a text hook's copy of it
};
