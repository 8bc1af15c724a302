// A field of a record source: its description and typed access to its value in the current
// record. Values are read from and written to the owning data set.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "FieldType.h"
#include "FormatSettings.h"
#include "Variant.h"

class TDataSet;
class TValueTextFormat;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

class TField {
 public:
  TField(TDataSet* dataset, int index, std::string name, TFieldType type, int size,
         bool required);
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return dataset_; }
  int Index() const { return index_; }
  int FieldNo() const { return index_ + 1; }
  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  // Characters for text types, digits for BCD types, bytes for byte types.
  int Size() const { return size_; }
  int Precision() const { return precision_; }
  void SetPrecision(int p) { precision_ = p; }

  const std::string& DisplayLabel() const { return label_.empty() ? name_ : label_; }
  void SetDisplayLabel(std::string label) { label_ = std::move(label); }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  int DisplayWidth() const;
  void SetDisplayWidth(int w) { display_width_ = w; }
  TAlignment Alignment() const;
  void SetAlignment(TAlignment a) { alignment_ = a; has_alignment_ = true; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  bool IsIndexField() const { return is_index_field_; }
  void SetIsIndexField(bool v) { is_index_field_ = v; }
  bool IsBlob() const { return IsBlobType(type_); }

  // Getters read the current record (or the record being edited).
  bool IsNull() const;
  const TVariant& Value() const;
  std::string AsString() const;
  std::string AsString(const TFormatSettings& fs) const;
  void AppendAsString(std::string& out, const TFormatSettings& fs) const;
  std::string DisplayText() const;
  // What `format.Append(out, Value())` appends, without the copy into Value where the data
  // set can write the text from its storage. Inline, in DataSet.h (which sees the data set):
  // writers call it for every cell.
  inline void AppendText(std::string& out, const TValueTextFormat& format) const;
  std::string DisplayText(const TFormatSettings& fs) const;
  std::string Text() const { return AsString(); }
  std::int64_t AsInteger() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  // Raw content of a blob (memo text as stored, binary data as is).
  void SaveToStream(std::ostream& out) const;

  // Setters need the data set in edit or insert state. Text is parsed by the field's type
  // with the data set's format settings; a text that is no value of the type throws.
  void SetValue(const TVariant& v);
  void Clear() { SetValue(TVariant()); }
  void SetAsString(std::string_view text);
  void SetAsInteger(std::int64_t v) { SetValue(TVariant::Integer(v)); }
  void SetAsFloat(double v) { SetValue(TVariant::Float(v)); }
  void SetAsDateTime(TDateTime v) { SetValue(TVariant::DateTime(v)); }
  void SetAsBoolean(bool v) { SetValue(TVariant::Boolean(v)); }

  // Replaces the text of AsString/DisplayText when set (the grid's own display rules).
  std::function<void(const TField&, std::string& text, bool display)> OnGetText;

 private:
  const TFormatSettings& Settings() const;
  // AppendText the general way, through Value.
  void AppendTextOfValue(std::string& out, const TValueTextFormat& format) const;

  TDataSet* dataset_;
  int index_;
  std::string name_;
  TFieldType type_;
  int size_;
  int precision_ = 0;
  std::string label_;
  bool visible_ = true;
  int display_width_ = -1;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool has_alignment_ = false;
  bool read_only_ = false;
  bool required_;
  bool is_index_field_ = false;
  mutable TVariant value_;
};

// Blob fields are plain fields whose value is held as text or bytes; the alias keeps the
// model's name for code that wants to say it handles a blob.
using TBlobField = TField;

// Parses the text a user or a file gives for a value of `type`. Throws EConvertError.
TVariant TextToValue(TFieldType type, std::string_view text, const TFormatSettings& fs);
