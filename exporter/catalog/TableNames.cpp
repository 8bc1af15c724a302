#include "TableNames.h"

#include "StrUtil.h"
#include "TableColDefs.h"

namespace {

using enum TDBDrv;

constexpr std::string_view kCrlf = "\r\n";

std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) {
    out += l;
    out += kCrlf;
  }
  return out;
}

std::string ReplaceAll(std::string s, std::string_view what, std::string_view with) {
  for (std::size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += with.size()) s.replace(p, what.size(), with);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

}  // namespace

std::string TableNamesSQL(TDBDrv kind, bool include_system, bool omit_own_schema, std::string_view sort_key,
                          bool information_schema) {
  const bool by_name = sort_key == "NAME";
  std::string sql;
  switch (kind) {
    case ddIB: case ddFB:
      sql = Lines({"SELECT", "  RDB$OWNER_NAME AS OWNER_NAME,", "  RDB$RELATION_NAME AS TABLE_NAME,",
                   "  RDB$SYSTEM_FLAG,", "  0 AS STATUS,", "  RDB$VIEW_BLR", "FROM RDB$RELATIONS",
                   "WHERE RDB$OWNER_NAME LIKE ('%') AND RDB$RELATION_NAME LIKE ('%')"});
      if (!include_system) sql += Lines({"  AND (RDB$SYSTEM_FLAG <> 1 OR RDB$SYSTEM_FLAG IS NULL)"});
      sql += Lines({by_name ? "ORDER BY RDB$RELATION_NAME" : "ORDER BY RDB$SYSTEM_FLAG, RDB$RELATION_NAME"});
      break;
    case ddPGSQL:
      sql = Lines({"SELECT", "  nsp.nspname AS OWNER_NAME,", "  relname as TABLE_NAME,", "  relkind as TABLE_TYPE,",
                   "  0 AS STATUS,", "  null AS CREATED", "FROM pg_class c",
                   "join pg_namespace nsp on nsp.oid = c.relnamespace", "WHERE relkind in ('r', 'v')",
                   "and nsp.nspname not like 'pg_toast%'"});
      if (!include_system) sql += Lines({"AND nsp.nspname not in ('information_schema', 'pg_catalog')"});
      sql += Lines({by_name ? "ORDER BY 1, 2" : "ORDER BY 3, 1, 2"});
      break;
    case ddORA: {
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
      sql += body + Lines({by_name ? "ORDER BY 1, 2" : "ORDER BY 3, 1, 2"});
      break;
    }
    case ddMSSQL:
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
      if (include_system) sql += Lines({"   OR TABLE_SCHEMA = 'information_schema'"});
      sql += Lines({by_name ? "ORDER BY TABLE_SCHEMA, TABLE_NAME" : "ORDER BY TABLE_TYPE, TABLE_SCHEMA, TABLE_NAME"});
      break;
    default:
      break;
  }
  return sql;
}

int GetTableNames(std::vector<std::string>& list, std::vector<TDBObjectAttrs>* attrs, ICatalogQuery& probe,
                  TDBDrv kind, TDBInfoBaseType base_type, const TTableNamesOptions& options) {
  list.clear();
  if (attrs) attrs->clear();
  const std::string user = options.UserName.empty() ? probe.UserName() : options.UserName;
  const bool catalog = (base_type == TDBInfoBaseType::dbtBDE || base_type == TDBInfoBaseType::dbtADO) &&
                       (kind == ddIB || kind == ddFB || kind == ddPGSQL || kind == ddORA || kind == ddMSSQL ||
                        kind == ddMYSQL);
  int found = 0;
  if (catalog) {
    try {
      bool information_schema = true;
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
        if (kind != ddORA) throw;
        probe.Open(ReplaceAll(sql, "FROM SYS.DBA_", "FROM SYS.ALL_"));
      }
      while (probe.Next()) {
        TDBObjectAttrs a;
        const std::string name(TrimRight(probe.Value("TABLE_NAME")));
        std::string owner(Trim(probe.Value("OWNER_NAME")));
        std::string entry = name;
        switch (kind) {
          case ddIB: case ddFB:
            if (Trim(probe.Value("RDB$SYSTEM_FLAG")) == "1") a.ObjectType |= TDBObjectAttrs::kSystem;
            if (!probe.Value("RDB$VIEW_BLR").empty()) a.ObjectType |= TDBObjectAttrs::kView;
            break;
          case ddPGSQL: {
            const std::string o = Lower(owner);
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
              if (AsciiUpperCase(Trim(probe.Value("STATUS"))) == "INVALID") a.ObjectStatus = 0;
            } else {
              if (type == "S") a.ObjectType |= TDBObjectAttrs::kSystem;
              if (type == "V" || type == "VIEW") a.ObjectType |= TDBObjectAttrs::kView;
            }
            if (!owner.empty() && !(options.OmitOwnSchema && SameText(owner, user))) entry = owner + "." + name;
            break;
          }
          case ddMYSQL: {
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
      list.clear();
      if (attrs) attrs->clear();
      found = 0;
    }
  }
  if (found > 0) return found;
  list = probe.ListTables(options.IncludeSystem);
  if (attrs) attrs->assign(list.size(), TDBObjectAttrs{0, 0, 0, ""});
  return 0;
}

bool ADOTableExists(ICatalogQuery& probe, TDBDrv kind, std::string_view table_name) {
  if (kind == ddIB || kind == ddFB || kind == ddPGSQL || kind == ddORA || kind == ddMSSQL) {
    TmoxColDefs defs;
    try {
      GetTableColDefs(table_name, kind, probe, defs);
    } catch (const std::exception&) {
      return false;
    }
    return defs.Count() > 0;
  }
  TTableNamesOptions o;
  o.IncludeSystem = true;
  o.SortKey = "NAME";
  std::vector<std::string> names;
  GetTableNames(names, nullptr, probe, kind, TDBInfoBaseType::dbtADO, o);
  const std::string user = probe.UserName();
  for (const std::string& n : names) {
    if (SameText(n, table_name)) return true;
    if (KindUsesSchemaNames(kind) && table_name.find('.') == std::string_view::npos &&
        n.find('.') != std::string::npos && SameText(n, user + "." + std::string(table_name)))
      return true;
  }
  return false;
}
