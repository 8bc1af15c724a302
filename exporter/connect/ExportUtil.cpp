/*
 * Keeps the export tool's list of databases and the current one, and opens tables or queries on it
 * as the record source `DS`. The three connect routines share ConnectWith: it snapshots the
 * current entry, fills the opening arguments, runs the layer's opener and then AfterConnect
 * decides which list entry becomes current. OpenTable validates the sort, expands macros, gives
 * parameters their values and stores the opened dataset through SetDS. Values come from the run's
 * argument list or action file, then built-in date names, then the dialogs. Closing clears Ref
 * pointers in the list before connections are freed, so no entry is left pointing at a freed
 * connection.
 */
#include "ExportUtil.h"

#include <QSqlDatabase>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "AliasRegistry.h"
#include "ConStr.h"
#include "DriverDiscovery.h"
#include "Field.h"
#include "Identifiers.h"
#include "MoxSQLParser.h"
#include "SqlQuote.h"
#include "SqlText.h"
#include "StrUtil.h"
#include "TableNames.h"
#include "ValueText.h"

namespace {

namespace fs = std::filesystem;

// Builds a TDateTime from the local wall clock, keeping milliseconds, which the date parts of
// std::tm lack.
TDateTime SystemNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  TDateTime d = 0;
  EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, d);
  return d + EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

// Skips only space, tab, CR and LF; used when looking for a type hint comment after a parameter.
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  return s;
}

// Splits on "%#%", keeping empty parts: "a%#%%#%b" gives {"a", "", "b"}, and an empty string gives
// one empty entry, so list positions line up with the names list.
std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t p; (p = s.find("%#%", start)) != std::string::npos; start = p + 3) out.push_back(s.substr(start, p - start));
  out.push_back(s.substr(start));
  return out;
}

// Names are matched ignoring case; any other word, including an empty one, gives ftAutoInc, which
// callers treat as "no type given".
TFieldType ParamTypeOf(std::string_view word) {
  static const std::pair<const char*, TFieldType> types[] = {
      {"boolean", TFieldType::ftBoolean}, {"currency", TFieldType::ftCurrency}, {"date", TFieldType::ftDate},
      {"datetime", TFieldType::ftDateTime}, {"float", TFieldType::ftFloat},   {"integer", TFieldType::ftInteger},
      {"smallint", TFieldType::ftSmallint}, {"string", TFieldType::ftString}, {"time", TFieldType::ftTime},
      {"word", TFieldType::ftWord}};
  for (const auto& [name, type] : types)
    if (SameText(word, name)) return type;
  return TFieldType::ftAutoInc;
}

// An option entry "-key=value" or "/key=value" (trimmed, enclosing double quotes removed): the
// value when its key is `key` (ignoring case).
bool OptionValue(std::string entry, std::string_view key, std::string& value) {
  // The key passed in includes its "=", so "\"-SQLParamNames=a%#%b\"" with key "sqlparamnames="
  // gives value "a%#%b".
  entry = std::string(Trim(entry));
  if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
  if (entry.empty() || (entry[0] != '/' && entry[0] != '-')) return false;
  const std::string_view body = std::string_view(entry).substr(1);
  if (body.size() < key.size() || !SameText(body.substr(0, key.size()), key)) return false;
  value = std::string(body.substr(key.size()));
  return true;
}

// The sort of a table opening: column names (plain or one well-formed quoted identifier), each
// with an optional ASC or DESC, separated by commas. Anything else could change the statement.
bool ValidSort(const std::string& sort, std::string& out) {
  out.clear();
  std::size_t start = 0;
  // `<=` lets a trailing empty item after a final comma be checked and refused, so "a," fails.
  while (start <= sort.size()) {
    std::size_t comma = sort.find(',', start);
    if (comma == std::string::npos) comma = sort.size();
    std::string item(Trim(std::string_view(sort).substr(start, comma - start)));
    std::string dir;
    for (const char* d : {" asc", " desc"}) {
      const std::string low = AsciiLowerCase(item);
      // The name must be longer than the suffix, so a bare column called "desc" stays a name.
      // Traced: "name desc, id" becomes "name DESC, id".
      if (low.size() > std::string_view(d).size() && low.ends_with(d)) {
        dir = std::string(d);
        item = std::string(Trim(std::string_view(item).substr(0, item.size() - dir.size())));
        break;
      }
    }
    const bool ok = IsPlainIdentifier(item) || IsQuotedIdentifier(item, TQuoteStyle::Double) ||
                    IsQuotedIdentifier(item, TQuoteStyle::Bracket) || IsQuotedIdentifier(item, TQuoteStyle::Backtick);
    if (item.empty() || !ok) return false;
    if (!out.empty()) out += ", ";
    out += item + AsciiUpperCase(dir);
    start = comma + 1;
  }
  return true;
}

// Kinds whose table names are the same in any case; elsewhere (files on Linux, quoted names)
// case tells two tables apart.
bool NamesIgnoreCase(TDBDrv kind) {
  using enum TDBDrv;
  return kind == ddMSSQL || kind == ddACCESS || kind == ddMYSQL || kind == ddSYBASE || kind == ddExcel ||
         kind == ddSQLite;
}

}  // namespace

TmoxExportUtil::TmoxExportUtil() {
  // The list holds at most 60 entries.
  DBInfoList.SetMaxCount(60);
  // InterBase connects are offered only when Qt can load its Firebird driver.
  IBEnabled = QSqlDatabase::isDriverAvailable("QIBASE");
  Now = SystemNow;
}

TmoxExportUtil::~TmoxExportUtil() {
  // Exceptions cannot leave a destructor, so a failing close is swallowed.
  try {
    if (DBInfoList.Count() > 0) CloseDatabase(-1);
  } catch (...) {
  }
  // DS is cleared before the owned dataset is destroyed so it never points at freed memory;
  // CloseSession then deletes temporary aliases and frees the remaining connections.
  DS = nullptr;
  own_ds_.reset();
  CloseSession();
}

TDBConnection* TmoxExportUtil::CurrentConnection() const {
  return CurrentDBInfo ? static_cast<TDBConnection*>(CurrentDBInfo->Ref) : nullptr;
}

// Records who was current before a connect, so AfterConnect can tell whether the opening made a
// different database current.
TmoxExportUtil::TCurrentSnapshot TmoxExportUtil::Snapshot() const {
  TCurrentSnapshot s;
  if (!CurrentDBInfo) return s;
  s.Had = true;
  s.Name = CurrentDBInfo->Name;
  s.UserID = CurrentDBInfo->UserID();
  s.NameType = CurrentDBInfo->NameType;
  s.BaseType = CurrentDBInfo->BaseType;
  s.DBDrv = CurrentDBInfo->DBDrv;
  return s;
}

void TmoxExportUtil::FillHooks(TOpenDatabaseArgs& a) {
  a.DBList = &DBInfoList;
  a.ParentForm = &connections_;
  a.NeedRelog = false;
  a.DoConnect = true;
  a.NeedSwap = true;
  a.OnPasswordNotSaved = [this](const std::string& m) {
    if (ShowMessage) ShowMessage(m);
  };
  // Without this callback the opening routine gets no login prompt, which keeps silent runs from
  // asking the user.
  if (!Silent)
    a.OnGetConnectionParams = [this](void* sender, TDBConnection* obj, TDBInfoBaseType dbe, const std::string& name,
                                     const std::string& err, bool relog, std::string& user, std::string& pw, bool& save,
                                     bool& cancelled) {
      GetConnectionParams(sender, obj, dbe, name, err, relog, user, pw, save, cancelled);
    };
}

// The opening routine's new entry is read as the last in the list. For the main database a
// differing previous entry at n-2 is closed and the new one becomes current. For a secondary one
// the two are swapped, so dbIndex points at the new entry at n-2 and the last slot is made
// current.
void TmoxExportUtil::AfterConnect(const TCurrentSnapshot& before, bool IsMainDB, int& dbIndex) {
  const int n = DBInfoList.Count();
  if (n == 0) return;
  const TmoxDBInfo& last = DBInfoList.Items(n - 1);
  // With no previous current entry, `differs` is false, so nothing is closed or swapped.
  const bool differs = before.Had && (!SameText(last.Name, before.Name) || !SameText(last.UserID(), before.UserID) ||
                                      last.NameType != before.NameType || last.BaseType != before.BaseType ||
                                      last.DBDrv != before.DBDrv);
  if (IsMainDB) {
    if (differs && n >= 2) CloseDatabase(n - 2);
    // Count is read again because CloseDatabase ran in between.
    CurrentDBInfo = &DBInfoList.Items(DBInfoList.Count() - 1);
  } else {
    if (differs && n >= 2) {
      DBInfoList.SwapItems(n - 1, n - 2);
      dbIndex = n - 2;
    }
    CurrentDBInfo = &DBInfoList.Items(n - 1);
  }
  // The table and Paradox password belong to the previous database, so they are cleared for the
  // new one.
  CurrentTableName.clear();
  ParadoxPassword.clear();
  if (OnOpenDatabaseGUI && !Silent) OnOpenDatabaseGUI();
}

bool TmoxExportUtil::ConnectWith(TOpenDatabaseArgs& a, void* Obj, const std::string& DBName,
                                 const std::string& UserName, const std::string& Password, const std::string& ext,
                                 bool IsMainDB, TDBInfoNameType& DBKind, TDBDrv& DBDrv, int& dbIndex,
                                 TDBConnection*& DBObj, std::string& ErrorMsg, const std::function<bool()>& open) {
  ErrorMsg.clear();
  // Taken before `open` runs; afterwards the current entry may already reflect the new connection.
  const TCurrentSnapshot before = Snapshot();
  try {
    a.Sender = Obj ? Obj : this;
    a.DBObj = DBObj;
    a.DBName = DBName;
    a.dbIndex = dbIndex;
    a.UserName = UserName;
    a.Password = Password;
    a.DBKind = DBKind;
    a.DBDrv = DBDrv;
    a.ext = ext;
    FillHooks(a);
    const bool ok = open();
    // Written back before `ok` is checked, so a caller sees what the layer chose even when the
    // opening failed.
    DBObj = a.DBObj;
    dbIndex = a.dbIndex;
    DBKind = a.DBKind;
    DBDrv = a.DBDrv;
    // A plain false with no exception leaves ErrorMsg empty, which callers read as a cancel.
    if (!ok) return false;
    AfterConnect(before, IsMainDB, dbIndex);
    return true;
  } catch (const std::exception& e) {
    // Layer messages can carry connection strings, so passwords are redacted before they reach the
    // caller.
    ErrorMsg = RedactConStrPasswords(e.what());
    return false;
  }
}

bool TmoxExportUtil::ADOConnect(void* Obj, const std::string& DBName, const std::string& UserName,
                                const std::string& Password, const std::string& ext, bool IsMainDB,
                                TDBInfoNameType& DBKind, TDBDrv& DBDrv, std::string& ConnectionString, int& dbIndex,
                                TDBConnection*& DBObj, std::string& ErrorMsg) {
  TOpenADOArgs a;
  a.ConnectionString = ConnectionString;
  if (!Silent) {
    // The driver and connection-string prompts are attached only outside silent runs.
    a.OnGetADODriver = [this](void* s, int i, std::string& d, bool& jet, bool& c) { GetUserADODriver(s, i, d, jet, c); };
    a.OnGetADOConnectionString = [this](void* s, const std::string& e, std::string& cs, bool& c) {
      GetUserADOConnectionString(s, e, cs, c);
    };
  }
  return ConnectWith(a, Obj, DBName, UserName, Password, ext, IsMainDB, DBKind, DBDrv, dbIndex, DBObj, ErrorMsg, [&] {
    const bool ok = OpenADODatabase(a);
    // The layer may edit the connection string (a chosen driver, a dialog), so it is copied back
    // from inside the opener.
    ConnectionString = a.ConnectionString;
    return ok;
  });
}

bool TmoxExportUtil::BDEConnect(void* Obj, const std::string& DBName, const std::string& UserName,
                                const std::string& Password, const std::string& ext, bool IsMainDB,
                                TDBInfoNameType& DBKind, TDBDrv& DBDrv, std::string& BDEDBName, int& dbIndex,
                                TDBConnection*& DBObj, std::string& ErrorMsg) {
  // The BDE names no table format: its aliases say what they hold.
  (void)ext;
  TOpenBDEArgs a;
  a.BDEDBName = BDEDBName;
  // Aliases the BDE opener creates are recorded here and deleted by CloseSession.
  a.TempAliases = &TempAliases;
  return ConnectWith(a, Obj, DBName, UserName, Password, {}, IsMainDB, DBKind, DBDrv, dbIndex, DBObj, ErrorMsg, [&] {
    const bool ok = OpenBDEDatabase(a);
    BDEDBName = a.BDEDBName;
    return ok;
  });
}

bool TmoxExportUtil::IBConnect(void* Obj, const std::string& DBName, const std::string& UserName,
                               const std::string& Password, const std::string& ext, bool IsMainDB,
                               TDBInfoNameType& DBKind, TDBDrv& DBDrv, int& dbIndex, TDBConnection*& DBObj,
                               std::string& ErrorMsg) {
  TOpenDatabaseArgs a;
  return ConnectWith(a, Obj, DBName, UserName, Password, ext, IsMainDB, DBKind, DBDrv, dbIndex, DBObj, ErrorMsg,
                     [&] { return OpenIBDatabase(a); });
}

void TmoxExportUtil::GetTableList(TDBConnection* DBObj, TDBDrv DBDrv, TDBInfoNameType DBKind,
                                  const std::string& DBName, TDBInfoBaseType DBE, std::vector<std::string>& TableList,
                                  std::string& ErrorMsg) {
  ErrorMsg.clear();
  TableList.clear();
  try {
    if (!DBObj || !DBObj->Connected()) throw EDatabaseError("The database " + DBName + " is not connected");
    if (!DBObj->Folder().empty()) {
      // An unspecified kind on a folder is listed as dBASE files.
      const TDBDrv kind = DBDrv == TDBDrv::ddNoMatter || DBDrv == TDBDrv::ddUnknown ? TDBDrv::ddDBASE : DBDrv;
      for (const std::string& f : ListFolderTables(DBObj->Folder(), kind)) TableList.push_back(f);
      return;
    }
    auto probe = DBObj->CatalogQuery();
    TTableNamesOptions o;
    // The folder option is set only for folder-named databases; other kinds pass an empty one.
    o.Folder = DBKind == TDBInfoNameType::dntFolder ? DBName : std::string();
    o.ConnectionString = DBObj->ConnectionString;
    o.SortKey = "NAME";
    TDBDrv kind = DBDrv;
    // When the caller leaves the kind open, the connection's own kind picks the catalog query.
    if (kind == TDBDrv::ddNoMatter || kind == TDBDrv::ddUnknown) kind = DBObj->Kind();
    GetTableNames(TableList, nullptr, *probe, kind, DBE, o);
  } catch (const std::exception& e) {
    ErrorMsg = RedactConStrPasswords(e.what());
  }
}

// DS always points at the owned dataset afterwards; the previous owned one is destroyed here.
void TmoxExportUtil::SetDS(std::unique_ptr<TDataSet> ds, std::string sql) {
  own_ds_ = std::move(ds);
  DS = own_ds_.get();
  ds_sql_ = std::move(sql);
}

bool TmoxExportUtil::OpenTable(std::string& aText, int aKind, const std::string& aSort,
                               const TDataSet::TNotify& DSAfterOpen, const TDataSet::TNotify& DSAfterClose,
                               const TDataSet::TNotify& DSBeforeDelete, std::string& Ext, std::string& SQLText,
                               std::string& ErrorMsg) {
  ErrorMsg.clear();
  const bool is_table = aKind == 0;
  // Set before validation so a failing call still reports the statement that was asked for.
  SQLText = is_table ? "select * from " + aText : aText;
  // The caller's text is trimmed in place.
  aText = std::string(Trim(aText));
  const std::string T = aText;
  TDBConnection* conn = CurrentConnection();
  // The entry's driver is used, except that ddNoMatter defers to the live connection's kind when
  // there is one.
  const TDBDrv kind = CurrentDBInfo ? (CurrentDBInfo->DBDrv == TDBDrv::ddNoMatter && conn ? conn->Kind()
                                                                                         : CurrentDBInfo->DBDrv)
                                    : TDBDrv::ddNoMatter;
  std::string sort;
  if (!aSort.empty() && !ValidSort(aSort, sort)) {
    ErrorMsg = "The sort order \"" + aSort + "\" is not a list of column names";
    return false;
  }
  // An already open table with the same sort is kept rather than reopened; names match exactly, or
  // ignoring case for kinds in NamesIgnoreCase. Queries never match because CurrentTableName stays
  // empty for them.
  if (is_table && DS && DS->Active() && !CurrentTableName.empty() && sort == ds_sort_ &&
      (CurrentTableName == T || (NamesIgnoreCase(kind) && SameText(CurrentTableName, T))))
    return true;
  try {
    if (!conn || !conn->Connected()) throw EDatabaseError("No database is open");
    const TDBDrv conn_kind = conn->Kind() == TDBDrv::ddNoMatter ? kind : conn->Kind();
    // Lowercased, so "Orders.DBF" gives ".dbf".
    Ext = AsciiLowerCase(fs::path(T).extension().string());
    std::unique_ptr<TDataSet> ds;
    if (is_table && !conn->Folder().empty()) {
      ds = conn->OpenTable(T, QueryCursor);
      // Folder tables are opened without SQL, so the caller is shown the name in angle brackets
      // instead.
      SQLText = "<" + T + ">";
    } else {
      std::string sql;
      TParams params;
      if (is_table) {
        sql = "select * from " + QuoteTableName(T, false, conn_kind, conn->Layer());
        if (!sort.empty()) sql += "\r\n order by " + sort;
      } else {
        sql = T;
        // Macros are expanded before parameters are gathered, so a macro value may itself contain
        // parameters. A false from either step returns with ErrorMsg empty, as a cancel.
        if (!ExpandMacros(sql)) return false;
        if (!CheckQueryParams(sql, params)) return false;
      }
      SQLText = sql;
      try {
        ds = conn->OpenQuery(sql, params, QueryCursor);
      } catch (const EDatabaseError&) {
        if (!is_table) throw;
        // A table name the first form did not reach: MySQL's "database.table" without its
        // database part.
        if (conn_kind != TDBDrv::ddMYSQL || T.find('.', 1) == std::string::npos) throw;
        // Traced: "`shop.orders`" loses its matching quotes, then everything up to the first dot,
        // giving "orders", which is quoted again with the second flag set.
        std::string name = T;
        if (name.size() >= 2 && name.front() == name.back() && (name[0] == '\'' || name[0] == '"' || name[0] == '`'))
          name = name.substr(1, name.size() - 2);
        name = name.substr(name.find('.') + 1);
        sql = "select * from " + QuoteTableName(name, true, conn_kind, conn->Layer());
        if (!sort.empty()) sql += "\r\n order by " + sort;
        SQLText = sql;
        ds = conn->OpenQuery(sql, params, QueryCursor);
      }
    }
    // The handlers are attached only after the dataset was opened, so AfterOpen is run once by
    // hand below.
    ds->AfterClose = DSAfterClose;
    ds->BeforeDelete = DSBeforeDelete;
    ds->AfterOpen = DSAfterOpen;
    if (DSAfterOpen) DSAfterOpen(*ds);
    SetDS(std::move(ds), SQLText);
    // Only tables are remembered; this is what the reuse check above compares.
    CurrentTableName = is_table ? T : std::string();
    ds_sort_ = sort;
    return true;
  } catch (const std::exception& e) {
    ErrorMsg = RedactConStrPasswords(e.what());
    // Forgets the table so the next call cannot reuse a state that failed; DS is left as it was.
    CurrentTableName.clear();
    return false;
  }
}

bool TmoxExportUtil::CloseDatabase(int dbIndex) {
  // A DS assigned from outside is not closed here, only dropped.
  if (DS && own_ds_.get() == DS) {
    try {
      DS->Close();
    } catch (...) {
    }
  }
  own_ds_.reset();
  DS = nullptr;
  ds_sql_.clear();
  CurrentTableName.clear();
  // The current entry is cleared whichever index was closed.
  CurrentDBInfo = nullptr;
  // A negative index means the last entry. Entries stay in the list; only their connection is
  // released.
  CloseDBEntry(DBInfoList, dbIndex < 0 ? DBInfoList.Count() - 1 : dbIndex);
  if (OnCloseDatabaseGUI) OnCloseDatabaseGUI();
  return true;
}

void TmoxExportUtil::CloseDBEntry(TmoxDBInfoList& List, int Index) {
  // Out-of-range indices and entries without a connection are ignored.
  if (List.Count() == 0 || Index < 0 || Index >= List.Count()) return;
  TmoxDBInfo& e = List.Items(Index);
  if (!e.Ref) return;
  TDBConnection* c = static_cast<TDBConnection*>(e.Ref);
  e.Ref = nullptr;
  // The same connection may be held by another entry (a second user of one database).
  for (int i = 0; i < List.Count(); ++i)
    if (List.Items(i).Ref == c) List.Items(i).Ref = nullptr;
  FreeConnection(c);
}

bool TmoxExportUtil::CloseSession() {
  // A DS assigned from outside is left in place; only an owned one is dropped.
  if (DS && own_ds_.get() == DS) DS = nullptr;
  own_ds_.reset();
  for (const std::string& alias : TempAliases) TBDESession::Instance().DeleteAlias(alias);
  TempAliases.clear();
  // Refs are cleared before the owner frees all connections, for the same reason as in
  // CloseDBEntry.
  for (int i = 0; i < DBInfoList.Count(); ++i) DBInfoList.Items(i).Ref = nullptr;
  connections_.FreeAll();
  CurrentDBInfo = nullptr;
  return true;
}

// True for file-based formats recognised from the lowercased driver description, or for a BDE
// entry that is the standard alias or a folder.
bool TmoxExportUtil::IsDBStandard() const {
  if (!CurrentDBInfo) return false;
  const std::string d = AsciiLowerCase(CurrentDBInfo->Drv);
  if (d.find(" (*.dbf)") != std::string::npos || d.find(" (*.db )") != std::string::npos ||
      d.find(" (*.txt; *.csv)") != std::string::npos || d.find("xml") != std::string::npos || d == "dbase" ||
      d == "paradox" || d == "text")
    return true;
  return CurrentDBInfo->BaseType == TDBInfoBaseType::dbtBDE &&
         (d == "standard" || CurrentDBInfo->NameType == TDBInfoNameType::dntFolder);
}

// Strips one pair of single quotes, then one pair of double quotes. File-based databases lose the
// extension ("orders.dbf" gives "orders"). Others lose everything up to the first dot after the
// first character ("dbo.orders" gives "orders", "a.b.c" gives "b.c").
std::string TmoxExportUtil::GetShortTblName(const std::string& TblName) const {
  std::string s(Trim(TblName));
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') s = s.substr(1, s.size() - 2);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  s = std::string(Trim(s));
  if (IsDBStandard() || (CurrentConnection() && !CurrentConnection()->Folder().empty())) {
    const fs::path p(s);
    if (p.has_extension()) s = s.substr(0, s.size() - p.extension().string().size());
  } else if (const std::size_t dot = s.find('.', 1); dot != std::string::npos) {
    s = s.substr(dot + 1);
  }
  return s;
}

std::string TmoxExportUtil::GetQuerySQLText(const TDataSet* ds) const {
  // Only the current DS has a stored text; any other dataset gives an empty string.
  return ds && ds == DS ? ds_sql_ : std::string();
}

std::string TmoxExportUtil::GetDSBasicName() const {
  if (!DS) return {};
  std::string name;
  if (!CurrentTableName.empty()) {
    name = GetShortTblName(CurrentTableName);
  } else {
    std::string table;
    try {
      // The first table of the FROM clause names a query; a parse failure leaves it empty and the
      // name falls back to "query".
      table = GetFromTable(GetQuerySQLText(DS), ",", CurrentDBInfo ? CurrentDBInfo->DBDrv : TDBDrv::ddNoMatter);
    } catch (const std::exception&) {
    }
    name = table.empty() ? "query" : GetShortTblName(table);
  }
  name = std::string(Trim(name));
  for (char q : {'"', '\'', '`'})
    if (name.size() >= 2 && name.front() == q && name.back() == q) name = name.substr(1, name.size() - 2);
  name = std::string(Trim(name));
  // Never empty: "t" stands in when nothing is left after trimming and unquoting.
  return name.empty() ? "t" : name;
}

std::vector<std::string> TmoxExportUtil::RunArguments() {
  // With no action file the command line is used as is.
  if (CurrentActionFile.empty()) return CommandLineArgs;
  std::ifstream in(CurrentActionFile, std::ios::binary);
  if (!in) throw EDatabaseError("Cannot read the action file " + CurrentActionFile);
  std::vector<std::string> out;
  // The file is read in binary mode and a CR is dropped by hand, so CRLF and LF files both work;
  // blank lines and lines starting with ';' are skipped.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    out.emplace_back(t);
  }
  return out;
}

bool TmoxExportUtil::FindParam(const std::string& ParamName, TFieldType& pType, std::string& pVal) {
  if (ParamProcessing) {
    std::string names, values, types;
    bool n = false, v = false, t = false;
    // The arguments are read again on every call; the first occurrence of each option wins. Names
    // and types are trimmed, values are not, so spaces stay part of a value.
    for (const std::string& entry : RunArguments()) {
      std::string value;
      if (!n && OptionValue(entry, "sqlparamnames=", value)) names = std::string(Trim(value)), n = true;
      else if (!v && OptionValue(entry, "sqlparamvalues=", value)) values = value, v = true;
      else if (!t && OptionValue(entry, "sqlparamtypes=", value)) types = std::string(Trim(value)), t = true;
      if (n && v && t) break;
    }
    if (n) {
      // Lists are matched by position. Names "a%#%b", values "1%#%x", types "integer" give "x" for
      // B, with type ParamTypeOf("") = ftAutoInc.
      const auto nl = SplitList(names), vl = SplitList(values), tl = SplitList(types);
      for (std::size_t i = 0; i < nl.size(); ++i)
        if (SameText(Trim(nl[i]), ParamName)) {
          pVal = i < vl.size() ? vl[i] : std::string();
          pType = ParamTypeOf(Trim(i < tl.size() ? tl[i] : std::string()));
          return true;
        }
    }
  }
  // An unset Now hook falls back to the system clock.
  const TDateTime now = Now ? Now() : SystemNow();
  int y, m, d;
  DecodeDate(now, y, m, d);
  // Built-in names are compared exactly, with case and angle brackets; CheckQueryParams passes
  // names in upper case.
  if (ParamName == "<<SYSTEM_DATE>>") {
    pType = TFieldType::ftDate;
    pVal = DateToStr(now, FormatSettings);
  } else if (ParamName == "<<SYSTEM_DATETIME>>") {
    pType = TFieldType::ftDateTime;
    pVal = DateTimeToStr(now, FormatSettings);
  } else if (ParamName == "<<SYSTEM_TIME>>") {
    pType = TFieldType::ftDateTime;
    pVal = TimeToStr(now, FormatSettings);
  } else if (ParamName == "<<SYSTEM_YEAR>>") {
    pType = TFieldType::ftInteger;
    pVal = std::to_string(y);
  } else if (ParamName == "<<SYSTEM_MONTH>>") {
    pType = TFieldType::ftInteger;
    pVal = std::to_string(m);
  } else if (ParamName == "<<SYSTEM_DAY>>") {
    pType = TFieldType::ftInteger;
    pVal = std::to_string(d);
  } else {
    return false;
  }
  return true;
}

bool TmoxExportUtil::FindMacro(const std::string& MacroName, std::string& mVal) {
  if (ParamProcessing) {
    std::string names, values;
    bool n = false, v = false;
    for (const std::string& entry : RunArguments()) {
      std::string value;
      // Macro names are not trimmed when read, but each one is trimmed when compared below.
      if (!n && OptionValue(entry, "sqlmacronames=", value)) names = value, n = true;
      else if (!v && OptionValue(entry, "sqlmacrovalues=", value)) values = value, v = true;
      if (n && v) break;
    }
    if (n) {
      const auto nl = SplitList(names), vl = SplitList(values);
      for (std::size_t i = 0; i < nl.size(); ++i)
        if (SameText(Trim(nl[i]), MacroName)) {
          mVal = i < vl.size() ? vl[i] : std::string();
          return true;
        }
    }
  }
  const TDateTime now = Now ? Now() : SystemNow();
  int y, m, d;
  DecodeDate(now, y, m, d);
  if (MacroName == "SYSTEM_DATE") mVal = DateToStr(now, FormatSettings);
  else if (MacroName == "SYSTEM_DATETIME") mVal = DateTimeToStr(now, FormatSettings);
  else if (MacroName == "SYSTEM_TIME") mVal = TimeToStr(now, FormatSettings);
  else if (MacroName == "SYSTEM_YEAR") mVal = std::to_string(y);
  else if (MacroName == "SYSTEM_MONTH") mVal = std::to_string(m);
  else if (MacroName == "SYSTEM_DAY") mVal = std::to_string(d);
  else if (!Silent && MacroDialog) return MacroDialog(MacroName, mVal);
  else return false;
  return true;
}

bool TmoxExportUtil::ExpandMacros(std::string& sql) {
  const TDBDrv kind = CurrentDBInfo ? CurrentDBInfo->DBDrv : TDBDrv::ddNoMatter;
  TMoxSQLParser parser(sql);
  parser.DBDrv = kind;
  std::string out;
  std::size_t copied = 0;
  bool any = false;
  for (int token; (token = parser.NextToken()) != toEOF;) {
    if (token != toLabel) continue;
    const std::string label = parser.TokenString();
    // A label token is "<<NAME>>": two characters are dropped from each end, so "<<YEAR>>" gives
    // "YEAR".
    const std::string name = label.substr(2, label.size() - 4);
    std::string value;
    if (!FindMacro(name, value)) {
      if (!Silent && MacroDialog) return false;  // the user cancelled
      continue;                                  // unknown in a silent run: left as written
    }
    // Text between macros is copied unchanged, and each macro span from SourcePos to EndPos is
    // replaced by its value.
    out.append(sql, copied, parser.SourcePos() - copied);
    out += value;
    copied = parser.EndPos();
    any = true;
  }
  // When nothing was replaced, `sql` is left untouched.
  if (any) {
    out.append(sql, copied, std::string::npos);
    sql = std::move(out);
  }
  return true;
}

bool TmoxExportUtil::CheckQueryParams(const std::string& sql, TParams& params) {
  const TDBDrv kind = CurrentDBInfo ? CurrentDBInfo->DBDrv : TDBDrv::ddNoMatter;
  const std::string text(Trim(sql));
  const std::vector<std::string> names = SQLParameters(text, kind);
  std::size_t hint_from = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first character of each reported name is dropped, and one pair of single quotes is
    // removed.
    std::string name = names[i].substr(names[i].empty() ? 0 : 1);
    if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
    if (Trim(name).empty()) continue;
    // A name used twice shares one parameter.
    TParam* p = params.FindParam(name);
    if (!p) p = &params.Add(name);
    TFieldType type = TFieldType::ftUnknown;
    std::string value;
    if (FindParam(AsciiUpperCase(name), type, value)) {
      p->DataType = type;
      // The text "NULL" gives a null value; ftAutoInc (no type given) is read as a string.
      if (value == "NULL") p->Clear();
      else p->Value = TextToValue(type == TFieldType::ftAutoInc ? TFieldType::ftString : type, value, FormatSettings);
      continue;
    }
    if (Silent || !ParamDialog) continue;
    // The type hint: "/* paramtype=date */" right after the parameter.
    TFieldType hinted = TFieldType::ftUnknown;
    // Searching from after the previous hit lets repeated parameters find their successive
    // occurrences; hint_from moves only on a hit.
    const std::size_t at = text.find(":" + names[i].substr(1), hint_from);
    if (at != std::string::npos) {
      std::string_view after = std::string_view(text).substr(at + names[i].size());
      hint_from = at + names[i].size();
      after = TrimLeft(after);
      if (after.starts_with("/*")) {
        std::string_view c = TrimLeft(after.substr(2));
        if (c.size() > 10 && SameText(c.substr(0, 10), "paramtype=")) {
          const std::size_t end = c.find("*/");
          if (end != std::string_view::npos) {
            const TFieldType t = ParamTypeOf(Trim(c.substr(10, end - 10)));
            if (t != TFieldType::ftAutoInc) hinted = t;
          }
        }
      }
    }
    // A hint overrides any type the parameter already has; the dialog starts from the current
    // value as text.
    TFieldType chosen = hinted != TFieldType::ftUnknown ? hinted : p->DataType;
    std::string shown;
    if (!p->IsNull()) AppendValueText(shown, p->DataType, p->Value, FormatSettings, false);
    bool is_null = false;
    // Positions given to the dialog count from 1.
    if (!ParamDialog(static_cast<int>(i) + 1, name, chosen, shown, is_null)) return false;
    p->DataType = chosen;
    if (is_null) p->Clear();
    else p->Value = TextToValue(chosen, shown, FormatSettings);
  }
  return true;
}

void TmoxExportUtil::GetConnectionParams(void* Sender, TDBConnection* DBObj, TDBInfoBaseType DBE,
                                         const std::string& DBName, const std::string& LastErrorMessage,
                                         bool NeedRelog, std::string& UserName, std::string& Password,
                                         bool& SaveDBPassword, bool& Cancelled) {
  (void)Sender;
  (void)DBObj;
  (void)NeedRelog;
  // Without a dialog, or in a silent run, the login is reported as cancelled.
  if (Silent || !LoginDialog) {
    Cancelled = true;
    return;
  }
  std::vector<std::string> users;
  // Walking backwards lists the newest entries first, keeping only those with the same base type,
  // name and a user id.
  for (int i = DBInfoList.Count() - 1; i >= 0; --i) {
    const TmoxDBInfo& e = DBInfoList.Items(i);
    if (e.BaseType == DBE && SameText(e.Name, DBName) && !e.UserID().empty()) users.push_back(e.UserID());
  }
  if (!LoginDialog(DBName, users, RedactConStrPasswords(LastErrorMessage), UserName, Password, SaveDBPassword))
    Cancelled = true;
}

void TmoxExportUtil::GetUserADODriver(void* Sender, int DriverListIndex, std::string& SelectedDriver,
                                      bool& IsJetDriver, bool& Cancelled) {
  (void)Sender;
  if (Silent || !DriverDialog) {
    Cancelled = true;
    return;
  }
  std::vector<std::string> lines;
  for (const std::string& d : GetODBCDrivers()) lines.push_back("ODBC:  " + d);
  // Indices from here on are Jet formats. With 3 ODBC drivers, choice 3 is the first Jet line and
  // sets IsJetDriver.
  const std::size_t first_jet = lines.size();
  std::vector<std::string> isams;
  GetISAMFormats(true, isams);
  for (const std::string& f : isams) lines.push_back("Jet:   " + f);
  const int chosen = DriverDialog(lines, DriverListIndex);
  if (chosen < 0 || chosen >= static_cast<int>(lines.size())) {
    Cancelled = true;
    return;
  }
  // The chosen line keeps its "ODBC:  " or "Jet:   " prefix.
  SelectedDriver = lines[static_cast<std::size_t>(chosen)];
  IsJetDriver = static_cast<std::size_t>(chosen) >= first_jet;
}

void TmoxExportUtil::GetUserADOConnectionString(void* Sender, const std::string& LastErrorMessage,
                                                std::string& ConnectionString, bool& Cancelled) {
  (void)Sender;
  // Cancelled when silent, when there is no dialog, or when the dialog returns false; the error
  // shown has its passwords redacted.
  if (Silent || !ConnectionStringDialog || !ConnectionStringDialog(RedactConStrPasswords(LastErrorMessage), ConnectionString))
    Cancelled = true;
}

void TmoxExportUtil::GetExtraConnectionParams(void* Sender, TConnectionOwner*& ParentForm, TmoxDBInfoList*& DBList,
                                              std::vector<std::string>*& ExtraParamList, bool& NeedSwap,
                                              int& DBIndex) {
  (void)Sender;
  (void)NeedSwap;
  (void)DBIndex;
  // Hands out this utility's own owner, list and alias list, so connections and aliases made by
  // the writers are cleaned up by CloseSession.
  ParentForm = &connections_;
  DBList = &DBInfoList;
  ExtraParamList = &TempAliases;
}
