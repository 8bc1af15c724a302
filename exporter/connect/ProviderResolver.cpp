#include "ProviderResolver.h"

#include "ConStr.h"
#include "DBKinds.h"
#include "DriverDiscovery.h"
#include "StrUtil.h"

namespace {

// The local provider's name for a file kind; empty when it serves none.
std::string LocalFormat(TDBDrv kind) {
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
  const std::string driver = FindODBCDriver("MDBTools");
  if (driver.empty()) return Unsupported("Access databases need the MDB Tools ODBC driver (odbc-mdbtools)");
  return Odbc("Driver=" + QuoteConStrValue(driver, TConStrStyle::Odbc, true) +
              ";DBQ=" + QuoteConStrValue(file, TConStrStyle::Odbc) + ";");
}

bool DriverInstalled(std::string_view driver) {
  for (const auto& d : GetODBCDrivers())
    if (SameText(d, driver)) return true;
  return false;
}

TProviderRoute OdbcRoute(std::string body) {
  const std::string driver = GetConStrValue(body, "Driver=");
  const std::string dsn = GetConStrValue(body, "DSN=");
  if ((!dsn.empty() && (driver.empty() || IsODBCDataSource(dsn))) || (!driver.empty() && DriverInstalled(driver)))
    return Odbc(body);
  const TDBDrv kind = KindFromDriverName(driver);
  if (kind == TDBDrv::ddACCESS) return AccessFile(GetConStrValue(body, "DBQ="));
  if (kind == TDBDrv::ddIB || kind == TDBDrv::ddFB || (driver.empty() && !GetConStrValue(body, "Database=").empty())) {
    TProviderRoute r;
    r.Backend = TBackendKind::Firebird;
    r.Path = GetConStrValue(body, "Database=");
    return r;
  }
  // The desktop's file drivers, named by the builder when no driver here matched.
  if (std::string format = LocalFormat(kind); !format.empty()) {
    std::string path = GetConStrValue(body, format == "Excel" ? "DBQ=" : "DefaultDir=");
    if (format == "FoxPro" && path.empty()) path = GetConStrValue(body, "SourceDB=");
    if (path.empty()) path = GetConStrValue(body, "DBQ=");
    return Local(format, path);
  }
  if (driver.empty()) return Unsupported("The connection string names no ODBC driver or data source");
  return Unsupported("The ODBC driver \"" + driver + "\" is not installed");
}

}  // namespace

TProviderRoute ResolveProvider(std::string_view con_str) {
  std::string error;
  std::string s = ResolveDataLink(con_str, &error);
  if (!error.empty()) return Unsupported(error);
  if (Trim(s).empty()) return {};
  const std::string provider = AsciiLowerCase(Trim(GetConStrValue(s, "Provider=")));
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
  if (provider.starts_with("vfpoledb")) return Local("FoxPro", GetConStrValue(s, "Data Source="));
  return Unsupported("The OLE DB provider \"" + std::string(Trim(GetConStrValue(s, "Provider="))) +
                     "\" is not available here; use an ODBC driver or data source");
}
