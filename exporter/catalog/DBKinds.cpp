/*
 * Describes each database kind through a table indexed by TDBDrv ordinal, giving the value name,
 * short name, caption and default extension. It also answers per-kind questions for SQL
 * generation. Several answers test ordinal ranges such as ddACCESS..ddLotus, so they rely on the
 * enumerator order that DBKinds.h fixes.
 */
#include "DBKinds.h"

#include <array>

#include "StrUtil.h"

namespace {

// `value` is the text the workspace stores for DBDrv. Short names repeat: "TEXT" for two kinds,
// "EXCEL" for four and "DBASE" for two. So a short name does not lead back to a single kind.
struct KindNames {
  std::string_view value, short_name, display, ext;
};

// One row per TDBDrv ordinal.
constexpr std::array<KindNames, kDBDrvCount> kKinds{{
    {"ddNoMatter", "", "", ""},
    {"ddUnknown", "", "", ""},
    {"ddDBASE", "DBASE", "dBase", ".dbf"},
    {"ddPDOX", "PARADOX", "Paradox", ".db"},
    {"ddASCII", "TEXT", "ASCII", ".txt"},
    {"ddTXT", "TEXT", "Text", ".txt"},
    {"ddHTML", "HTML", "HTML", ".htm"},
    {"ddSQL", "SQL", "", ".sql"},
    {"ddACCESS", "ACCESS", "Microsoft Access", ".mdb"},
    {"ddIB", "INTERBASE", "Interbase", ".gdb"},
    {"ddFB", "FIREBIRD", "Firebird", ".fdb"},
    {"ddPGSQL", "POSTGRESQL", "PostgreSQL", ""},
    {"ddIngres", "INGRES", "Ingres", ""},
    {"ddSQLBase", "SQLBASE", "SQLBase", ""},
    {"ddPervasive", "PERVASIVE", "Pervasive PSQL", ""},
    {"ddORA", "ORACLE", "Oracle", ""},
    {"ddMSSQL", "SQLSERVER", "SQL Server", ""},
    {"ddMSSQLCE", "SQLSERVERCOMPACT", "", ".sdf"},
    {"ddMYSQL", "MYSQL", "MySQL", ""},
    {"ddSYBASE", "SYBASE", "Sybase", ""},
    {"ddINFORMIX", "INFORMIX", "Informix", ""},
    {"ddDB2", "DB2", "DB2", ""},
    {"ddSQLite", "SQLITE", "", ""},
    {"ddDBISAM", "DBISAM", "", ""},
    {"ddAbsDB", "ABSOLUTEDATABASE", "", ""},
    {"ddTeradata", "TERADATA", "", ""},
    {"ddLotus", "LOTUS", "Lotus", ""},
    {"ddExcel", "EXCEL", "Microsoft Excel", ".xls"},
    {"ddExcelOLE", "EXCEL", "", ".xls"},
    {"ddWordOLE", "WORD", "", ".doc"},
    {"ddExcelXML", "EXCEL", "", ".xls"},
    {"ddXML", "XML", "XML", ".xml"},
    {"ddCSV", "CSV", "CSV", ".csv"},
    {"ddRTF", "RTF", "RTF", ".rtf"},
    {"ddDBASESimple", "DBASE", "dBase", ".dbf"},
    {"ddFoxPro", "FOXPRO", "FoxPro", ".dbf"},
    {"ddVFoxPro", "VISUALFOXPRO", "Visual FoxPro", ".dbc"},
    {"ddSQLAnywhere", "ADAPTIVESERVERANYWHERE", "Adaptive Server Anywhere", ""},
    {"ddXLSX", "XLSX", "Excel Workbook", ".xlsx"},
    {"ddJSON", "JSON", "JSON", ".json"},
}};

const KindNames& Row(TDBDrv kind) {
  const int i = static_cast<int>(kind);
  // An ordinal outside 0..kDBDrvCount-1 falls back to row 1. Example: static_cast<TDBDrv>(99)
  // gives the value name "ddUnknown" and empty other names.
  return kKinds[static_cast<std::size_t>(i >= 0 && i < kDBDrvCount ? i : 1)];
}

int Ord(TDBDrv kind) { return static_cast<int>(kind); }

}  // namespace

std::string_view DBDrvValueName(TDBDrv kind) { return Row(kind).value; }
std::string_view KindShortName(TDBDrv kind) { return Row(kind).short_name; }
std::string_view KindDisplayName(TDBDrv kind) { return Row(kind).display; }
std::string_view KindDefaultExt(TDBDrv kind) { return Row(kind).ext; }

std::string_view BaseTypeName(TDBInfoBaseType base) {
  // Follows TDBInfoBaseType order. These words go into PasswordStoreKey, so changing one stops
  // passwords kept under the old key from being found.
  static constexpr std::array<std::string_view, 10> kNames{
      "BDE", "ADO", "ODBC", "Mox", "Interbase", "Oracle", "DBISAM", "AbsoluteDatabase",
      "FolderAndFile", ""};
  const int i = static_cast<int>(base);
  return i >= 0 && i < 10 ? kNames[static_cast<std::size_t>(i)] : std::string_view{};
}

TDBInfoBaseType BaseTypeFromName(std::string_view text) {
  const std::string up = AsciiUpperCase(text);
  if (up == "BDE") return TDBInfoBaseType::dbtBDE;
  // Example: "ib" gives dbtIB, while "ODBC" or "" gives dbtADO.
  if (up == "IB" || up == "INTERBASE") return TDBInfoBaseType::dbtIB;
  return TDBInfoBaseType::dbtADO;
}

int MaxIdentifierLength(TDBDrv kind) {
  switch (kind) {
    case TDBDrv::ddDBASE: case TDBDrv::ddDBASESimple: case TDBDrv::ddFoxPro: return 10;
    case TDBDrv::ddPDOX: return 25;
    case TDBDrv::ddACCESS: case TDBDrv::ddMYSQL: return 64;
    case TDBDrv::ddORA: case TDBDrv::ddDB2: return 30;
    case TDBDrv::ddMSSQL: return 128;
    // Every kind not listed, including ddNoMatter, gets 31.
    default: return 31;
  }
}

bool KindSupportsCommit(TDBDrv kind) {
  const int o = Ord(kind);
  // The range covers ddACCESS through ddLotus, which includes ddIB, ddFB, every server kind up to
  // ddTeradata, ddSQLite and ddLotus. ddExcel through ddWordOLE and ddCSV are outside it.
  return (o >= Ord(TDBDrv::ddACCESS) && o <= Ord(TDBDrv::ddLotus)) || kind == TDBDrv::ddXML ||
         kind == TDBDrv::ddRTF || kind == TDBDrv::ddVFoxPro || kind == TDBDrv::ddSQLAnywhere;
}

bool KindSupportsMerge(TDBDrv kind) {
  return kind == TDBDrv::ddORA || kind == TDBDrv::ddMSSQL || kind == TDBDrv::ddDB2 ||
         kind == TDBDrv::ddTeradata;
}

bool KindUsesSchemaNames(TDBDrv kind) {
  switch (kind) {
    case TDBDrv::ddPGSQL: case TDBDrv::ddORA: case TDBDrv::ddMSSQL: case TDBDrv::ddMYSQL:
    case TDBDrv::ddSYBASE: case TDBDrv::ddDB2: return true;
    default: return false;
  }
}

bool IsFileFormatKind(TDBDrv kind) {
  const int o = Ord(kind);
  // The ranges are ddDBASE..ddSQL and ddLotus..ddDBASESimple, which includes ddXML, ddCSV and
  // ddRTF. ddACCESS, ddFoxPro and ddVFoxPro are not file-format kinds here.
  return (o >= Ord(TDBDrv::ddDBASE) && o <= Ord(TDBDrv::ddSQL)) ||
         (o >= Ord(TDBDrv::ddLotus) && o <= Ord(TDBDrv::ddDBASESimple)) || kind == TDBDrv::ddXLSX ||
         kind == TDBDrv::ddJSON;
}

bool IsServerKind(TDBDrv kind) {
  const int o = Ord(kind);
  // The range ddIB..ddTeradata also takes in ddMSSQLCE, ddSQLite, ddDBISAM and ddAbsDB. ddACCESS
  // is not a server kind.
  return (o >= Ord(TDBDrv::ddIB) && o <= Ord(TDBDrv::ddTeradata)) || kind == TDBDrv::ddSQLAnywhere;
}
