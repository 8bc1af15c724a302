// The catalog's query interface over a Qt SQL connection.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>

#include "CatalogQuery.h"
#include "FieldType.h"

class TQtCatalogQuery final : public ICatalogQuery {
 public:
  explicit TQtCatalogQuery(QSqlDatabase db);

  void Open(std::string_view sql, const TQueryParams& params = {}) override;
  bool Next() override;
  std::string Value(std::string_view column) const override;
  std::vector<TFieldDef> FieldDefs() const override;
  // Firebird/InterBase connections (QIBASE) are dbtIB; every other driver plays ADO's part.
  TDBInfoBaseType BaseType() const override;
  std::vector<std::string> ListTables(bool include_system) override;
  std::string UserName() const override;
  // ODBC connections ask the driver (the database it works in); others name their database.
  std::string CurrentCatalog() const override;

 private:
  QSqlDatabase db_;
  QSqlQuery query_;
};

// The field type of a column as Qt reports its values.
TFieldType FieldTypeOfQt(QMetaType type);
