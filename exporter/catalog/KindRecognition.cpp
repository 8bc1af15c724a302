/*
 * Works out a database kind (TDBDrv) from several kinds of text: a driver or provider description
 * searched for known substrings, a kind name matched whole, a file extension, an ADO connection,
 * or a BDE alias with an optional "|extension". The ADO and BDE paths both end in
 * KindFromDriverName, which turns to the extension of an existing file only when no word matches.
 * Text that is not recognised gives ddNoMatter, or ddUnknown for KindFromName.
 * RecordSourceBaseType separately names a dataset's access layer by comparing its layer name with
 * the base type names.
 */
#include <filesystem>
#include <initializer_list>

#include "ConStr.h"
#include "DataSet.h"
#include "DBKinds.h"
#include "StrUtil.h"

namespace {

using enum TDBDrv;

// This is a substring test, not a word test: "db2" is found inside any longer text. That is why
// the order of the rows in KindFromDriverName decides results.
bool Has(const std::string& s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (s.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

TDBDrv KindFromDriverName(std::string_view text) {
  const std::string s = AsciiLowerCase(text);
  // Rows are tried in order and the first hit wins. For example, "Sybase SQL Anywhere" stops at
  // the "sybase" row and gives ddSYBASE, and "Visual FoxPro" reaches its own row before the plain
  // "foxpro" one.
  if (Has(s, {"interbase", "sibprovider"})) return ddIB;
  if (Has(s, {"firebird"})) return ddFB;
  if (Has(s, {"informix", "ifxoledbc"})) return ddINFORMIX;
  if (Has(s, {"postgresql"})) return ddPGSQL;
  if (Has(s, {"sybase"})) return ddSYBASE;
  if (Has(s, {"anywhere", "asaprov"})) return ddSQLAnywhere;
  if (Has(s, {"ingres"})) return ddIngres;
  if (Has(s, {"mysql"})) return ddMYSQL;
  if (Has(s, {"oracle", "oraoledb", "msdaora"})) return ddORA;
  if (Has(s, {"html"})) return ddHTML;
  if (Has(s, {"lotus"})) return ddLotus;
  if (Has(s, {"db2"})) return ddDB2;
  if (Has(s, {"sqlite"})) return ddSQLite;
  if (Has(s, {"teradata"})) return ddTeradata;
  // A bare "access" must be the whole text. Inside a longer text only "microsoft access" counts,
  // so other texts that contain the word go on to later rows.
  if (s == "access" || Has(s, {"microsoft access"})) return ddACCESS;
  if (Has(s, {"excel"})) return ddExcel;
  if (Has(s, {"pervasive"})) return ddPervasive;
  if (Has(s, {"sqlbase"})) return ddSQLBase;
  if (Has(s, {"sql server", "sqloledb", "sqlncli"})) return ddMSSQL;
  if (Has(s, {" (*.db )", "paradox"})) return ddPDOX;
  // The leading space keeps words such as "context" from matching, while the whole text "text"
  // still does.
  if (Has(s, {"(*.txt; *.csv)", " text"}) || s == "text") return ddTXT;
  if (Has(s, {"visual foxpro", "vfpoledb"})) return ddVFoxPro;
  if (Has(s, {"foxpro"})) return ddFoxPro;
  if (s == "dbase" || Has(s, {" (*.dbf)", " dbase", "dbase "})) return ddDBASE;
  if (Has(s, {"xml"})) return ddXML;
  // Names of the Linux drivers (unixODBC's and Qt's), after every row above so that those keep
  // their results. QODBC tells nothing of the database behind it.
  if (Has(s, {"mariadb"})) return ddMYSQL;
  if (Has(s, {"freetds"})) return ddMSSQL;
  if (Has(s, {"qpsql"})) return ddPGSQL;
  if (Has(s, {"qibase"})) return ddFB;
  std::error_code ec;
  // This runs only when no word matched and the text names an existing regular file. The
  // error_code overload makes a missing or unreadable path give false instead of throwing. Excel
  // extensions give ddACCESS here, unlike KindFromExtension.
  if (!text.empty() && std::filesystem::is_regular_file(std::filesystem::path(text), ec)) {
    const std::string ext = AsciiLowerCase(std::filesystem::path(text).extension().string());
    if (ext == ".gdb" || ext == ".ib") return ddIB;
    if (ext == ".fdb") return ddFB;
    if (ext == ".mdb" || ext == ".accdb" || ext == ".xls" || ext == ".xlsx" || ext == ".xlsb" || ext == ".xlsm")
      return ddACCESS;
    if (ext == ".dbc") return ddVFoxPro;
    if (ext == ".sdf") return ddMSSQLCE;
  }
  return ddNoMatter;
}

TDBDrv KindFromName(std::string_view text) {
  // Case, spaces and hyphens are removed before the whole-text compare, so "SQL Server" and
  // "sql-server" both become "SQLSERVER" and give ddMSSQL.
  std::string w = AsciiUpperCase(Trim(text));
  std::erase(w, ' ');
  std::erase(w, '-');
  struct Row { std::initializer_list<std::string_view> words; TDBDrv kind; };
  static const Row kRows[] = {
      {{"LOTUS"}, ddLotus}, {{"ORACLE"}, ddORA}, {{"SYBASE"}, ddSYBASE}, {{"DB2"}, ddDB2},
      {{"MYSQL"}, ddMYSQL}, {{"MSSQL", "SQLSERVER"}, ddMSSQL}, {{"POSTGRES", "POSTGRESQL"}, ddPGSQL},
      {{"INGRES"}, ddIngres}, {{"DBISAM"}, ddDBISAM}, {{"ABSOLUTEDATABASE", "ABSOLUTEDB"}, ddAbsDB},
      {{"INFORMIX"}, ddINFORMIX}, {{"SQLBASE"}, ddSQLBase}, {{"SQLITE"}, ddSQLite},
      {{"TERADATA"}, ddTeradata}, {{"PERVASIVE"}, ddPervasive},
      {{"SQLANYWHERE", "ADAPTIVESERVERANYWHERE"}, ddSQLAnywhere}, {{"INTRBASE", "INTERBASE"}, ddIB},
      {{"FIREBIRD"}, ddFB}, {{"DB", "PARADOX"}, ddPDOX}, {{"DBF", "DBASE"}, ddDBASE},
      {{"FOXPRO"}, ddFoxPro},
      {{"JET", "MDB", "ACCDB", "ACCESS", "MSACCESS", "MICROSOFTACCESS", "MICROSOFTACCESSJET"}, ddACCESS},
      {{"TXT", "TEXT"}, ddTXT}, {{"HTM", "HTML"}, ddHTML}, {{"CSV"}, ddCSV}, {{"XLS", "EXCEL"}, ddExcel},
      {{"XML"}, ddXML}, {{"RTF"}, ddRTF}, {{"SQL", "INSERT", "BDE", "LOCALSQL", "BDELOCALSQL"}, ddSQL}};
  for (const Row& r : kRows)
    for (std::string_view word : r.words)
      if (w == word) return r.kind;
  return ddUnknown;
}

TDBDrv KindFromExtension(std::string_view ext) {
  // The extension is expected with its dot. Here ".csv" gives ddTXT, while KindFromName maps "CSV"
  // to ddCSV.
  const std::string e = AsciiLowerCase(ext);
  if (e == ".ib" || e == ".gdb") return ddIB;
  if (e == ".fdb") return ddFB;
  if (e == ".dbf") return ddDBASE;
  if (e == ".db") return ddPDOX;
  if (e == ".txt" || e == ".csv" || e == ".tab" || e == ".asc") return ddTXT;
  if (e == ".xml") return ddXML;
  if (e == ".htm" || e == ".html") return ddHTML;
  if (e == ".mdb" || e == ".accdb") return ddACCESS;
  if (e == ".dbc") return ddVFoxPro;
  if (e == ".xls" || e == ".xlsx" || e == ".xlsb" || e == ".xlsm") return ddExcel;
  if (e == ".sdf") return ddMSSQLCE;
  return ddNoMatter;
}

// The name is looked for in turn: the driver named by the connection string, then the text, then
// DbmsName, then ProviderName. The text goes through GetADODriverName only when it looks like a
// connection string (it has '=' or the string names "provider="). For example, with no connection,
// "sql server" is used as it is and gives ddMSSQL.
TDBDrv KindOfADOConnection(const TConnectionFacts* connection, std::string_view text) {
  std::string name;
  const std::string_view constr = connection ? std::string_view(connection->ConnectionString) : text;
  if (connection) name = GetADODriverName(connection->ConnectionString);
  const bool names_provider = AsciiLowerCase(constr).find("provider=") != std::string::npos;
  if (name.empty()) {
    const bool resolve = text.find('=') != std::string_view::npos || names_provider;
    name = resolve ? GetADODriverName(text) : std::string(text);
  }
  if (name.empty() && connection) name = connection->DbmsName;
  if (name.empty() && connection) name = connection->ProviderName;
  TDBDrv kind = KindFromDriverName(name);
  // When the chosen name recognises nothing, DbmsName gets a second try, even if the name came
  // from somewhere else.
  if ((kind == ddNoMatter || kind == ddUnknown) && connection && !connection->DbmsName.empty())
    kind = KindFromDriverName(connection->DbmsName);
  return kind;
}

TDBDrv KindOfBDEAlias(std::string_view text,
                      const std::function<std::optional<std::string>(std::string_view)>& alias_driver) {
  // "ALIAS|.dbf" splits into the name "ALIAS" and the extension ".dbf". Without a '|', the whole
  // text is the name and the extension is empty.
  const std::size_t bar = text.find('|');
  const std::string_view name = text.substr(0, bar);
  const std::string ext = bar == std::string_view::npos ? std::string() : AsciiLowerCase(text.substr(bar + 1));
  // With no callback, or with a callback that returns nullopt, the alias counts as having no
  // driver. The table extension then decides.
  const std::optional<std::string> driver = alias_driver ? alias_driver(name) : std::nullopt;
  const std::string drv = driver ? AsciiLowerCase(*driver) : std::string();
  // The driver of an alias decides whatever extension comes with the name; only a standard
  // alias or a folder is told by its table extension.
  if ((!driver || drv == "standard") && !ext.empty()) {
    if (ext == ".dbf") return ddDBASE;
    if (ext == ".db") return ddPDOX;
    if (ext == ".txt" || ext == ".csv") return ddASCII;
  }
  if (drv == "db2") return ddDB2;
  if (drv == "informix") return ddINFORMIX;
  if (drv == "intrbase") return ddIB;
  if (drv == "firebird") return ddFB;
  if (drv == "msaccess") return ddACCESS;
  if (drv == "mssql") return ddMSSQL;
  if (drv == "oracle") return ddORA;
  if (drv == "sybase") return ddSYBASE;
  // Any other driver, including none, goes through the ADO path as plain text. With no driver and
  // no extension, the empty text matches nothing and gives ddNoMatter.
  return KindOfADOConnection(nullptr, drv);
}

TDBInfoBaseType RecordSourceBaseType(const TDataSet& source) {
  const std::string_view layer = source.AccessLayerName();
  // Only the ADO, IB and BDE layers are recognised, compared with SameText. An empty layer name
  // always gives dbtUnknown.
  for (TDBInfoBaseType b : {TDBInfoBaseType::dbtADO, TDBInfoBaseType::dbtIB, TDBInfoBaseType::dbtBDE})
    if (!layer.empty() && SameText(layer, BaseTypeName(b))) return b;
  return TDBInfoBaseType::dbtUnknown;
}
