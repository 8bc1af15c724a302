// Parameters of a query-type record source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FieldType.h"
#include "Variant.h"

class TParam {
 public:
  // The type stays ftUnknown until a caller passes one or a SetAs setter picks one.
  explicit TParam(std::string name, TFieldType type = TFieldType::ftUnknown)
      : Name(std::move(name)), DataType(type) {}

  std::string Name;
  TFieldType DataType;
  TVariant Value;

  bool IsNull() const { return Value.IsNull(); }
  void Clear() { Value.Clear(); }
  // Each setter also overwrites DataType, so the last setter called decides the parameter's type.
  void SetAsString(std::string_view v) { DataType = TFieldType::ftString; Value.SetString(v); }
  void SetAsInteger(std::int32_t v) { DataType = TFieldType::ftInteger; Value.SetInteger(v); }
  // Stored through SetInteger like SetAsInteger; only DataType tells the two apart.
  void SetAsLargeInt(std::int64_t v) { DataType = TFieldType::ftLargeint; Value.SetInteger(v); }
  void SetAsBoolean(bool v) { DataType = TFieldType::ftBoolean; Value.SetBoolean(v); }
  // Currency in 1/10000 units.
  void SetAsCurrency(std::int64_t v) { DataType = TFieldType::ftCurrency; Value.SetCurrency(v); }
  void SetAsDateTime(TDateTime v) { DataType = TFieldType::ftDateTime; Value.SetDateTime(v); }
};

class TParams {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // at() throws std::out_of_range for an index below zero or at Count() or above.
  TParam& operator[](int i) { return items_.at(static_cast<std::size_t>(i)); }
  const TParam& operator[](int i) const { return items_.at(static_cast<std::size_t>(i)); }
  // Duplicate names are accepted; lookups by name then find only the first of them.
  TParam& Add(std::string name, TFieldType type = TFieldType::ftUnknown) {
    items_.emplace_back(std::move(name), type);
    return items_.back();
  }
  // References and pointers obtained earlier no longer refer to any parameter after this.
  void Clear() { items_.clear(); }
  // Case-insensitive lookup; FindParam gives nullptr, ParamByName throws EDatabaseError.
  TParam* FindParam(std::string_view name);
  TParam& ParamByName(std::string_view name);
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }

 private:
  std::vector<TParam> items_;
};
