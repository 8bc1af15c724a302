// Expressions over the fields of a table: every field name in the text becomes a variable
// that reads that field from a record buffer of the table.
//
// String fields are read in one of two modes. Raw, for index keys: the field's bytes as
// stored, at the full field length with trailing spaces, in the table's code page. Converted,
// for filters: the text as the table shows it, in UTF-8 without trailing spaces. Each mode
// cases and compares its strings in its own encoding, and string constants of the text are
// put into that encoding too.
#pragma once

#include <string>
#include <string_view>

#include "ExprParser.h"

class TDbfFile;

enum class TStringFieldMode { smRaw, smConverted };

class TDbfParser : public TCustomExpressionParser {
 public:
  explicit TDbfParser(TDbfFile& file, TStringFieldMode mode = TStringFieldMode::smRaw);

  TDbfFile& DbfFile() const { return file_; }
  TStringFieldMode StringFieldMode() const { return mode_; }
  // Recompiles the current expression.
  void SetStringFieldMode(TStringFieldMode mode);

  // Fields are read by readers made for their types (the default), or all through the
  // table's general decoding; both give the same values, which is what tests compare.
  bool FastFieldReads() const { return fast_field_reads_; }
  // Recompiles the current expression.
  void SetFastFieldReads(bool v);

  // The field number when the expression is exactly one field, else -1.
  int SingleField() const;

 protected:
  std::unique_ptr<TExprVariable> CreateVariable(std::string_view name) override;
  [[noreturn]] void UnknownName(std::string_view name) override;
  std::string ConstantText(std::string_view text) override;

 private:
  void ChooseTextRules();

  TDbfFile& file_;
  TStringFieldMode mode_;
  bool fast_field_reads_ = true;
};

// The parser of index keys: raw string fields, STR as xBase programs write keys with it, and
// the length of the key checked when the expression is compiled.
class TDbfIndexParser : public TDbfParser {
 public:
  static constexpr int kMaxKeyLength = 100;

  explicit TDbfIndexParser(TDbfFile& file);

  // Bytes of the key: integer 4, boolean 1, float, large integer and date-time 8; a string
  // key of one field that field's length; any other string key the length of its text on a
  // new blank record.
  int ResultLength() const { return result_length_; }

  // The key of a record as the index stores it: a string key cut or padded with spaces to
  // ResultLength(). Valid until the next call.
  std::string_view KeyText(const char* record);

 protected:
  void AfterCompile() override;

 private:
  int result_length_ = 0;
  std::string key_;
};
