// The batch run's sources opened through the export tool's connection utility: every database
// it knows (ODBC, connection strings, PostgreSQL, MariaDB, SQLite, Firebird, folders of tables).
#pragma once

#include <string>
#include <vector>

#include "BatchSource.h"

class TmoxExportUtil;

// A connector over `util`, which must outlive it. `arguments` is the run's argument list, which
// the utility reads again for the query parameters and macros of a query file. Folders and
// files of dBase tables go to `local` instead, which reads them without a driver.
TBatchConnector UtilConnector(TmoxExportUtil& util, std::vector<std::string> arguments, TBatchConnector local);
