// Database kinds (which dialect and file format a database speaks), the access layers through
// which one is reached and how it was named, with the per-kind properties SQL generation asks.
#pragma once

#include <string>
#include <string_view>

// Ordinals are stored in the workspace and settings, so the order never changes.
enum class TDBDrv : int {
  ddNoMatter, ddUnknown, ddDBASE, ddPDOX, ddASCII, ddTXT, ddHTML, ddSQL, ddACCESS, ddIB, ddFB,
  ddPGSQL, ddIngres, ddSQLBase, ddPervasive, ddORA, ddMSSQL, ddMSSQLCE, ddMYSQL, ddSYBASE,
  ddINFORMIX, ddDB2, ddSQLite, ddDBISAM, ddAbsDB, ddTeradata, ddLotus, ddExcel, ddExcelOLE,
  ddWordOLE, ddExcelXML, ddXML, ddCSV, ddRTF, ddDBASESimple, ddFoxPro, ddVFoxPro, ddSQLAnywhere,
};
inline constexpr int kDBDrvCount = 38;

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
