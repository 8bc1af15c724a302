// Export into a table of a database: connect, create or clear the target table, then write
// the records in transactions of CommitInterval rows. This writer holds what every access
// layer shares; a descendant binds it to one (connection, statements, transactions).
//
// Every row is written by statements whose values are bound parameters: the SQL script writer
// runs inside this one and hands over its statements as pieces and parameters, never as text
// with values in it. Names reach the statements only through the quoting module.
//
// A run committed in batches leaves whole batches behind when it fails or is killed: each
// batch is one transaction, and RowsAffected counts only committed rows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DBKinds.h"
#include "ExportSQL.h"
#include "MoxExport.h"

class TMoxExport2DB;

// Asked before the connection step: may give extra parameters and choose a database entry.
using TGetExtraConnectionParamsEvent =
    std::function<void(TMoxExport2DB& sender, std::vector<std::string>& extra_params, bool& need_swap, int& db_index)>;
// Told the database entry after a successful connection step.
using TReturnExtraConnectionParamsEvent = std::function<void(TMoxExport2DB& sender, int db_index)>;

// One bound value of the prepared statement: which source field fills it, and the type and
// size of the destination column it goes to (ftUnknown / 0 when the target does not tell).
struct TSQLParam {
  std::string ParamName;  // "A1", "A2", ... in the order the statement holds them
  const TField* SrcField = nullptr;
  TFieldType TrgDatatype = TFieldType::ftUnknown;
  int TrgSize = 0;
  std::string TrgColumn;  // destination column, for messages
};

// A destination column as the target table reports it.
struct TTargetColumn {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;  // characters of a text column; 0 when unknown or not a text
  bool AutoInc = false;
};

// One statement to run for a record: its text with "?" for each parameter, and the parameters.
struct TBoundStatement {
  std::string Text;
  std::vector<TSQLParam> Params;
  // For a plain INSERT of one row: the table and its column list ("t(a, b)"), which a layer may
  // fill by a bulk path of its server instead; empty otherwise.
  std::string InsertTarget;
};

class TMoxExport2DB : public TMoxExport {
 public:
  TMoxExport2DB();
  ~TMoxExport2DB() override;

  // Published settings.
  bool DestrojDBObjOnFree = true;
  int CommitInterval = 100;  // rows per transaction; 0 or less: one transaction for the run
  TDBDrv TargetDatabaseType = TDBDrv::ddNoMatter;
  std::string TargetTableName;
  std::string UserName;
  // Never stored with the settings, never logged.
  std::string Password;
  TDBInfoNameType DBInfoNameType = TDBInfoNameType::dntUnknown;
  bool SQLCommandExport = true;
  // Kept for the settings; values are bound as parameters in every case.
  bool UseParameterizedQueries = true;
  const TStringList& KeyFields() const { return key_fields_; }
  void SetKeyFields(const TStringList& names) { key_fields_ = names; }
  // A comma list; entries trimmed, empty ones dropped.
  void SetKeyFieldsCommaSeparated(std::string_view text);
  // Rows inserted, updated or deleted and committed.
  unsigned RowsAffected() const { return rows_affected_; }

  TGetExtraConnectionParamsEvent OnGetExtraConnectionParams;
  TReturnExtraConnectionParamsEvent OnReturnExtraConnectionParams;
  // Told of a text value cut to its destination column's size (record-source mode).
  std::function<void(TMoxExport2DB& sender, const std::string& column, int row)> OnValueTruncated;

  // The steps of a run, in this order: Connect; CreateTarget (rows follow only when it
  // returns true); OpenTarget; ExportToDB.
  virtual bool Connect() { return false; }
  // Skip or Cancel set by a prompt make it return false.
  virtual bool CreateTarget(bool& skip, bool& cancel);
  virtual void OpenTarget();
  virtual void CloseTarget() {}
  // The row loop; a non-null `dataset` replaces the record source.
  void ExportToDB(TDataSet* dataset = nullptr);

  std::string GetDescription() const override;
  void CheckMappings() override;
  void DescribeProperties(TPropertyList& list) override;

 protected:
  // The access layer's operations.
  virtual bool CheckInTransaction() { return false; }
  virtual void StartTransaction() {}
  virtual void CheckCommit() {}
  virtual void CheckRollback() {}
  virtual TDBDrv CheckTargetDatabaseType() { return TargetDatabaseType; }
  // Runs a statement without parameters (DDL, drop, delete); gives the rows it affected.
  virtual void ExecSQL(const std::string& sql, long long& rows_affected) {
    (void)sql;
    rows_affected = 0;
  }
  // Prepares statement `slot` (0 or 1: an append-or-update may need two).
  virtual void PrepareParameterizedQuery(int slot, const TBoundStatement& statement) {
    (void)slot;
    (void)statement;
  }
  // Binds the values of the current record to statement `slot` and runs it; gives the rows it
  // affected.
  virtual void ExecPrepared(int slot, long long& rows_affected) {
    (void)slot;
    rows_affected = 0;
  }
  // Whether a table of that name exists (plain name, as the user wrote it).
  virtual bool TargetExists(const std::string&) { return false; }
  // The target's columns in table order; empty when it cannot tell.
  virtual std::vector<TTargetColumn> TargetColumns(const std::string&) { return {}; }
  // How a parameter stands in a statement ("?"); a layer may have the server convert it.
  virtual std::string ParamPlaceholder(const TField&) const { return "?"; }
  // The base type statements are quoted for.
  virtual TDBInfoBaseType BaseType() const { return TDBInfoBaseType::dbtADO; }
  // The CREATE TABLE statement failed: the text of a second attempt, or empty for none.
  virtual std::string CreateRetryText(const std::string& sql) const;

  // Stops the run for record `row` (from 1), naming the column when known.
  [[noreturn]] void FailRecord(int row, const std::string& column, const std::string& message);
  // The value a parameter gets for the current record: the source's value, or in record-source
  // mode the cell rules (text trimmed and cut to the column, Booleans into numbers as 1 and 0).
  TVariant ParamValue(const TSQLParam& param);
  // Rows written and not yet committed move to RowsAffected (the layer committed them).
  void CommittedPending() { rows_affected_ = committed_ = pending_ + committed_; pending_ = 0; }
  // The uncommitted rows are gone (the layer rolled back).
  void DroppedPending() { pending_ = 0; rows_affected_ = committed_; }
  bool TargetCreated = false;
  // The target kind that decides quoting and statements.
  TDBDrv TargetKind() const;
  // The target table as statements name it.
  std::string QuotedTargetName() const;
  // The name without quotes, for existence tests and catalog look-ups.
  std::string PlainTargetName() const;

  void WriteHeader() override {}
  void WriteFooter() override;
  void WriteRecord() override;
  void WriteCell(const TColumn*, int) override {}

 private:
  void PrepareStatements();
  void RunRecord();
  [[noreturn]] void FailRow(const std::exception& e, int slot);
  std::unique_ptr<TMoxExport> NewOfFamily() const override { return nullptr; }

  TStringList key_fields_;
  unsigned rows_affected_ = 0;
  unsigned committed_ = 0;
  unsigned pending_ = 0;
  std::unique_ptr<TMoxExport2SQL> inner_;
  TMemoryStream inner_stream_;
  std::vector<TBoundStatement> statements_;  // 1, or 2 for an update followed by an insert
  std::vector<TTargetColumn> target_columns_;
  int failed_param_ = -1;
};
