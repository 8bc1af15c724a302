/*
 * Maps a connection string onto a TProviderRoute that says which backend serves it: ODBC, the
 * local file provider, Firebird, one of Qt's native drivers, or Unsupported with a reason.
 * ResolveProvider resolves any data link first. It then tries the text before the first ';' as a
 * URL (UrlRoute) and as a libpq keyword string (LibpqRoute), letting login keys after that ';'
 * override the user and password. Otherwise the Provider key picks the path: none or MSDASQL
 * unwraps Extended Properties and goes to OdbcRoute, Jet/ACE goes to MDB Tools or the local
 * provider, and Qt driver names go to QtProviderRoute.
 */
#include "ProviderResolver.h"

#include "ConStr.h"
#include "DBKinds.h"
#include "DriverDiscovery.h"
#include "StrUtil.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

// The local provider's name for a file kind; empty when it serves none.
std::string LocalFormat(TDBDrv kind) {
  // Several kinds share one format: FoxPro and Visual FoxPro both give "FoxPro", and the three
  // text kinds give "Text"; callers read the empty default as "not a local file kind".
  switch (kind) {
    case TDBDrv::ddDBASE: return "dBase";
    case TDBDrv::ddFoxPro:
    case TDBDrv::ddVFoxPro: return "FoxPro";
    case TDBDrv::ddPDOX: return "Paradox";
    case TDBDrv::ddTXT:
    case TDBDrv::ddASCII:
    case TDBDrv::ddCSV: return "Text";
    case TDBDrv::ddExcel: return "Excel";
    case TDBDrv::ddHTML: return "HTML";
    default: return {};
  }
}

// Each helper here fills only the fields its backend reads and leaves the rest at their defaults
// (Port -1, strings empty).
TProviderRoute Unsupported(std::string why) {
  TProviderRoute r;
  r.Backend = TBackendKind::Unsupported;
  r.Reason = std::move(why);
  return r;
}

TProviderRoute Local(std::string format, std::string path, std::string properties = {}) {
  TProviderRoute r;
  r.Backend = TBackendKind::LocalFiles;
  r.Format = std::move(format);
  r.Path = std::move(path);
  r.Properties = std::move(properties);
  return r;
}

TProviderRoute Odbc(std::string con_str) {
  TProviderRoute r;
  r.Backend = TBackendKind::ODBC;
  r.ConnectString = std::move(con_str);
  return r;
}

// Access files go to the MDB Tools ODBC driver when it is installed.
TProviderRoute AccessFile(const std::string& file) {
  // An empty name means FindODBCDriver found no matching driver, so the route carries an
  // Unsupported reason instead of an ODBC string.
  const std::string driver = FindODBCDriver("MDBTools");
  if (driver.empty()) return Unsupported("Access databases need the MDB Tools ODBC driver (odbc-mdbtools)");
  return Odbc("Driver=" + QuoteConStrValue(driver, TConStrStyle::Odbc, true) +
              ";DBQ=" + QuoteConStrValue(file, TConStrStyle::Odbc) + ";");
}

bool DriverInstalled(std::string_view driver) {
  // Linear scan over the list from GetODBCDrivers, compared with SameText; true on the first
  // match.
  for (const auto& d : GetODBCDrivers())
    if (SameText(d, driver)) return true;
  return false;
}

// Normalizes an ODBC string and then routes it. The string goes to the driver manager unchanged if
// it names a registered DSN, a DSN with no driver key, or an installed driver. Otherwise the
// driver name is mapped to a kind and sent to MDB Tools for Access, to the Firebird client, or to
// the local provider, and failing all of these it becomes Unsupported.
TProviderRoute OdbcRoute(std::string body) {
  // A bare data source name in front, as the driver manager reads it: "sales;UID=bob".
  if (const std::string first(Trim(body.substr(0, body.find(';'))));
      !first.empty() && first.find('=') == std::string::npos && first.front() != '{' && IsODBCDataSource(first))
    body = "DSN=" + QuoteConStrValue(first, TConStrStyle::Odbc) + body.substr(std::min(body.size(), body.find(';')));
  // The driver manager's own login keys, whatever names the string gave them.
  for (const auto& [long_key, odbc_key] : {std::pair{"User ID", "UID"}, std::pair{"Password", "PWD"}}) {
    // Example: "User ID=bob;Password=x" with no UID or PWD loses the long keys and gets
    // "UID=bob;PWD=x;" appended. A string that already holds UID keeps its User ID key as well.
    const std::string value = GetConStrValue(body, std::string(long_key) + "=");
    if (value.empty() || !GetConStrValue(body, std::string(odbc_key) + "=").empty()) continue;
    RemoveConStrKey(long_key, body);
    // A ';' goes in first unless the string is empty or already ends with one, so the appended key
    // never runs into the previous value.
    if (!body.empty() && body.back() != ';') body += ';';
    body += std::string(odbc_key) + "=" + QuoteConStrValue(value, TConStrStyle::Odbc) + ";";
  }
  const std::string driver = GetConStrValue(body, "Driver=");
  const std::string dsn = GetConStrValue(body, "DSN=");
  // Example: "DSN=sales;Driver=X", where sales is not registered and X is not installed, does not
  // pass here and falls through to the kind checks below.
  if ((!dsn.empty() && (driver.empty() || IsODBCDataSource(dsn))) || (!driver.empty() && DriverInstalled(driver)))
    return Odbc(body);
  const TDBDrv kind = KindFromDriverName(driver);
  if (kind == TDBDrv::ddACCESS) return AccessFile(GetConStrValue(body, "DBQ="));
  // A Database key with no driver key is taken as a Firebird database name, and so is an InterBase
  // or Firebird driver name that is not installed.
  if (kind == TDBDrv::ddIB || kind == TDBDrv::ddFB || (driver.empty() && !GetConStrValue(body, "Database=").empty())) {
    TProviderRoute r;
    r.Backend = TBackendKind::Firebird;
    r.Path = GetConStrValue(body, "Database=");
    return r;
  }
  // The desktop's file drivers, named by the builder when no driver here matched.
  if (std::string format = LocalFormat(kind); !format.empty()) {
    // The path key depends on the format: Excel reads DBQ and the others DefaultDir. FoxPro falls
    // back to SourceDB, any format still empty falls back to DBQ, and the path may end up empty.
    std::string path = GetConStrValue(body, format == "Excel" ? "DBQ=" : "DefaultDir=");
    if (format == "FoxPro" && path.empty()) path = GetConStrValue(body, "SourceDB=");
    if (path.empty()) path = GetConStrValue(body, "DBQ=");
    return Local(format, path);
  }
  // Reached only when nothing above matched; the message tells a missing driver key apart from a
  // named driver that is neither installed nor mapped to a handled kind.
  if (driver.empty()) return Unsupported("The connection string names no ODBC driver or data source");
  return Unsupported("The ODBC driver \"" + driver + "\" is not installed");
}


// "%41" and the like in URL parts.
std::string PercentDecode(std::string_view s) {
  // A '%' followed by two hex digits becomes that byte; anything else, including a '%' too near
  // the end, is copied as is. Example: "a%41b" gives "aAb". '+' is left alone.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

int PortOf(std::string_view text) {
  // Only one to five ASCII digits are accepted, so stoi cannot throw. Anything else (empty, a
  // sign, letters, six digits) gives -1, the route's default Port.
  int port = -1;
  if (!text.empty() && text.size() < 6 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    port = std::stoi(std::string(text));
  return port;
}

TProviderRoute Native(std::string driver) {
  TProviderRoute r;
  r.Backend = TBackendKind::Native;
  r.QtDriver = std::move(driver);
  return r;
}

void AddOption(TProviderRoute& r, const std::string& option) {
  // Options are joined as "k=v;k=v", with no separator before the first one.
  if (!r.Options.empty()) r.Options += ';';
  r.Options += option;
}

// "postgresql://", "mysql://", "mariadb://" and "sqlite:" URLs.
std::optional<TProviderRoute> UrlRoute(std::string_view s) {
  // Returns nullopt for anything that is not one of the handled schemes, so the caller can try the
  // libpq form next.
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string scheme = AsciiLowerCase(s.substr(0, colon));
  if (scheme == "sqlite" || scheme == "sqlite3") {
    std::string_view rest = s.substr(colon + 1);
    if (rest.starts_with("//")) rest.remove_prefix(2);
    TProviderRoute r = Native("QSQLITE");
    r.Path = PercentDecode(rest);
    return r;
  }
  std::string driver;
  if (scheme == "postgresql" || scheme == "postgres") driver = "QPSQL";
  else if (scheme == "mysql" || scheme == "mariadb") driver = "QMYSQL";
  else return std::nullopt;
  // Server schemes need "://"; "postgres:x" is rejected here rather than routed.
  if (s.substr(colon, 3) != "://") return std::nullopt;
  TProviderRoute r = Native(driver);
  std::string_view rest = s.substr(colon + 3);
  std::string_view query;
  // The query is cut off first, so a '/' or '@' inside it cannot disturb the split of authority
  // and path.
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  // The path is everything after the first '/', percent-decoded; with no '/' Path stays empty.
  if (authority.size() < rest.size()) r.Path = PercentDecode(rest.substr(authority.size() + 1));
  // The last '@' ends the user info, and the first ':' in it splits user from password. Example:
  // "bob:p@ss@h" gives user bob, password p@ss and host h.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t c = userinfo.find(':');
    r.UserName = PercentDecode(userinfo.substr(0, c));
    if (c != std::string_view::npos) r.Password = PercentDecode(userinfo.substr(c + 1));
    authority = authority.substr(at + 1);
  }
  // A port is split off at the last ':' only when the authority holds no ']'. Example: "h:5432"
  // gives host h and port 5432; a non-numeric port gives -1.
  if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    r.Port = PortOf(authority.substr(c + 1));
    authority = authority.substr(0, c);
  }
  r.Host = PercentDecode(authority);
  // Query items override the URL parts, and items without '=' or with unknown keys are skipped.
  // sslmode and connect_timeout are kept only for PostgreSQL. Example: "?host=/run/pg&port=5433"
  // sets Host to that directory and Port to 5433.
  while (!query.empty()) {
    const std::string_view item = query.substr(0, query.find('&'));
    // The min keeps the last item, which has no '&' after it, from removing past the end.
    query.remove_prefix(std::min(query.size(), item.size() + 1));
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = AsciiLowerCase(item.substr(0, eq));
    const std::string value = PercentDecode(item.substr(eq + 1));
    if (key == "host") r.Host = value;
    else if (key == "port") r.Port = PortOf(value);
    else if (key == "user") r.UserName = value;
    else if (key == "password") r.Password = value;
    else if (key == "dbname") r.Path = value;
    else if (key == "socket" || key == "unix_socket") AddOption(r, "UNIX_SOCKET=" + value);
    else if (driver == "QPSQL" && key == "sslmode") AddOption(r, "sslmode=" + value);
    else if (driver == "QPSQL" && key == "connect_timeout") AddOption(r, "connect_timeout=" + value);
  }
  return r;
}

// libpq's keyword string: blank-separated "key=value" words, values optionally in '...'.
std::optional<TProviderRoute> LibpqRoute(std::string_view s) {
  // A ';' marks a key;value string, so it is not read as libpq words.
  if (s.find(';') != std::string_view::npos) return std::nullopt;
  TProviderRoute r = Native("QPSQL");
  bool any = false;
  std::size_t i = 0;
  // Each pass reads one key=value word. A word without '=', a key with inner blanks, or an unknown
  // key rejects the whole string, so it falls through to the Provider checks.
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size()) break;
    const std::size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string key = AsciiLowerCase(Trim(s.substr(i, eq - i)));
    if (key.empty() || key.find_first_of(" \t") != std::string::npos) return std::nullopt;
    i = eq + 1;
    while (i < s.size() && s[i] == ' ') ++i;
    std::string value;
    // A quoted value runs to the next unescaped quote, and a backslash takes the next character
    // literally. Example: password='it\'s x' gives "it's x".
    if (i < s.size() && s[i] == '\'') {
      for (++i; i < s.size() && s[i] != '\''; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i];
      }
      // Skips the closing quote; an unterminated quote simply ends at the end of the string.
      ++i;
    } else {
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i++];
      }
    }
    if (key == "host" || key == "hostaddr") r.Host = value, any = true;
    else if (key == "port") r.Port = PortOf(value);
    else if (key == "dbname") r.Path = value, any = true;
    else if (key == "user") r.UserName = value;
    else if (key == "password") r.Password = value;
    else if (key == "sslmode" || key == "connect_timeout" || key == "options" || key == "application_name")
      AddOption(r, key + "=" + value);
    else return std::nullopt;
  }
  // Only host, hostaddr or dbname mark the string as libpq's, so "user=bob password=x" alone
  // returns nullopt.
  if (!any) return std::nullopt;
  return r;
}

// "Provider=QPSQL;Server=...;Database=...": Qt's driver names as providers.
std::optional<TProviderRoute> QtProviderRoute(std::string_view s, const std::string& provider) {
  // The provider arrives already lower-cased; an unknown name returns nullopt so the FoxPro and
  // Unsupported checks still run.
  std::string driver;
  if (provider == "qpsql" || provider == "postgresql") driver = "QPSQL";
  else if (provider == "qmysql" || provider == "mysql" || provider == "mariadb") driver = "QMYSQL";
  else if (provider == "qsqlite" || provider == "sqlite") driver = "QSQLITE";
  else return std::nullopt;
  TProviderRoute r = Native(driver);
  // Database wins over Data Source and Server wins over Host. Each missing key leaves its field
  // empty and Port at -1.
  r.Path = GetConStrValue(s, "Database=");
  if (r.Path.empty()) r.Path = GetConStrValue(s, "Data Source=");
  r.Host = GetConStrValue(s, "Server=");
  if (r.Host.empty()) r.Host = GetConStrValue(s, "Host=");
  r.Port = PortOf(GetConStrValue(s, "Port="));
  r.UserName = GetConStrUserID(s);
  r.Password = GetConStrPassword(s);
  if (const std::string socket = GetConStrValue(s, "Socket="); !socket.empty()) AddOption(r, "UNIX_SOCKET=" + socket);
  return r;
}

}  // namespace

TProviderRoute ResolveProvider(std::string_view con_str) {
  std::string error;
  // A data link that fails to resolve gives Unsupported with its error, and a blank result gives
  // the default route with Backend None.
  std::string s = ResolveDataLink(con_str, &error);
  if (!error.empty()) return Unsupported(error);
  if (Trim(s).empty()) return {};
  {
    // A URL or libpq string, perhaps with login pieces put in after a ";" ("...;UID=u;PWD=p;").
    const std::string_view whole = Trim(s);
    const std::size_t semi = whole.find(';');
    const std::string_view head = whole.substr(0, semi);
    const std::string tail = semi == std::string_view::npos ? std::string() : std::string(whole.substr(semi + 1));
    std::optional<TProviderRoute> r = UrlRoute(head);
    if (!r) r = LibpqRoute(head);
    if (r) {
      if (const std::string user = GetConStrUserID(tail); !user.empty()) r->UserName = user;
      if (const std::string password = GetConStrPassword(tail); !password.empty()) r->Password = password;
      return *r;
    }
  }
  const std::string provider = AsciiLowerCase(Trim(GetConStrValue(s, "Provider=")));
  // A missing Provider key also counts as ODBC. The provider keys are removed and the nested
  // Extended Properties string is appended after a ';'.
  if (provider.empty() || provider.starts_with("msdasql")) {
    // The ODBC provider: its own keys go, a nested string joins the rest.
    RemoveConStrKey("Provider", s);
    const std::string nested = GetConStrValue(s, "Extended Properties=");
    if (!nested.empty()) {
      RemoveConStrKey("Extended Properties", s);
      if (!s.empty() && s.back() != ';') s += ';';
      s += nested;
    }
    return OdbcRoute(s);
  }
  if (provider.starts_with("microsoft.jet.oledb") || provider.starts_with("microsoft.ace.oledb")) {
    // Jet/ACE takes the format from GetConStrDriver and the path from Data Source, or DATABASE. A
    // .mdb or .accdb extension means Access whatever the format says, and Extended Properties pass
    // through to the local provider.
    const std::string format = GetConStrDriver(s);
    std::string path = GetConStrValue(s, "Data Source=");
    if (path.empty()) path = GetConStrValue(s, "DATABASE=");
    const TDBDrv kind = KindFromDriverName(format);
    const std::string low_path = AsciiLowerCase(path);
    if (kind == TDBDrv::ddACCESS || low_path.ends_with(".mdb") || low_path.ends_with(".accdb")) return AccessFile(path);
    if (std::string local = LocalFormat(kind); !local.empty())
      return Local(local, path, GetConStrValue(s, "Extended Properties="));
    return Unsupported("The format \"" + format + "\" cannot be read here");
  }
  if (auto qt = QtProviderRoute(s, provider)) return *qt;
  // vfpoledb is checked after the Qt names and routes to the local FoxPro provider on Data Source.
  if (provider.starts_with("vfpoledb")) return Local("FoxPro", GetConStrValue(s, "Data Source="));
  return Unsupported("The OLE DB provider \"" + std::string(Trim(GetConStrValue(s, "Provider="))) +
                     "\" is not available here; use an ODBC driver or data source");
}
