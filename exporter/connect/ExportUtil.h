// The export tool's connection utility: the list of known and open databases, connecting one
// through the ADO, BDE or InterBase layer, its table lists, the current record source `DS` over
// a table or a query, closing databases and the session, and the hooks through which the
// windows ask the user (each stays silent when `Silent` is set).
//
// Qt Core at most: the dialogs are callbacks the windows fill.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBConnection.h"
#include "DBInfo.h"
#include "DataSet.h"
#include "FormatSettings.h"
#include "OpenDatabase.h"
#include "Params.h"

class TmoxExportUtil {
 public:
  TmoxExportUtil();
  ~TmoxExportUtil();
  TmoxExportUtil(const TmoxExportUtil&) = delete;
  TmoxExportUtil& operator=(const TmoxExportUtil&) = delete;

  // The current record source: what OpenTable opened last, or one the main window assigns
  // (then not owned). Null before the first opening.
  TDataSet* DS = nullptr;
  int LastExportDBIndex = -1;
  bool InExport = false;
  bool UserAborted = false;
  bool Silent = false;
  // Our local table engine serves folders of tables (the BDE's part); always there.
  bool BDEEnabled = true;
  // The ODBC driver manager and Qt's SQL drivers are linked in.
  bool ADOEnabled = true;
  // Qt's Firebird driver could be loaded.
  bool IBEnabled = false;
  double ADOVer = 2.8;
  bool ParamProcessing = false;
  bool ClosedByParam = false;
  std::string ParadoxPassword;
  TmoxDBInfoList DBInfoList;
  TmoxDBInfo* CurrentDBInfo = nullptr;
  std::string CurrentTableName;
  std::string CurrentActionFile;
  // The command line of a running batch run (read again by FindParam and FindMacro while
  // ParamProcessing is set and no action file is current).
  std::vector<std::string> CommandLineArgs;
  std::vector<std::string> TempAliases;
  // The date, time and number conventions for parameter values given as text (command line,
  // dialog) and for the built-in date parameters and macros.
  TFormatSettings FormatSettings = TFormatSettings::Default();
  // The clock of the built-in date parameters and macros (tests set their own).
  std::function<TDateTime()> Now;
  // How queries for DS move: exports read forward once (the default: memory stays flat),
  // grids browse.
  TCursorKind QueryCursor = TCursorKind::ForwardOnly;

  // Notifications of the windows.
  std::function<void(void* writer)> OnAfterWriteRowGUI;
  std::function<void()> OnOpenDatabaseGUI;
  std::function<void()> OnCloseDatabaseGUI;
  // Tells the user something that needs no answer (a password kept for the session only); the
  // windows show it, a batch run logs it.
  std::function<void(const std::string& message)> ShowMessage;
  // Lets the windows process pending events inside a writer's row loop.
  std::function<void()> ProcessMessages;

  // The dialogs, filled by the windows. None is called while Silent is set.
  // Login: `UserIDs` lists the user ids of the entries of the same base type and name, newest
  // first.
  std::function<bool(const std::string& DBName, const std::vector<std::string>& UserIDs,
                     const std::string& LastErrorMessage, std::string& UserName, std::string& Password,
                     bool& SaveDBPassword)>
      LoginDialog;
  // Driver choice: the lines ("ODBC:  " + driver, then "Jet:   " + format); gives the chosen
  // index or -1 for cancel.
  std::function<int(const std::vector<std::string>& Lines, int Preselected)> DriverDialog;
  // Connection string: false for cancel.
  std::function<bool(const std::string& LastErrorMessage, std::string& ConnectionString)> ConnectionStringDialog;
  // A query parameter without a known value: position from 1, name, the type preselected
  // (ftUnknown for none), the value shown. False for cancel; IsNull asks for a null value.
  std::function<bool(int Position, const std::string& Name, TFieldType& Type, std::string& Value,
                     bool& IsNull)>
      ParamDialog;
  // A macro without a known value: false for cancel.
  std::function<bool(const std::string& MacroName, std::string& Value)> MacroDialog;
  // Yes/No/Cancel before a target is replaced or emptied: 0 yes, 1 no (skip), 2 cancel.
  std::function<int(const std::string& Message)> ConfirmDialog;
  // The Paradox password: false for cancel.
  std::function<bool(std::string& Password)> ParadoxPasswordDialog;

  // Connecting. Each returns true when connected; false with ErrorMsg empty when the user
  // cancelled, else with the layer's message in ErrorMsg (passwords redacted).
  bool ADOConnect(void* Obj, const std::string& DBName, const std::string& UserName, const std::string& Password,
                  const std::string& ext, bool IsMainDB, TDBInfoNameType& DBKind, TDBDrv& DBDrv,
                  std::string& ConnectionString, int& dbIndex, TDBConnection*& DBObj, std::string& ErrorMsg);
  bool BDEConnect(void* Obj, const std::string& DBName, const std::string& UserName, const std::string& Password,
                  const std::string& ext, bool IsMainDB, TDBInfoNameType& DBKind, TDBDrv& DBDrv,
                  std::string& BDEDBName, int& dbIndex, TDBConnection*& DBObj, std::string& ErrorMsg);
  bool IBConnect(void* Obj, const std::string& DBName, const std::string& UserName, const std::string& Password,
                 const std::string& ext, bool IsMainDB, TDBInfoNameType& DBKind, TDBDrv& DBDrv, int& dbIndex,
                 TDBConnection*& DBObj, std::string& ErrorMsg);

  // The tables of a connected database (its connection object, kind, naming and layer).
  void GetTableList(TDBConnection* DBObj, TDBDrv DBDrv, TDBInfoNameType DBKind, const std::string& DBName,
                    TDBInfoBaseType DBE, std::vector<std::string>& TableList, std::string& ErrorMsg);

  // Opens the table named `aText` (aKind 0) or runs the query text `aText` (aKind 1) on the
  // current database as DS. `aSort` is a list of column names, each optionally followed by ASC
  // or DESC; anything else is refused. Gives false with ErrorMsg, or with an empty ErrorMsg when
  // the user cancelled a parameter.
  bool OpenTable(std::string& aText, int aKind, const std::string& aSort, const TDataSet::TNotify& DSAfterOpen,
                 const TDataSet::TNotify& DSAfterClose, const TDataSet::TNotify& DSBeforeDelete, std::string& Ext,
                 std::string& SQLText, std::string& ErrorMsg);
  // A negative index closes the last entry.
  bool CloseDatabase(int dbIndex = -1);
  bool CloseSession();
  // Closes an entry's connection (errors ignored) and frees it.
  static void CloseDBEntry(TmoxDBInfoList& List, int Index);

  bool IsDBStandard() const;
  std::string GetShortTblName(const std::string& TblName) const;
  // The SQL text DS was opened with.
  std::string GetQuerySQLText(const TDataSet* ds) const;
  std::string GetDSBasicName() const;

  // Query parameters and macros.
  bool FindParam(const std::string& ParamName, TFieldType& pType, std::string& pVal);
  bool FindMacro(const std::string& MacroName, std::string& mVal);
  // Gives the parameters of `sql` their types and values (known values, built-ins, else the
  // dialog); false when the user cancelled.
  bool CheckQueryParams(const std::string& sql, TParams& params);
  // `sql` with every <<NAME>> macro (not a ":"-parameter, not in a literal or comment)
  // replaced by its value; false when the user cancelled a macro's dialog.
  bool ExpandMacros(std::string& sql);

  // Hooks for the opening routines and the writers.
  void GetConnectionParams(void* Sender, TDBConnection* DBObj, TDBInfoBaseType DBE, const std::string& DBName,
                           const std::string& LastErrorMessage, bool NeedRelog, std::string& UserName,
                           std::string& Password, bool& SaveDBPassword, bool& Cancelled);
  void GetUserADODriver(void* Sender, int DriverListIndex, std::string& SelectedDriver, bool& IsJetDriver,
                        bool& Cancelled);
  void GetUserADOConnectionString(void* Sender, const std::string& LastErrorMessage, std::string& ConnectionString,
                                  bool& Cancelled);
  void GetExtraConnectionParams(void* Sender, TConnectionOwner*& ParentForm, TmoxDBInfoList*& DBList,
                                std::vector<std::string>*& ExtraParamList, bool& NeedSwap, int& DBIndex);
  void ReturnExtraConnectionParams(void* Sender, int DBIndex) { (void)Sender; LastExportDBIndex = DBIndex; }

  // The owner of every connection this utility made.
  TConnectionOwner& Connections() { return connections_; }
  // The connection of the current database, null when none.
  TDBConnection* CurrentConnection() const;

 private:
  struct TCurrentSnapshot {
    bool Had = false;
    std::string Name, UserID;
    TDBInfoNameType NameType = TDBInfoNameType::dntUnknown;
    TDBInfoBaseType BaseType = TDBInfoBaseType::dbtUnknown;
    TDBDrv DBDrv = TDBDrv::ddNoMatter;
  };
  TCurrentSnapshot Snapshot() const;
  void AfterConnect(const TCurrentSnapshot& before, bool IsMainDB, int& dbIndex);
  void FillHooks(TOpenDatabaseArgs& a);
  // What the three layers' connects share: `a`'s common fields filled from the caller's,
  // `open` run (it opens with the layer's routine and reads back the layer's own fields), the
  // common "var" fields written back, the current database updated on success and any error
  // turned into ErrorMsg.
  bool ConnectWith(TOpenDatabaseArgs& a, void* Obj, const std::string& DBName, const std::string& UserName,
                   const std::string& Password, const std::string& ext, bool IsMainDB, TDBInfoNameType& DBKind,
                   TDBDrv& DBDrv, int& dbIndex, TDBConnection*& DBObj, std::string& ErrorMsg,
                   const std::function<bool()>& open);
  void SetDS(std::unique_ptr<TDataSet> ds, std::string sql);
  // The entries of the run's argument list ("-x=..." or "/x=...") that start with `key`.
  std::vector<std::string> RunArguments();

  TConnectionOwner connections_;
  std::unique_ptr<TDataSet> own_ds_;
  std::string ds_sql_;
  std::string ds_sort_;
};
