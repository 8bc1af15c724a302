// Which backend serves a connection string: the routing of provider and driver names written for
// the desktop's data-access layers onto what this machine has. Dispatch only; the backends open.
#pragma once

#include <string>
#include <string_view>

enum class TBackendKind {
  None,         // an empty string
  ODBC,         // unixODBC's driver manager, with ConnectString
  LocalFiles,   // the local provider: Format over Path (folder or file)
  Firebird,     // the Firebird client library on the database name Path
  Unsupported,  // Reason says why
};

struct TProviderRoute {
  TBackendKind Backend = TBackendKind::None;
  // ODBC: the string for the driver manager (no OLE DB provider key; nested strings unwrapped).
  std::string ConnectString;
  // LocalFiles: "dBase", "FoxPro", "Paradox", "Text", "Excel" or "HTML".
  std::string Format;
  std::string Path;
  // LocalFiles: the provider's extended properties (HDR, FMT, IMEX, ...), as written.
  std::string Properties;
  std::string Reason;
};

// The route of a connection string (a data link is resolved first).
TProviderRoute ResolveProvider(std::string_view con_str);
