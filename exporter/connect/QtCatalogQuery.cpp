/*
 * Implements the catalog query interface on a QSqlDatabase. Open runs a statement on a fresh
 * forward-only QSqlQuery, prepared with ':name' bindings when parameters are given, and Next and
 * Value then read its rows by column name while FieldDefs describes the columns. The other methods
 * ask the connection itself for tables, the user, the catalog and the base type, and FieldTypeOfQt
 * maps Qt's value types onto field types.
 */
#include "QtCatalogQuery.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlDriver>
#include <QSqlRecord>
#include <algorithm>

#include <sql.h>
#include <sqlext.h>

TQtCatalogQuery::TQtCatalogQuery(QSqlDatabase db) : db_(std::move(db)), query_(db_) {}

void TQtCatalogQuery::Open(std::string_view sql, const TQueryParams& params) {
  // A fresh query on each Open drops the previous result; forward-only means Next cannot go back.
  query_ = QSqlQuery(db_);
  query_.setForwardOnly(true);
  const QString text = QString::fromUtf8(sql.data(), static_cast<qsizetype>(sql.size()));
  bool ok;
  if (params.empty()) {
    ok = query_.exec(text);
  } else {
    ok = query_.prepare(text);
    if (ok) {
      for (const auto& [name, value] : params)
        query_.bindValue(":" + QString::fromStdString(name), QString::fromStdString(value));
      ok = query_.exec();
    }
  }
  // Prepare and execute failures both surface as ECatalogQueryError carrying the driver's message.
  if (!ok) throw ECatalogQueryError(query_.lastError().text().toStdString());
}

bool TQtCatalogQuery::Next() { return query_.next(); }

std::string TQtCatalogQuery::Value(std::string_view column) const {
  // QSqlRecord matches field names ignoring case.
  const int i = query_.record().indexOf(QString::fromUtf8(column.data(), static_cast<qsizetype>(column.size())));
  // A missing column throws rather than returning empty, so a misspelled name cannot pass as NULL.
  if (i < 0) throw ECatalogQueryError("no column " + std::string(column) + " in the catalog's answer");
  const QVariant v = query_.value(i);
  // NULL and empty text both come back as an empty string; byte arrays are copied raw and
  // everything else goes through QString as UTF-8.
  if (v.isNull()) return {};
  if (v.metaType().id() == QMetaType::QByteArray) return v.toByteArray().toStdString();
  return v.toString().toStdString();
}

std::vector<TFieldDef> TQtCatalogQuery::FieldDefs() const {
  std::vector<TFieldDef> defs;
  const QSqlRecord rec = query_.record();
  for (int i = 0; i < rec.count(); ++i) {
    const QSqlField f = rec.field(i);
    TFieldDef d;
    d.Name = f.name().toStdString();
    d.DataType = FieldTypeOfQt(f.metaType());
    // Size is set for strings only, and Precision only when the driver reports a positive value.
    d.Size = d.DataType == TFieldType::ftString ? f.length() : 0;
    d.Precision = f.precision() > 0 ? f.precision() : 0;
    d.Required = f.requiredStatus() == QSqlField::Required;
    defs.push_back(d);
  }
  return defs;
}

TDBInfoBaseType TQtCatalogQuery::BaseType() const {
  return db_.driverName() == "QIBASE" ? TDBInfoBaseType::dbtIB : TDBInfoBaseType::dbtADO;
}

std::vector<std::string> TQtCatalogQuery::ListTables(bool include_system) {
  std::vector<std::string> out;
  // Tables, then views, then system tables when asked for; a name found in more than one list
  // appears more than once.
  for (QSql::TableType t : {QSql::Tables, QSql::Views, QSql::SystemTables}) {
    if (t == QSql::SystemTables && !include_system) continue;
    for (const QString& name : db_.tables(t)) out.push_back(name.toStdString());
  }
  return out;
}

std::string TQtCatalogQuery::UserName() const { return db_.userName().toStdString(); }

std::string TQtCatalogQuery::CurrentCatalog() const {
  if (db_.driverName() != "QODBC") return db_.databaseName().toStdString();
  const QVariant handle = db_.driver() ? db_.driver()->handle() : QVariant();
  // Qt hands out the connection handle as a plain pointer value.
  if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>()) return {};
  SQLHDBC dbc = *static_cast<const SQLHDBC*>(handle.data());
  if (!dbc) return {};
  SQLCHAR name[1024] = {};
  SQLSMALLINT len = 0;
  // The returned length can exceed what fit into the buffer, so it is clamped to 0..1023 before
  // copying.
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DATABASE_NAME, name, sizeof name, &len))) return {};
  return std::string(reinterpret_cast<const char*>(name), std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(len, 0)), sizeof name - 1));
}

TFieldType FieldTypeOfQt(QMetaType type) {
  using enum TFieldType;
  switch (type.id()) {
    case QMetaType::QString: case QMetaType::QChar: return ftString;
    case QMetaType::Bool: return ftBoolean;
    case QMetaType::Short: case QMetaType::SChar: case QMetaType::Char: case QMetaType::UChar:
      return ftSmallint;
    case QMetaType::UShort: return ftWord;
    case QMetaType::Int: return ftInteger;
    // Unsigned 32-bit values need 64 bits to keep their range.
    case QMetaType::UInt: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::LongLong: case QMetaType::ULongLong: return ftLargeint;
    case QMetaType::Float: case QMetaType::Double: return ftFloat;
    case QMetaType::QDate: return ftDate;
    case QMetaType::QTime: return ftTime;
    case QMetaType::QDateTime: return ftDateTime;
    case QMetaType::QByteArray: return ftBlob;
    case QMetaType::QUuid: return ftGuid;
    // Any type without a case here, such as a map or list, gives ftUnknown.
    default: return ftUnknown;
  }
}
