#include "ColDefs.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ObjectText.h"
#include "StrUtil.h"

void TmoxColDef::Assign(const TFieldDef& source) {
  *this = TmoxColDef{};
  Name = source.Name;
  DataType = source.DataType;
  Size = source.Size;
  Prec = 0;
  Required = source.Required;
}

TmoxColDef& TmoxColDefs::AddItem(std::string_view name, std::string_view sql_type,
                                 std::string_view default_value, std::string_view computed,
                                 TFieldType data_type, int size, int prec, bool required,
                                 bool primary_flag) {
  TmoxColDef& d = Add();
  d.Name = name;
  d.SQLType = sql_type;
  d.DefaultValue = default_value;
  d.Computed = computed;
  d.DataType = data_type;
  d.Size = size;
  d.Prec = prec;
  d.Required = required;
  d.PrimaryFlag = primary_flag;
  return d;
}

TmoxColDef* TmoxColDefs::ColDefByName(std::string_view field_name) {
  for (TmoxColDef& d : items_)
    if (SameText(d.Name, field_name)) return &d;
  return nullptr;
}

// ---- stream form ---------------------------------------------------------------------------

void TmoxColDefs::SaveToStream(std::ostream& out) const {
  TmoxColDefsWrapper wrapper;
  wrapper.ColDefs = *this;
  TObjectTextWriter w(out);
  w.Open("object TmoxColDefsWrapper");
  w.Open("ColDefs = <");
  for (const TmoxColDef& d : wrapper.ColDefs.items_) {
    w.Open("item");
    w.String("Name", d.Name);
    w.Word("DataType", ::FieldTypeName(d.DataType));
    w.String("SQLType", d.SQLType);
    w.Integer("Size", d.Size);
    w.Integer("Prec", d.Prec);
    w.Boolean("Required", d.Required);
    w.String("DefaultValue", d.DefaultValue);
    w.String("Computed", d.Computed);
    w.Boolean("PrimaryFlag", d.PrimaryFlag);
    w.String("Comment", d.Comment);
    w.Close("end");
  }
  w.Close(">");
  w.Close("end");
}

void TmoxColDefs::LoadFromStream(std::istream& in) {
  TmoxColDefsWrapper wrapper;
  TObjectTextReader r(in, "Column definitions stream");
  r.Expect("object TmoxColDefsWrapper");
  r.Expect("ColDefs = <");
  while (!r.Accept(">")) {
    r.Expect("item");
    TmoxColDef& d = wrapper.ColDefs.Add();
    d.Name = r.String("Name");
    const auto type = FieldTypeFromName(r.Word("DataType"));
    if (!type) r.Fail("unknown field type");
    d.DataType = *type;
    d.SQLType = r.String("SQLType");
    d.Size = static_cast<int>(r.Integer("Size", INT32_MIN, INT32_MAX));
    d.Prec = static_cast<int>(r.Integer("Prec", INT32_MIN, INT32_MAX));
    d.Required = r.Boolean("Required");
    d.DefaultValue = r.String("DefaultValue");
    d.Computed = r.String("Computed");
    d.PrimaryFlag = r.Boolean("PrimaryFlag");
    d.Comment = r.String("Comment");
    r.Expect("end");
  }
  r.Expect("end");
  *this = std::move(wrapper.ColDefs);
}

void TmoxColDefs::SaveToFile(const std::string& file_name) const { SaveObjectTextFile(*this, file_name, 0644); }

void TmoxColDefs::LoadFromFile(const std::string& file_name) { LoadObjectTextFile(*this, file_name); }

// ---- type names and classes ---------------------------------------------------------------

namespace MoxTblUtils {
std::string FieldTypeName(TFieldType data_type) {
  static constexpr std::array<std::string_view, 49> kNames{
      "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency", "BCD",
      "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo", "Graphic",
      "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Unknown", "FixedChar", "WideString",
      "LargeInt", "ADT (abstract)", "Array", "Reference", "DataSet", "OraBlob", "OraClob",
      "Variant", "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd", "FixedWideChar",
      "WideMemo", "OraTimeStamp", "OraInterval", "LongWord", "Shortint", "Byte", "Extended",
      "Connection", "Params", "Stream"};
  const int i = static_cast<int>(data_type);
  return std::string(i >= 0 && i < 49 ? kNames[static_cast<std::size_t>(i)] : "Unknown");
}
}  // namespace MoxTblUtils

TFieldType SQLTypeToFieldType(std::string_view name) {
  using enum TFieldType;
  struct Row { std::string_view name; TFieldType type; };
  static constexpr Row kRows[] = {
      {"string", ftString}, {"varchar", ftString}, {"varchar2", ftString},
      {"smallint", ftSmallint}, {"integer", ftInteger}, {"word", ftWord},
      {"boolean", ftBoolean}, {"float", ftFloat}, {"number", ftFloat},
      {"currency", ftCurrency}, {"bcd", ftBCD}, {"date", ftDate}, {"time", ftTime},
      {"datetime", ftDateTime}, {"bytes", ftBytes}, {"varbytes", ftVarBytes},
      {"bytea", ftVarBytes}, {"autoinc", ftAutoInc}, {"blob", ftBlob}, {"memo", ftMemo},
      {"graphic", ftGraphic}, {"fmtmemo", ftFmtMemo}, {"paradoxole", ftParadoxOle},
      {"dbaseole", ftDBaseOle}, {"typedbinary", ftTypedBinary}, {"fixedchar", ftFixedChar},
      {"widestring", ftWideString}, {"largeint", ftLargeint}, {"adt", ftADT},
      {"array", ftArray}, {"reference", ftReference}, {"dataset", ftDataSet},
      {"orablob", ftOraBlob}, {"oraclob", ftOraClob}, {"variant", ftVariant},
      {"interface", ftInterface}, {"idispatch", ftIDispatch}, {"guid", ftGuid},
      {"timestamp", ftTimeStamp}, {"fmtbcd", ftFMTBcd}};
  std::string key(Trim(name));
  for (char& c : key) c = AsciiLower(c);
  for (const Row& r : kRows)
    if (r.name == key) return r.type;
  return ftUnknown;
}

bool IsBlobFieldType(TFieldType t) {
  using enum TFieldType;
  switch (t) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
    case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftWideMemo:
      return true;
    default: return false;
  }
}

bool IsBinaryBlobFieldType(TFieldType t) {
  using enum TFieldType;
  switch (t) {
    case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary:
    case ftOraBlob: return true;
    default: return false;
  }
}

void ReadColDefsFromFieldDefs(TDataSet& source, TmoxColDefs& col_defs) {
  source.FieldDefs.Update();
  for (const TFieldDef& def : source.FieldDefs) col_defs.Add().Assign(def);
}
