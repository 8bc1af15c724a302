// Column definitions: one column of a table as the export tool wants to create or match it in a
// target database, the type captions and type-name lookup, and the column type of each kind.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "DataSet.h"
#include "DBKinds.h"
#include "FieldType.h"

class TmoxColDef {
 public:
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  std::string SQLType;  // the catalog's own type text; empty when read from a record source
  int Size = -1;        // characters or bytes; digits for exact numbers; -1 unknown
  int Prec = -1;        // scale of exact numbers; -1 unknown
  bool Required = false;
  std::string DefaultValue;  // without the keyword DEFAULT
  std::string Computed;
  bool PrimaryFlag = false;
  std::string Comment;

  void Assign(const TmoxColDef& source) { *this = source; }
  // From a record source's field definition: name, type, size and required; the rest cleared.
  void Assign(const TFieldDef& source);
  bool operator==(const TmoxColDef&) const = default;
};

class TmoxColDefs {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TmoxColDef& Items(int i) { return items_.at(static_cast<std::size_t>(i)); }
  const TmoxColDef& Items(int i) const { return items_.at(static_cast<std::size_t>(i)); }
  TmoxColDef& Add() { return items_.emplace_back(); }
  TmoxColDef& AddItem(std::string_view name, std::string_view sql_type,
                      std::string_view default_value, std::string_view computed,
                      TFieldType data_type, int size, int prec, bool required, bool primary_flag);
  void Clear() { items_.clear(); }
  // The first column whose name equals `field_name` ignoring case; nullptr when none.
  TmoxColDef* ColDefByName(std::string_view field_name);
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const TmoxColDefs&) const = default;

  // A self-describing text form naming every property of every column in order. Loading a
  // malformed stream throws EDatabaseError and leaves the list as it was.
  void SaveToStream(std::ostream& out) const;
  void LoadFromStream(std::istream& in);
  // The file is replaced whole (written beside it and renamed), so a crash keeps the old one.
  void SaveToFile(const std::string& file_name) const;
  void LoadFromFile(const std::string& file_name);

 private:
  std::vector<TmoxColDef> items_;
};

// Carries a column-definition list through the stream form.
class TmoxColDefsWrapper {
 public:
  TmoxColDefs ColDefs;
};

namespace MoxTblUtils {
// The caption of a type as users see it ("String", "LargeInt"); "Unknown" for the types that
// have none. (recsource's FieldTypeName gives the stored "ftString" names.)
std::string FieldTypeName(TFieldType data_type);
}  // namespace MoxTblUtils

// "varchar2", "bytea", ... to a field type; names the list does not hold give ftUnknown.
TFieldType SQLTypeToFieldType(std::string_view name);
bool IsBlobFieldType(TFieldType data_type);
bool IsBinaryBlobFieldType(TFieldType data_type);

// The column type for CREATE TABLE on `kind`, with its DEFAULT and NOT NULL suffixes. Give a
// field definition or a column definition; the column definition wins when both are given.
std::string GetColumnSQLType(TDBDrv kind, const TFieldDef* field_def, const TmoxColDef* col_def,
                             TDBInfoBaseType base_type);

// Appends one column definition per field definition of `source` (read afresh).
void ReadColDefsFromFieldDefs(TDataSet& source, TmoxColDefs& col_defs);
