// The ODBC driver manager of the machine (unixODBC): its drivers, data sources and their
// definitions in the odbc.ini files, asked anew on every call.
#pragma once

#include "DriverDiscovery.h"

class TUnixODBCManager : public IODBCManager {
 public:
  std::vector<std::string> Drivers() const override;
  std::vector<TODBCDataSource> DataSources() const override;
  // The user's odbc.ini ($ODBCINI, else ~/.odbc.ini) first; the system's ($ODBCSYSINI/odbc.ini)
  // only when the user's file does not define the data source.
  std::vector<std::string> DataSourceParams(std::string_view name) const override;
};

// Routes the catalog's ODBC discovery (IsODBCDataSource, GetODBCDataSourceDriver, FindODBCDriver,
// ...) to unixODBC for the rest of the process. Programs call it once at start.
void UseUnixODBC();
