/*
 * Gives the export run a factory that makes a database writer for the run's target interface, ADO
 * when none is named, and copies the target's name, login, name kind and database kind onto it.
 */
#include "DatabaseTarget.h"

#include "ExportDBAccess.h"

TDatabaseWriterFactory ConnectionLayerDatabaseWriter() {
  return [](const TExportRunSettings& s) -> std::unique_ptr<TMoxExport2DB> {
    std::unique_ptr<TMoxExportQtSql> w =
        NewDatabaseWriter(s.TargetInterface == TDBInfoBaseType::dbtUnknown ? TDBInfoBaseType::dbtADO : s.TargetInterface);
    w->DBName = s.Target;
    w->UserName = s.TargetUserName;
    w->Password = s.TargetPassword;
    w->DBInfoNameType = s.TargetNameKind;
    w->TargetDatabaseType = s.TargetKind == TDBDrv::ddUnknown ? TDBDrv::ddNoMatter : s.TargetKind;
    return w;
  };
}
