/*
 * Works out what a batch run's source and target name. AssignPositionalNames runs first and fills
 * the database names from bare arguments. ResolveBatchNames then strips a name-kind prefix, splits
 * "database|table", and flags masks and lists. It resolves each side through a Side of references,
 * so ResolveSide writes straight into the settings before Usable tests them. Last, it takes a data
 * source's kind from its driver, upper-cases Oracle table names and defaults the interface to ADO.
 */
#include "BatchNames.h"

#include <filesystem>
#include <initializer_list>

#include "BatchMessages.h"
#include "DriverDiscovery.h"
#include "FileName.h"
#include "StrUtil.h"

namespace {

using enum TDBDrv;
using enum TDBInfoBaseType;
using enum TDBInfoNameType;

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool Contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

bool IsFolder(const std::string& name) {
  std::error_code ec;
  // The error_code overload reports a failing file-system query as false instead of throwing.
  return !name.empty() && std::filesystem::is_directory(name, ec);
}

bool IsFile(const std::string& name) {
  std::error_code ec;
  return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

// "dir/file" -> "dir"; "file" -> "."; "/file" -> "/".
std::string FolderOf(std::string_view path) {
  std::string folder = ExtractFilePath(path);
  if (folder.empty()) return ".";
  // The trailing separator is dropped except when the folder is the root alone, so "dir/" becomes
  // "dir" while "/" stays.
  if (folder.size() > 1) folder.pop_back();
  return folder;
}

// Takes "<MASK>" or "<LIST>" off the front of a table text; true for "<LIST>".
bool TakeTablePrefix(std::string& table) {
  const std::string_view t = Trim(table);
  if (StartsWithNoCase(t, "<MASK>")) {
    // Both prefixes are six characters long; the table keeps the trimmed rest, so "<MASK> *.dbf"
    // leaves " *.dbf".
    table = t.substr(6);
  } else if (StartsWithNoCase(t, "<LIST>")) {
    table = t.substr(6);
    return true;
  }
  return false;
}

// Splits "database|table" at the first "|".
void SplitDatabaseTable(std::string& database, std::string& table) {
  const std::size_t bar = database.find('|');
  if (bar == std::string::npos) return;
  table = database.substr(bar + 1);
  database.erase(bar);
}

// References into TBatchSettings, so changes made through a Side land in the settings themselves.
struct Side {
  std::string& database;
  std::string& table;
  TDBInfoNameType& name_type;
  TDBInfoBaseType interface;
  bool is_mask;
};

bool Usable(const Side& side, const TDataSourceLookup& dsn) {
  const std::string& name = side.database;
  if (side.name_type == dntConString && !name.empty()) return true;
  if (side.name_type == dntAlias && dsn.IsDataSource(name)) return true;
  // A plain existing file or folder is usable whatever name kind was given.
  if (IsFolder(name) || IsFile(name)) return true;
  if (side.interface == dbtIB && IsServerDatabaseName(name)) return true;
  // A mask inside the name ("/data/*.dbf") needs its folder.
  return side.is_mask && Contains(name, '*') && IsFolder(FolderOf(name));
}

// Makes an existing file or a mask in an existing folder into a database and a table, and fills
// an unknown name kind.
void ResolveSide(Side& side, const TDataSourceLookup& dsn) {
  std::string& name = side.database;
  if (IsFile(name)) {
    // A table's file names its folder and the table; a single-file database stays whole.
    if (!IsDatabaseFileExt(ExtractFileExt(name)) && !IsSQLiteFile(name)) {
      // "/data/emp.txt" becomes database "/data" and table "emp.txt".
      side.table = ExtractFileName(name);
      name = FolderOf(name);
    }
    // A name kind from a prefix or option is kept; only an unknown one is filled.
    if (side.name_type == dntUnknown) side.name_type = dntFile;
    return;
  }
  if (side.is_mask && Contains(name, '*') && IsFolder(FolderOf(name))) {
    if (side.table.empty()) side.table = ExtractFileName(name);
    name = FolderOf(name);
  }
  if (side.name_type == dntUnknown) {
    // Folder is tested before data source, so a folder wins when a name is both.
    if (IsFolder(name)) side.name_type = dntFolder;
    else if (dsn.IsDataSource(name)) side.name_type = dntAlias;
  }
}

}  // namespace

TDataSourceLookup SystemDataSources() {
  // The lookup holds a call into the ODBC driver manager, made at each query rather than cached.
  return TDataSourceLookup{[](std::string_view dsn) { return GetODBCDataSourceDriver(dsn); }};
}

bool IsDatabaseFileExt(std::string_view ext) {
  // Matching ignores case; an extension not listed, such as ".dbf", counts as one table, so
  // ResolveSide splits such a file into folder and table.
  for (std::string_view e : {".gdb", ".ib", ".fdb", ".htm", ".html", ".mdb", ".accdb", ".xls", ".xlsx",
                             ".xlsm", ".xlsb", ".udl", ".dbc", ".sdf"})
    if (SameText(ext, e)) return true;
  return false;
}

bool ParseSourceNamePrefix(std::string& name, TDBInfoNameType& name_type) {
  struct Prefix {
    std::string_view text;
    TDBInfoNameType type;
  };
  // Each prefix ends with '>', so none is the start of another and their order decides nothing.
  static constexpr Prefix kPrefixes[] = {
      {"<folder>", dntFolder}, {"<dsn>", dntAlias}, {"<alias>", dntAlias}, {"<odbcdsn>", dntAlias},
      {"<constr>", dntConString}, {"<constring>", dntConString}, {"<connectionstring>", dntConString},
      {"<file>", dntFile}};
  for (const Prefix& p : kPrefixes) {
    if (StartsWithNoCase(name, p.text)) {
      // Only the prefix is removed; blanks after it stay in the name.
      name.erase(0, p.text.size());
      name_type = p.type;
      return true;
    }
  }
  return false;
}

bool IsServerDatabaseName(std::string_view name) {
  const std::size_t colon = name.find(':');
  // "srv:/db/x.fdb" gives colon 3 and true; "C:\db\x.fdb" has its colon at 1 before a separator
  // and gives false; ":x" and "srv:" give false. When colon is 1, colon + 1 < size guarantees
  // name[2] exists.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= name.size()) return false;
  const bool drive_letter = colon == 1 && (name[2] == '\\' || name[2] == '/');
  return !drive_letter;
}

std::optional<TBatchError> AssignPositionalNames(TBatchSettings& s) {
  const std::vector<std::string>& pos = s.Positional;
  // Names the shell made of one unquoted mask: the action uses at most two.
  const std::size_t used = s.Action == TBatchAction::baExport ? 2 : s.Action == TBatchAction::baCopy ? 1 : pos.size();
  if (pos.size() > used) return TBatchError{ParamsErrorText(FileNameDetail(168, pos[used]))};

  if (s.SrcDatabase.empty() && !pos.empty()) {
    // Any action or source option means the first bare name is the source; otherwise "My"
    // "Data.dbf" are joined into "My Data.dbf".
    if (s.Action != TBatchAction::baNone || s.SrcInterface != dbtUnknown || !s.Filter.empty() ||
        !s.Sort.empty() || !s.SrcUserName.empty() || !s.SrcPassword.empty()) {
      s.SrcDatabase = pos[0];
    } else {
      // An unquoted file name with blanks arrives as several arguments: put it back together.
      for (std::size_t i = 0; i < pos.size(); ++i) s.SrcDatabase += (i ? " " : "") + pos[i];
    }
  }
  if (s.TrgDatabase.empty() && s.Action == TBatchAction::baExport && pos.size() > 1) s.TrgDatabase = pos[1];
  if (s.TrgTable.empty()) s.TrgTable = s.SQLTableName;
  return std::nullopt;
}

std::optional<TBatchError> ResolveBatchNames(TBatchSettings& s, const TDataSourceLookup& dsn) {
  // The result is ignored: without a prefix the name kind stays as the options set it.
  ParseSourceNamePrefix(s.SrcDatabase, s.SrcNameType);
  SplitDatabaseTable(s.SrcDatabase, s.SrcTable);

  s.SrcIsMask = (Contains(s.SrcDatabase, '*') && s.SrcTable.empty()) || Contains(s.SrcTable, '*') ||
                StartsWithNoCase(Trim(s.SrcTable), "<MASK>");
  // The "<MASK>" test above reads the table before TakeTablePrefix strips that prefix.
  s.SrcIsList = TakeTablePrefix(s.SrcTable);
  if (s.MultiTable()) SplitDatabaseTable(s.TrgDatabase, s.TrgTable);
  s.TrgIsMask = (Contains(s.TrgDatabase, '*') && s.TrgTable.empty()) || Contains(s.TrgTable, '*') ||
                StartsWithNoCase(Trim(s.TrgTable), "<MASK>") ||
                (!Contains(s.TrgDatabase, '*') && s.TrgTable.empty() && s.SrcIsMask);
  s.TrgIsList = TakeTablePrefix(s.TrgTable) || (s.SrcIsList && s.TrgTable.empty());

  // The name kind is worked out before the usability test, so that a data source name given
  // without "<dsn>" is usable as one.
  Side source{s.SrcDatabase, s.SrcTable, s.SrcNameType, s.SrcInterface, s.SrcIsMask};
  ResolveSide(source, dsn);
  // Usable runs after ResolveSide, so it sees the folder and the name kind just worked out.
  s.SrcUsable = Usable(source, dsn);
  if (s.MultiTable()) {
    Side target{s.TrgDatabase, s.TrgTable, s.TrgNameType, s.TrgInterface, s.TrgIsMask};
    ResolveSide(target, dsn);
    s.TrgUsable = Usable(target, dsn);
  }

  if (s.SrcNameType == dntAlias && s.SrcKind == ddUnknown) {
    const std::string driver = dsn.DriverOf ? dsn.DriverOf(s.SrcDatabase) : std::string();
    if (!driver.empty()) s.SrcKind = KindFromDriverName(driver);
  }
  // Oracle names are upper-cased unless quoted: "emp" becomes "EMP", while "\"emp\"" stays as
  // given.
  if (s.SrcKind == ddORA && !(s.SrcTable.size() > 1 && s.SrcTable.front() == '"' && s.SrcTable.back() == '"'))
    s.SrcTable = AsciiUpperCase(s.SrcTable);
  if (s.SrcInterface == dbtUnknown) s.SrcInterface = dbtADO;
  // Message 142: a connection string is accepted only through ADO, which an unset interface has
  // just defaulted to.
  if (s.SrcNameType == dntConString && s.SrcInterface != dbtADO) return TBatchError{BatchMessage(142)};
  return std::nullopt;
}
