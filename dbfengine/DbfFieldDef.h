// Field definitions of a table: the type letter and its record-source data type, the length
// and decimal count with the rules that keep them storable, and the per-field extras (null
// flag position, next autoincrement value, level-7 minimum, maximum and default values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FieldType.h"

struct TFieldDef;

enum class TXBaseVersion { xBaseIII, xBaseIV, xBaseVII, xFoxPro };

// 3, 4, 7 or 25; any other level is taken as 4.
TXBaseVersion VersionOfLevel(int table_level);
int TableLevelOf(TXBaseVersion v);

// The data type a letter is read as at a version; ftUnknown when the version cannot hold it.
TFieldType FieldTypeOfLetter(char letter, int size, int precision, TXBaseVersion v);
// The letter for a data type at a version; 0 when the version has none.
char LetterOfFieldType(TFieldType t, TXBaseVersion v);

class TDbfFieldDef {
 public:
  explicit TDbfFieldDef(TXBaseVersion version = TXBaseVersion::xBaseIV) : version_(version) {}

  const std::string& FieldName() const { return name_; }
  void SetFieldName(std::string name) { name_ = std::move(name); }

  char NativeFieldType() const { return letter_; }
  TFieldType FieldType() const { return type_; }
  int Size() const { return size_; }
  int Precision() const { return precision_; }
  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }

  // Setting the data type derives the letter and the default size; setting the letter
  // derives the data type; both, and the size and precision setters, apply the size rules.
  // These are for new definitions; a definition read from a file keeps its bytes exactly.
  void SetFieldType(TFieldType t);
  void SetNativeFieldType(char letter);
  void SetSize(int size);
  void SetPrecision(int precision);

  // A definition exactly as a file describes it: no size rules, so every offset after it
  // stays where the file puts it.
  void LoadFromFile(char letter, int size, int precision);

  TXBaseVersion Version() const { return version_; }
  void SetVersion(TXBaseVersion v) { version_ = v; }

  int NullPosition() const { return null_position_; }
  void SetNullPosition(int p) { null_position_ = p; }
  bool Nullable() const { return nullable_; }
  void SetNullable(bool v) { nullable_ = v; }
  int Offset() const { return offset_; }
  void SetOffset(int off) { offset_ = off; }
  int CopyFrom() const { return copy_from_; }
  void SetCopyFrom(int index) { copy_from_ = index; }
  std::uint32_t AutoIncNext() const { return autoinc_next_; }
  void SetAutoIncNext(std::uint32_t v) { autoinc_next_ = v; }

  // Level-7 properties, each a buffer of the field's length in the record encoding.
  std::optional<std::string> MinValue, MaxValue, DefaultValue;

  // Memo, binary and general fields: the value lives in the memo file.
  bool IsBlob() const;
  // FoxPro's binary memo reference (4 bytes) rather than ten digits.
  bool IsBinaryBlobRef() const { return IsBlob() && version_ == TXBaseVersion::xFoxPro && size_ == 4; }

  // All attributes; the copy source becomes `source_index`.
  void AssignFrom(const TDbfFieldDef& other, int source_index);
  // Name, data type (the letter derived), size, precision and Required of a record-source
  // field definition; the copy source becomes `source_index`.
  void AssignFrom(const TFieldDef& def, int source_index);

 private:
  void ApplyDefaultSize();
  void ApplySizeRules();

  TXBaseVersion version_;
  std::string name_;
  char letter_ = 0;
  TFieldType type_ = TFieldType::ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  bool required_ = false;
  bool nullable_ = false;
  int null_position_ = -1;
  int offset_ = 0;
  int copy_from_ = -1;
  std::uint32_t autoinc_next_ = 0;
};

class TDbfFieldDefs {
 public:
  explicit TDbfFieldDefs(TXBaseVersion version = TXBaseVersion::xBaseIV) : version_(version) {}

  TXBaseVersion Version() const { return version_; }
  void SetVersion(TXBaseVersion v);

  int Count() const { return static_cast<int>(defs_.size()); }
  TDbfFieldDef& operator[](int i) { return defs_.at(static_cast<std::size_t>(i)); }
  const TDbfFieldDef& operator[](int i) const { return defs_.at(static_cast<std::size_t>(i)); }
  auto begin() { return defs_.begin(); }
  auto end() { return defs_.end(); }
  auto begin() const { return defs_.begin(); }
  auto end() const { return defs_.end(); }

  // A new definition from a data type; size 0 takes the default size. Throws EDbfError when
  // the version has no letter for the type.
  TDbfFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  // A new definition from a type letter, with the size rules applied.
  TDbfFieldDef& AddNative(const std::string& name, char letter, int size = 0, int precision = 0);
  TDbfFieldDef& AddEmpty();
  void Clear() { defs_.clear(); }
  // Index of the field, compared without regard to ASCII case; -1 when absent.
  int IndexOf(const std::string& name) const;

 private:
  TXBaseVersion version_;
  std::vector<TDbfFieldDef> defs_;
};
