/*
 * Builds catalog SQL per database kind that lists tables and views, runs it through an
 * ICatalogQuery, and turns each row into a display name with attributes. When the catalog path
 * does not apply or gives no row, file kinds get a folder scan and the rest get the connection's
 * own table list. ADOTableExists builds on these: it uses column definitions for kinds with a
 * column reader and otherwise searches the names GetTableNames returns. BDETableExists matches a
 * name against ListFolderTables, and ConStrFolder finds the folder a connection string works in.
 * Rows are read with Next and Value after the most recent Open, so the INFORMATION_SCHEMA probe
 * must come before the main query.
 */
#include "TableNames.h"

#include <algorithm>
#include <filesystem>

#include "ConStr.h"
#include "DriverDiscovery.h"
#include "StrUtil.h"
#include "TableColDefs.h"

namespace {

using enum TDBDrv;

// Every line added by Lines ends with this, so fragments joined with + stay on separate lines.
constexpr std::string_view kCrlf = "\r\n";

// Each piece becomes one line ending in CRLF; an empty list gives an empty string.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) {
    out += l;
    out += kCrlf;
  }
  return out;
}

std::string ReplaceAll(std::string s, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so text that contains `what` is not scanned again;
  // e.g. "FROM SYS.DBA_A ... FROM SYS.DBA_B" gets both occurrences turned into "FROM SYS.ALL_".
  for (std::size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += with.size()) s.replace(p, what.size(), with);
  return s;
}

// Drops trailing bytes at or below a space, so blanks, tabs and control characters all go; the
// unsigned cast keeps bytes above 127 from counting as blanks.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string TableNamesSQL(TDBDrv kind, bool include_system, bool omit_own_schema, std::string_view sort_key,
                          bool information_schema) {
  // Only the exact text "NAME" sorts by owner and name; any other key, the empty one included,
  // puts the type or system flag first.
  const bool by_name = sort_key == "NAME";
  std::string sql;
  switch (kind) {
    case ddIB: case ddFB:
      sql = Lines({"SELECT", "  RDB$OWNER_NAME AS OWNER_NAME,", "  RDB$RELATION_NAME AS TABLE_NAME,",
                   "  RDB$SYSTEM_FLAG,", "  0 AS STATUS,", "  RDB$VIEW_BLR", "FROM RDB$RELATIONS",
                   "WHERE RDB$OWNER_NAME LIKE ('%') AND RDB$RELATION_NAME LIKE ('%')"});
      // The IS NULL test is needed because `<> 1` alone would drop rows whose flag is NULL.
      if (!include_system) sql += Lines({"  AND (RDB$SYSTEM_FLAG <> 1 OR RDB$SYSTEM_FLAG IS NULL)"});
      sql += Lines({by_name ? "ORDER BY RDB$RELATION_NAME" : "ORDER BY RDB$SYSTEM_FLAG, RDB$RELATION_NAME"});
      break;
    case ddPGSQL:
      sql = Lines({"SELECT", "  nsp.nspname AS OWNER_NAME,", "  relname as TABLE_NAME,", "  relkind as TABLE_TYPE,",
                   "  0 AS STATUS,", "  null AS CREATED", "FROM pg_class c",
                   "join pg_namespace nsp on nsp.oid = c.relnamespace", "WHERE relkind in ('r', 'v')",
                   "and nsp.nspname not like 'pg_toast%'"});
      if (!include_system) sql += Lines({"AND nsp.nspname not in ('information_schema', 'pg_catalog')"});
      // Column 3 is relkind, so with a type sort the 'r' tables come before the 'v' views.
      sql += Lines({by_name ? "ORDER BY 1, 2" : "ORDER BY 3, 1, 2"});
      break;
    case ddORA: {
      // This is appended after both halves of the UNION, so the SYS filter covers tables and views
      // alike.
      const std::string not_sys = include_system ? "" : Lines({" AND OWNER != 'SYS'"});
      std::string body =
          Lines({"(SELECT", "  OWNER AS OWNER_NAME,", "  TABLE_NAME,",
                 "  DECODE(nvl(buffer_pool, 'x') || UPPER(partitioned) || nvl(iot_type, 'x'), 'xNOx', "
                 "'EXTERNAL TABLE', 'TABLE') AS TABLE_TYPE,",
                 "  STATUS,", "  NULL AS CREATED", "FROM SYS.DBA_ALL_TABLES",
                 "WHERE OWNER LIKE ('%') AND TABLE_NAME LIKE ('%')<USER_CONDITION>"}) +
          not_sys +
          Lines({"UNION", "SELECT", "  OWNER,", "  OBJECT_NAME,", "  'VIEW',", "  STATUS,", "  CREATED",
                 "FROM SYS.DBA_OBJECTS", "WHERE OBJECT_TYPE IN ('VIEW')",
                 "  AND OWNER LIKE ('%') AND OBJECT_NAME LIKE ('%')<USER_CONDITION>"}) +
          not_sys + Lines({")"});
      // The user's own objects come first from the USER_ views with a blank owner, and the DBA_
      // part then gets "AND OWNER != USER" so nothing is listed twice. The blank owner trims to
      // empty in GetTableNames, so such names stay bare and get the user as owner.
      if (omit_own_schema) {
        sql = Lines({"(SELECT", "  ' ' AS OWNER_NAME,", "  TABLE_NAME,",
                     "  DECODE(nvl(buffer_pool, 'x') || UPPER(partitioned) || nvl(iot_type, 'x'), 'xNOx', "
                     "'EXTERNAL TABLE', 'TABLE') AS TABLE_TYPE,",
                     "  STATUS,", "  NULL AS CREATED", "FROM SYS.USER_ALL_TABLES ", "WHERE TABLE_NAME LIKE ('%')",
                     "UNION", "SELECT", "  ' ',", "  OBJECT_NAME,", "  'VIEW',", "  STATUS,", "  CREATED",
                     "FROM SYS.USER_OBJECTS ", "WHERE OBJECT_TYPE IN ('VIEW')", "  AND OBJECT_NAME LIKE ('%')", ")",
                     "UNION"});
        body = ReplaceAll(body, "<USER_CONDITION>", "AND OWNER != USER");
      } else {
        body = ReplaceAll(body, "<USER_CONDITION>", "");
      }
      // In the omitting case, sql ends with "UNION", so body becomes its second operand ahead of
      // the ORDER BY.
      sql += body + Lines({by_name ? "ORDER BY 1, 2" : "ORDER BY 3, 1, 2"});
      break;
    }
    case ddMSSQL:
      // sysobjects is used when system objects are wanted or INFORMATION_SCHEMA cannot be opened.
      // Its type letters are listed in both cases.
      if (include_system || !information_schema) {
        sql = Lines({"SELECT", "  CAST(u.name AS varchar(128)) AS OWNER_NAME,",
                     "  CAST(o.name AS varchar(128)) AS TABLE_NAME,", "  0 as STATUS,", "  o.type AS TABLE_TYPE",
                     "FROM sysobjects o LEFT JOIN sysusers u ON o.uid = u.uid"}) +
              (include_system ? "WHERE o.type IN ('U', 'S', 'V', 'u', 's', 'v')" : "WHERE o.type IN ('U', 'V', 'u', 'v')") +
              std::string(kCrlf) + "ORDER BY " + (by_name ? "u.name, o.name" : "o.type, u.name, o.name") +
              std::string(kCrlf);
      } else {
        sql = Lines({"SELECT", "  CAST(t.TABLE_SCHEMA AS varchar(128)) AS OWNER_NAME,",
                     "  CAST(t.TABLE_NAME AS varchar(128)) AS TABLE_NAME,", "  0 as STATUS,", "  t.TABLE_TYPE",
                     "FROM INFORMATION_SCHEMA.TABLES t", "WHERE TABLE_TYPE IN ('BASE TABLE', 'VIEW')"}) +
              "ORDER BY " + (by_name ? "TABLE_SCHEMA, TABLE_NAME" : "TABLE_TYPE, TABLE_SCHEMA, TABLE_NAME") +
              std::string(kCrlf);
      }
      break;
    case ddMYSQL:
      sql = Lines({"SELECT", "  TABLE_SCHEMA AS OWNER_NAME,", "  TABLE_NAME,", "  TABLE_TYPE,", "  0 AS STATUS,",
                   "  CREATE_TIME AS CREATED", "FROM information_schema.TABLES",
                   "WHERE TABLE_SCHEMA = (SELECT DATABASE())"});
      // The WHERE clause has one condition, so this OR only widens the current database to
      // information_schema rows.
      if (include_system) sql += Lines({"   OR TABLE_SCHEMA = 'information_schema'"});
      sql += Lines({by_name ? "ORDER BY TABLE_SCHEMA, TABLE_NAME" : "ORDER BY TABLE_TYPE, TABLE_SCHEMA, TABLE_NAME"});
      break;
    // Other kinds give empty SQL; GetTableNames never sends it because `catalog` is false for
    // them.
    default:
      break;
  }
  return sql;
}

int GetTableNames(std::vector<std::string>& list, std::vector<TDBObjectAttrs>* attrs, ICatalogQuery& probe,
                  TDBDrv kind, TDBInfoBaseType base_type, const TTableNamesOptions& options) {
  list.clear();
  if (attrs) attrs->clear();
  // This user fills blank owners and drives the own-schema test below.
  const std::string user = options.UserName.empty() ? probe.UserName() : options.UserName;
  // The catalog path is taken only for BDE or ADO connections of these six server kinds.
  const bool catalog = (base_type == TDBInfoBaseType::dbtBDE || base_type == TDBInfoBaseType::dbtADO) &&
                       (kind == ddIB || kind == ddFB || kind == ddPGSQL || kind == ddORA || kind == ddMSSQL ||
                        kind == ddMYSQL);
  int found = 0;
  if (catalog) {
    try {
      bool information_schema = true;
      // TableNamesSQL reads the flag only for MSSQL; for MySQL, a failure of this open is simply
      // swallowed.
      if (kind == ddMSSQL || kind == ddMYSQL) {
        try {
          probe.Open("SELECT 1 FROM INFORMATION_SCHEMA.TABLES");
        } catch (const ECatalogQueryError&) {
          information_schema = false;
        }
      }
      std::string sql = TableNamesSQL(kind, options.IncludeSystem, options.OmitOwnSchema, options.SortKey,
                                      information_schema);
      try {
        probe.Open(sql);
      } catch (const ECatalogQueryError&) {
        // Oracle alone retries, using the ALL_ views (objects the current user can access) in
        // place of the DBA_ ones. Other kinds rethrow to the outer catch, which falls back to the
        // listing.
        if (kind != ddORA) throw;
        probe.Open(ReplaceAll(sql, "FROM SYS.DBA_", "FROM SYS.ALL_"));
      }
      while (probe.Next()) {
        TDBObjectAttrs a;
        // Names are trimmed only on the right and owners on both sides, so Oracle's ' ' owner
        // becomes empty.
        const std::string name(TrimRight(probe.Value("TABLE_NAME")));
        std::string owner(Trim(probe.Value("OWNER_NAME")));
        std::string entry = name;
        switch (kind) {
          case ddIB: case ddFB:
            if (Trim(probe.Value("RDB$SYSTEM_FLAG")) == "1") a.ObjectType |= TDBObjectAttrs::kSystem;
            // A non-empty view BLR marks a view; tables have none.
            if (!probe.Value("RDB$VIEW_BLR").empty()) a.ObjectType |= TDBObjectAttrs::kView;
            break;
          case ddPGSQL: {
            const std::string o = AsciiLowerCase(owner);
            if (o == "pg_catalog" || o == "information_schema") a.ObjectType |= TDBObjectAttrs::kSystem;
            if (Trim(probe.Value("TABLE_TYPE")) == "v") a.ObjectType |= TDBObjectAttrs::kView;
            if (!owner.empty()) entry = owner + "." + name;
            break;
          }
          case ddORA: case ddMSSQL: {
            const std::string type = AsciiUpperCase(Trim(probe.Value("TABLE_TYPE")));
            if (kind == ddORA) {
              if (owner == "SYS") a.ObjectType |= TDBObjectAttrs::kSystem;
              if (type == "VIEW") a.ObjectType |= TDBObjectAttrs::kView;
              if (type == "EXTERNAL TABLE") a.ObjectType |= TDBObjectAttrs::kExternal;
              // Only INVALID sets a status; other rows keep the default of TDBObjectAttrs.
              if (AsciiUpperCase(Trim(probe.Value("STATUS"))) == "INVALID") a.ObjectStatus = 0;
            } else {
              if (type == "S") a.ObjectType |= TDBObjectAttrs::kSystem;
              // sysobjects gives "V" while INFORMATION_SCHEMA gives "VIEW", so both are accepted.
              if (type == "V" || type == "VIEW") a.ObjectType |= TDBObjectAttrs::kView;
            }
            // The owner is dropped only when OmitOwnSchema is set and the owner equals the user
            // ignoring case; e.g. user "SCOTT" and row "scott"/"EMP" give "EMP", otherwise
            // "scott.EMP".
            if (!owner.empty() && !(options.OmitOwnSchema && SameText(owner, user))) entry = owner + "." + name;
            break;
          }
          case ddMYSQL: {
            // This is a substring test, so "SYSTEM VIEW" sets both the system and the view flag.
            const std::string type = AsciiUpperCase(probe.Value("TABLE_TYPE"));
            if (type.find("SYSTEM") != std::string::npos) a.ObjectType |= TDBObjectAttrs::kSystem;
            if (type.find("VIEW") != std::string::npos) a.ObjectType |= TDBObjectAttrs::kView;
            if (!owner.empty()) entry = owner + "." + name;
            break;
          }
          default: break;
        }
        a.ObjectOwner = owner.empty() ? user : owner;
        list.push_back(entry);
        if (attrs) attrs->push_back(a);
        ++found;
      }
    } catch (const std::exception&) {
      // Any error, including a rethrown Open failure, discards rows read so far, so the fallback
      // starts empty.
      list.clear();
      if (attrs) attrs->clear();
      found = 0;
    }
  }
  // A catalog query that returns no row also falls through to the listing.
  if (found > 0) return found;
  std::string folder = options.Folder;
  if (folder.empty() && base_type == TDBInfoBaseType::dbtADO) folder = ConStrFolder(options.ConnectionString);
  const bool file_kind = kind == ddDBASE || kind == ddFoxPro || kind == ddPDOX || kind == ddTXT || kind == ddXML;
  // Only ADO file kinds with a known folder are scanned; everything else uses probe.ListTables,
  // whose errors propagate.
  if (base_type == TDBInfoBaseType::dbtADO && file_kind && !folder.empty()) list = ListFolderTables(folder, kind);
  else list = probe.ListTables(options.IncludeSystem);
  // Attrs get one zeroed entry per name, and the 0 return tells callers the listing was used.
  if (attrs) attrs->assign(list.size(), TDBObjectAttrs{0, 0, 0, ""});
  return 0;
}

bool ADOTableExists(ICatalogQuery& probe, TDBDrv kind, std::string_view table_name, std::string_view connection_string) {
  // Existence here means at least one column is found; any error reading them counts as absent.
  if (kind == ddIB || kind == ddFB || kind == ddPGSQL || kind == ddORA || kind == ddMSSQL) {
    TmoxColDefs defs;
    try {
      GetTableColDefs(table_name, kind, probe, defs);
    } catch (const std::exception&) {
      return false;
    }
    return defs.Count() > 0;
  }
  std::string user, catalog;
  // If reading these fails, they stay empty and matching goes on with them.
  try {
    user = probe.UserName();
    catalog = probe.CurrentCatalog();
  } catch (const std::exception&) {
  }
  TTableNamesOptions o;
  o.IncludeSystem = true;
  o.SortKey = "NAME";
  o.ConnectionString = std::string(connection_string);
  if (kind == ddDBASE || kind == ddPDOX || kind == ddTXT || kind == ddXML || kind == ddCSV) o.Folder = catalog;
  std::vector<std::string> names;
  GetTableNames(names, nullptr, probe, kind, TDBInfoBaseType::dbtADO, o);
  // Only a name without a dot, on a kind that uses schema names, may match with an owner prefix.
  const bool bare = KindUsesSchemaNames(kind) && table_name.find('.') == std::string_view::npos;
  for (const std::string& n : names) {
    if (SameText(n, table_name)) return true;
    // E.g. "EMP" with user "scott" and an empty catalog matches the entry "SCOTT.EMP"; an empty
    // catalog skips the catalog test.
    if (bare && n.find('.') != std::string::npos &&
        ((!catalog.empty() && SameText(n, catalog + "." + std::string(table_name))) ||
         SameText(n, user + "." + std::string(table_name))))
      return true;
  }
  return false;
}

namespace {

std::string ExtensionOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // The extension keeps its dot and is lowercased from the last dot: "Sales.DBF" gives ".dbf" and
  // "a.tar.GZ" gives ".gz". A name without a dot gives empty, which matches no mask.
  return dot == std::string::npos ? std::string() : AsciiLowerCase(name.substr(dot));
}

}  // namespace

std::vector<std::string> ListFolderTables(const std::string& folder, TDBDrv kind) {
  std::vector<std::string> masks;
  switch (kind) {
    case ddDBASE: case ddFoxPro: masks = {".dbf"}; break;
    case ddPDOX: masks = {".db"}; break;
    case ddTXT: masks = {".txt", ".csv", ".asc", ".tab"}; break;
    case ddXML: masks = {".xml"}; break;
    default: break;
  }
  std::vector<std::string> names;
  std::string schema_ini;
  std::error_code ec;
  // With the error_code form, a folder that cannot be opened yields an empty list instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code type_ec;
    // Entries whose type cannot be read are skipped like directories.
    if (!entry.is_regular_file(type_ec)) continue;
    const std::string name = entry.path().filename().string();
    // Schema.ini is held aside so it can be placed first after the sort.
    if (kind == ddTXT && SameText(name, "Schema.ini")) {
      schema_ini = name;
      continue;
    }
    // An empty mask list, as for ddNoMatter, keeps every regular file.
    if (masks.empty() || std::find(masks.begin(), masks.end(), ExtensionOf(name)) != masks.end()) names.push_back(name);
  }
  // The sort is by byte value, so "C.dbf" comes before "b.dbf".
  std::sort(names.begin(), names.end());
  if (!schema_ini.empty()) names.insert(names.begin(), schema_ini);
  return names;
}

std::string ConStrFolder(std::string_view con_str) {
  // Keys are tried in this order and the first non-empty one wins. A value naming an existing file
  // gives its folder, e.g. "DBQ=data/sales.mdb" gives "data".
  for (const char* key : {"DefaultDir=", "DATABASE=", "Data Source=", "DBQ="}) {
    const std::string v = GetConStrValue(con_str, key);
    if (v.empty()) continue;
    std::error_code ec;
    if (std::filesystem::is_regular_file(v, ec)) return std::filesystem::path(v).parent_path().string();
    return v;
  }
  // The DSN is used only when none of the keys above has a value, and its folder gets the same
  // file-to-folder step.
  const std::string dsn = GetConStrValue(con_str, "DSN=");
  if (dsn.empty()) return {};
  std::string folder = GetODBCDataSourceFolder(dsn);
  std::error_code ec;
  if (std::filesystem::is_regular_file(folder, ec)) folder = std::filesystem::path(folder).parent_path().string();
  return folder;
}

bool BDETableExists(const std::string& folder, TDBDrv kind, std::string_view table_name, std::string_view extension,
                    std::string_view user_name) {
  // With ".mdb", the extension is dropped, so entries are matched by name before any extension.
  std::string ext = SameText(extension, ".mdb") ? std::string() : std::string(extension);
  std::string name(table_name);
  std::string ownerless = name;
  if (KindUsesSchemaNames(kind)) {
    const std::size_t dot = name.find('.');
    // The owner prefix is stripped only when it equals user_name ignoring case, e.g. "scott.EMP"
    // with user "SCOTT" gives "EMP"; a leading dot strips nothing.
    if (dot != std::string::npos && dot > 0 && SameText(std::string_view(name).substr(0, dot), user_name))
      ownerless = name.substr(dot + 1);
  } else {
    // A path that names a file of this very folder counts as its file name.
    const std::filesystem::path p(name + ext);
    std::error_code ec;
    if (p.has_parent_path() && std::filesystem::is_regular_file(p, ec) &&
        std::filesystem::equivalent(p.parent_path(), folder, ec)) {
      // E.g. "dir/cust" with ".dbf", where dir is this folder, gives name "cust". "dir/cust.dbf"
      // with no extension gives "cust" and takes ".dbf" as the extension.
      name = p.stem().string();
      ownerless = name;
      if (ext.empty()) ext = p.extension().string();
    }
  }
  for (const std::string& entry : ListFolderTables(folder, ddNoMatter)) {
    if (SameText(entry, name + ext) || SameText(entry, ownerless + ext)) return true;
    // Without an extension, the part of a file name before its last dot is compared as well.
    if (ext.empty()) {
      const std::size_t dot = entry.rfind('.');
      if (dot != std::string::npos && (SameText(entry.substr(0, dot), name) || SameText(entry.substr(0, dot), ownerless)))
        return true;
    }
  }
  return false;
}
