/*
 * Binds the general expression parser to one table. Field names become variables that read that
 * table's records, and unknown names raise a table error that names the file. String constants are
 * put into the encoding chosen by the string mode. Changing the mode or the fast-read setting
 * recompiles the current expression. The index parser works out the key length after each compile
 * and rejects keys that are too long.
 */
#include "DbfParser.h"

#include <vector>

#include "CodePage.h"
#include "DbfError.h"
#include "DbfFile.h"
#include "FieldVariables.h"

namespace {

using ET = TExpressionType;

}  // namespace

TDbfParser::TDbfParser(TDbfFile& file, TStringFieldMode mode) : file_(file), mode_(mode) {
  // Runs before any expression exists, so the Recompile inside SetTextRules returns at once.
  ChooseTextRules();
}

void TDbfParser::ChooseTextRules() {
  SetTextRules(mode_ == TStringFieldMode::smRaw ? TExprTextRules::ForCodePage(&file_.ReadingPage())
                                                : TExprTextRules::Utf8());
}

void TDbfParser::SetFastFieldReads(bool v) {
  if (fast_field_reads_ == v) return;
  fast_field_reads_ = v;
  Recompile();
}

void TDbfParser::SetStringFieldMode(TStringFieldMode mode) {
  if (mode_ == mode) return;
  mode_ = mode;
  ChooseTextRules();  // recompiles
}

int TDbfParser::SingleField() const {
  const auto* v = dynamic_cast<const TFieldVariable*>(SingleVariable());
  return v != nullptr ? v->Field() : -1;
}

std::unique_ptr<TExprVariable> TDbfParser::CreateVariable(std::string_view name) {
  const int field = file_.FieldDefs().IndexOf(std::string(name));
  // A null result makes the compiler call UnknownName, which throws.
  if (field < 0) return nullptr;
  return MakeFieldVariable(file_, field, mode_, fast_field_reads_);
}

void TDbfParser::UnknownName(std::string_view name) {
  throw EDbfError(DbfFormat(parser_messages::kUnknownField, std::string(name).c_str()),
                  file_.FileName());
}

std::string TDbfParser::ConstantText(std::string_view text) {
  // Converted mode compares in UTF-8, so the constant stays as written; raw mode puts it into the
  // table's reading code page.
  if (mode_ == TStringFieldMode::smConverted) return std::string(text);
  return file_.ReadingPage().FromUtf8(text);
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
        // Any other string expression, such as UPPER(NAME)+CITY, is measured once on a blank
        // record the table initialises.
        std::vector<char> blank(static_cast<std::size_t>(DbfFile().RecordLength()));
        DbfFile().InitRecord(blank.data());
        result_length_ = static_cast<int>(Evaluate(blank.data()).s.size());
      }
      break;
    }
  }
  // A string key over one 120-byte field gives 120 and throws here, and Parse then clears the
  // expression.
  if (result_length_ > kMaxKeyLength)
    throw EDbfError(DbfFormat(parser_messages::kIndexResultTooLong, Expression().c_str(),
                              result_length_),
                    DbfFile().FileName());
}

std::string_view TDbfIndexParser::KeyText(const char* record) {
  const std::string_view s = Evaluate(record).s;
  const std::size_t n = static_cast<std::size_t>(result_length_);
  key_.assign(s.substr(0, n));
  // A 3-byte result with length 5 gets two spaces.
  if (key_.size() < n) key_.append(n - key_.size(), ' ');
  return key_;
}
