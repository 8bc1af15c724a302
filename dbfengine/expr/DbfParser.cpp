#include "DbfParser.h"

#include <cmath>
#include <limits>
#include <vector>

#include "CodePage.h"
#include "DbfError.h"
#include "DbfFile.h"
#include "LangDriver.h"

namespace {

using ET = TExpressionType;

// The page the table's text is in, as the table file itself reads it.
const codepage::CodePage& TablePage(const TDbfFile& file) {
  const codepage::CodePage* page = langdriver::Converter(file.UseCodePage());
  return page != nullptr ? *page : codepage::Ansi();
}

class FieldVariable : public TExprVariable {
 public:
  FieldVariable(TDbfFile& file, int field, ET type) : file_(file), field_(field), type_(type) {}
  TExpressionType Type() const override { return type_; }
  int Field() const { return field_; }

 protected:
  // The typed value of the field; false when the field is null.
  bool Read(const char* record) { return file_.GetFieldData(field_, record, value_); }

  TDbfFile& file_;
  int field_;
  ET type_;
  TVariant value_;
};

class RawStringVariable final : public FieldVariable {
 public:
  RawStringVariable(TDbfFile& file, int field) : FieldVariable(file, field, ET::etString) {
    const TDbfFieldDef& d = file.FieldDefs()[field];
    offset_ = static_cast<std::size_t>(d.Offset());
    size_ = static_cast<std::size_t>(d.Size());
  }
  // The bytes as stored, bounded by the field length: a zero byte inside is data, not an end.
  void Load(const char* record, TExprValue& v) override { v.s = std::string_view(record + offset_, size_); }

 private:
  std::size_t offset_, size_;
};

class ConvertedStringVariable final : public FieldVariable {
 public:
  using FieldVariable::FieldVariable;
  void Load(const char* record, TExprValue& v) override {
    if (Read(record) && value_.kind() == TVariant::Kind::String) {
      std::string_view t = value_.str();
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      v.SetString(t);
    } else {
      v.SetString({});
    }
  }
};

class NumberVariable final : public FieldVariable {
 public:
  using FieldVariable::FieldVariable;
  void Load(const char* record, TExprValue& v) override {
    const bool has = Read(record);
    switch (type_) {
      case ET::etInteger:
        v.i = has ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value_.integer())) : 0;
        break;
      case ET::etLargeInt:
        v.i = has ? value_.integer() : 0;
        break;
      case ET::etFloat:
        v.f = !has ? 0.0
                   : value_.kind() == TVariant::Kind::Float ? value_.real()
                                                            : static_cast<double>(value_.integer());
        break;
      case ET::etBoolean:
        v.i = has && value_.boolean();
        break;
      case ET::etDateTime:
        // A blank date stays apart from the zero date, so DTOS can give blanks for it.
        v.f = has ? value_.datetime() : std::numeric_limits<double>::quiet_NaN();
        break;
      case ET::etString:
        break;
    }
  }
};

}  // namespace

TDbfParser::TDbfParser(TDbfFile& file, TStringFieldMode mode) : file_(file), mode_(mode) {
  ChooseTextRules();
}

void TDbfParser::ChooseTextRules() {
  SetTextRules(mode_ == TStringFieldMode::smRaw ? TExprTextRules::ForCodePage(&TablePage(file_))
                                                : TExprTextRules::Utf8());
}

void TDbfParser::SetStringFieldMode(TStringFieldMode mode) {
  if (mode_ == mode) return;
  mode_ = mode;
  ChooseTextRules();  // recompiles
}

int TDbfParser::SingleField() const {
  const auto* v = dynamic_cast<const FieldVariable*>(SingleVariable());
  return v != nullptr ? v->Field() : -1;
}

std::unique_ptr<TExprVariable> TDbfParser::CreateVariable(std::string_view name) {
  const int field = file_.FieldDefs().IndexOf(std::string(name));
  if (field < 0) return nullptr;
  const TDbfFieldDef& d = file_.FieldDefs()[field];
  switch (d.FieldType()) {
    case TFieldType::ftString:
      if (mode_ == TStringFieldMode::smRaw) return std::make_unique<RawStringVariable>(file_, field);
      return std::make_unique<ConvertedStringVariable>(file_, field, ET::etString);
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return std::make_unique<NumberVariable>(file_, field, ET::etInteger);
    case TFieldType::ftLargeint:
      return std::make_unique<NumberVariable>(file_, field, ET::etLargeInt);
    case TFieldType::ftFloat:
      return std::make_unique<NumberVariable>(file_, field, ET::etFloat);
    case TFieldType::ftBoolean:
      return std::make_unique<NumberVariable>(file_, field, ET::etBoolean);
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
      return std::make_unique<NumberVariable>(file_, field, ET::etDateTime);
    default:
      throw EDbfError(DbfFormat(parser_messages::kInvalidFieldType, d.FieldName().c_str()),
                      file_.FileName());
  }
}

void TDbfParser::UnknownName(std::string_view name) {
  throw EDbfError(DbfFormat(parser_messages::kUnknownField, std::string(name).c_str()),
                  file_.FileName());
}

std::string TDbfParser::ConstantText(std::string_view text) {
  if (mode_ == TStringFieldMode::smConverted) return std::string(text);
  return TablePage(file_).FromUtf8(text);
}

TDbfIndexParser::TDbfIndexParser(TDbfFile& file) : TDbfParser(file, TStringFieldMode::smRaw) {
  SetXBaseStr(true);
}

void TDbfIndexParser::AfterCompile() {
  switch (ResultType()) {
    case ET::etInteger: result_length_ = 4; break;
    case ET::etBoolean: result_length_ = 1; break;
    case ET::etFloat:
    case ET::etLargeInt:
    case ET::etDateTime: result_length_ = 8; break;
    case ET::etString: {
      const int field = SingleField();
      if (field >= 0) {
        result_length_ = DbfFile().FieldDefs()[field].Size();
      } else {
        std::vector<char> blank(static_cast<std::size_t>(DbfFile().RecordLength()));
        DbfFile().InitRecord(blank.data());
        result_length_ = static_cast<int>(Evaluate(blank.data()).s.size());
      }
      break;
    }
  }
  if (result_length_ > kMaxKeyLength)
    throw EDbfError(DbfFormat(parser_messages::kIndexResultTooLong, Expression().c_str(),
                              result_length_),
                    DbfFile().FileName());
}

std::string_view TDbfIndexParser::KeyText(const char* record) {
  const std::string_view s = Evaluate(record).s;
  const std::size_t n = static_cast<std::size_t>(result_length_);
  key_.assign(s.substr(0, n));
  if (key_.size() < n) key_.append(n - key_.size(), ' ');
  return key_;
}
