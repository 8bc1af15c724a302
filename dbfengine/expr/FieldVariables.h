// The variables that read a table's fields from a record buffer.
//
// A filter runs once per record of a scan, so each common field type has a reader of its own
// that takes the value straight from the record bytes: the digits of a number, the eight
// digits of a date, the one letter of a logical, the bytes of a text. Whatever such a reader
// does not recognise at a glance (exponents, long numbers, stray characters, null flags) it
// hands to the table's general decoding, so that both ways always read the same value.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "ExprParser.h"
#include "Variant.h"

class TDbfFile;
enum class TStringFieldMode;

class TFieldVariable : public TExprVariable {
 public:
  TFieldVariable(TDbfFile& file, int field, TExpressionType type);
  TExpressionType Type() const override { return type_; }
  int Field() const { return field_; }
  // Where the field's bytes stand in a record.
  std::size_t Offset() const { return offset_; }
  std::size_t Size() const { return size_; }

 protected:
  // The typed value of the field through the table's general decoding; false when null.
  bool Read(const char* record);

  TDbfFile& file_;
  int field_;
  TExpressionType type_;
  std::size_t offset_, size_;
  TVariant value_;
};

// The variable for a field; `fast` chooses the readers specialised per field type. Raises
// EDbfError for a field type that has no variable.
std::unique_ptr<TFieldVariable> MakeFieldVariable(TDbfFile& file, int field, TStringFieldMode mode,
                                                  bool fast);
