// Database kinds (which dialect and file format a database speaks), the access layers through
// which one is reached and how it was named, with the per-kind properties SQL generation asks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Ordinals are stored in the workspace and settings, so the order never changes.
enum class TDBDrv : int {
  ddNoMatter, ddUnknown, ddDBASE, ddPDOX, ddASCII, ddTXT, ddHTML, ddSQL, ddACCESS, ddIB, ddFB,
  ddPGSQL, ddIngres, ddSQLBase, ddPervasive, ddORA, ddMSSQL, ddMSSQLCE, ddMYSQL, ddSYBASE,
  ddINFORMIX, ddDB2, ddSQLite, ddDBISAM, ddAbsDB, ddTeradata, ddLotus, ddExcel, ddExcelOLE,
  ddWordOLE, ddExcelXML, ddXML, ddCSV, ddRTF, ddDBASESimple, ddFoxPro, ddVFoxPro, ddSQLAnywhere,
  // Export formats of files only, never a database one opens.
  ddXLSX, ddJSON,
};
inline constexpr int kDBDrvCount = 40;

enum class TDBInfoBaseType : int {
  dbtBDE, dbtADO, dbtODBC, dbtMox, dbtIB, dbtORA, dbtDBISAM, dbtAbsDB, dbtFolderAndFile, dbtUnknown,
};

enum class TDBInfoNameType : int { dntFolder, dntFile, dntAlias, dntConString, dntUnknown };

// "ddPGSQL" for TDBDrv::ddPGSQL: the value's own name, as tests and messages print it.
std::string_view DBDrvValueName(TDBDrv kind);
// The kind's word on command lines and in settings ("POSTGRESQL"), its caption ("PostgreSQL")
// and its usual file extension (".dbf"); empty where a kind has none.
std::string_view KindShortName(TDBDrv kind);
std::string_view KindDisplayName(TDBDrv kind);
std::string_view KindDefaultExt(TDBDrv kind);
// "BDE", "ADO", ...; empty for dbtUnknown.
std::string_view BaseTypeName(TDBInfoBaseType base);
// "BDE" gives dbtBDE, "IB" or "INTERBASE" dbtIB, any other text dbtADO (case ignored).
TDBInfoBaseType BaseTypeFromName(std::string_view text);

// Longest identifier the kind accepts, in characters.
int MaxIdentifierLength(TDBDrv kind);
// Scripts for the kind end their batches with COMMIT.
bool KindSupportsCommit(TDBDrv kind);
// Append-or-update may use MERGE statements.
bool KindSupportsMerge(TDBDrv kind);
// Table names may carry an owner or schema name and a dot in front.
bool KindUsesSchemaNames(TDBDrv kind);
bool IsFileFormatKind(TDBDrv kind);
bool IsServerKind(TDBDrv kind);

// Recognition of a database kind from the texts users and drivers give. None of them fails:
// an unknown text gives ddNoMatter (or ddUnknown where said).

// From a driver, provider or database-system name; an existing file's extension when no name
// matches.
TDBDrv KindFromDriverName(std::string_view text);
// From a word on a command line or in the settings ("SQL Server", "sql-server", "dbf"); ddUnknown
// for other words.
TDBDrv KindFromName(std::string_view text);
// From a file extension with its dot, any case.
TDBDrv KindFromExtension(std::string_view ext);

// What an open connection tells about itself (each empty when it cannot tell).
struct TConnectionFacts {
  std::string ConnectionString;
  std::string DbmsName;
  std::string ProviderName;
};
// The kind of a connection, or of a connection string `text` when no connection is given.
TDBDrv KindOfADOConnection(const TConnectionFacts* connection, std::string_view text);
// The kind of a database named by an alias or folder, optionally followed by "|" and a table
// extension. `alias_driver` tells the driver of an alias (nothing when the name is no alias).
TDBDrv KindOfBDEAlias(std::string_view text,
                      const std::function<std::optional<std::string>(std::string_view)>& alias_driver = {});

// One listed database object.
struct TDBObjectAttrs {
  enum : int { kSystem = 1, kView = 2, kExternal = 4 };
  int ObjectType = 0;       // bit set of the above; 0 an ordinary table
  int ObjectStatus = 1;     // 1 valid, 0 invalid
  int ObjectStatusSpec = 0;
  std::string ObjectOwner;
  void Assign(const TDBObjectAttrs& source) { *this = source; }
  bool operator==(const TDBObjectAttrs&) const = default;
};

class TDataSet;
// The access layer a record source reads through, as the source itself says.
TDBInfoBaseType RecordSourceBaseType(const TDataSet& source);
