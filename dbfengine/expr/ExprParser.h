// The expression language of filters and index keys: constants, field variables, the
// functions STR, DTOS, SUBSTR, UPPER and LOWER and the usual operators. An expression is
// compiled once into a list of steps and then evaluated on one record buffer at a time.
//
// Grouping follows ordinary arithmetic: * and / bind tighter than + and -, and operators of
// one level group from the left (10 - 4 - 3 is 3), so keys written by other xBase programs
// mean here what they mean there. Integer arithmetic wraps on overflow instead of trapping;
// an integer division by zero is an EParserException, also when it is met while folding
// constants during the compile.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ExprText.h"

enum class TExpressionType : std::uint8_t {
  etInteger,    // I: signed 32-bit
  etString,     // S
  etBoolean,    // B
  etLargeInt,   // L: signed 64-bit
  etFloat,      // F: double
  etDateTime,   // D: days since 1899-12-30
};

// The letter that stands for a type in signatures: I, S, B, L, F or D.
char ExpressionTypeLetter(TExpressionType t);

// Errors of the language itself; field errors are the binding's (EDbfError).
class EParserException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace parser_messages {
inline constexpr const char* kUnequalBrackets = "Unequal brackets";
inline constexpr const char* kMissingOperatorBetween = "Missing operator between '%s' and '%s'";
inline constexpr const char* kMissingClosingBracket = "Missing closing bracket";
inline constexpr const char* kMissingOperatorBrackets = "Missing operator between )(";
inline constexpr const char* kMissingOperatorAfterBracket =
    "Missing operator between ) and constant/variable";
inline constexpr const char* kMissingOperatorBeforeBracket =
    "Missing operator between constant/variable and (";
inline constexpr const char* kOperatorFunctionMissing = "Operator/function missing";
inline constexpr const char* kTooFewArguments = "Function or operand has too few arguments";
inline constexpr const char* kArgumentTypeMismatch = "Argument type mismatch";
inline constexpr const char* kTooManyArguments = "Function or operand has too many arguments";
inline constexpr const char* kNoFunction =
    "No function with this name, remove brackets for variable";
inline constexpr const char* kUnknownField = "Index based on unknown field \"%s\".";
inline constexpr const char* kInvalidFieldType =
    "Field \"%s\" is an invalid field type to base index on.";
inline constexpr const char* kSignatureTooLong = "Too many arguments";
inline constexpr const char* kIndexResultTooLong =
    "Index result for \"%s\" too long, >100 characters (%d).";
inline constexpr const char* kNotAnInteger = "'%s' is not a valid integer value";
inline constexpr const char* kNotAFloat = "'%s' is not a valid floating point value";
inline constexpr const char* kDivisionByZero = "Division by zero";
inline constexpr const char* kNestedTooDeeply = "Expression nested too deeply";
}  // namespace parser_messages

// printf-style formatting of the messages above.
std::string ParserFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One value of an expression. A value is reused from record to record, so its buffer keeps
// its capacity and evaluating a filter does not allocate once it has warmed up.
struct TExprValue {
  TExpressionType type = TExpressionType::etInteger;
  std::int64_t i = 0;   // I (within 32 bits), L, and B as 0 or 1
  double f = 0;         // F, and D (a null date is NaN, so that DTOS can tell it from day 0)
  std::string_view s;   // S: into `buf`, or straight into the record for raw field text
  std::string buf;

  TExprValue() = default;
  TExprValue(const TExprValue&) = delete;  // `s` may point into `buf`
  TExprValue& operator=(const TExprValue&) = delete;

  std::string_view Str() const { return s; }
  bool Boolean() const { return i != 0; }
  void SetString(std::string_view v) {
    buf.assign(v);
    s = buf;
  }
  // Takes over another value, its text copied into this one's buffer.
  void Assign(const TExprValue& v);
};

struct TExprWord;
class TCustomExpressionParser;

// A named value read from the current record: a field of a table, or anything a caller
// binds in its place.
class TExprVariable {
 public:
  virtual ~TExprVariable() = default;
  virtual TExpressionType Type() const = 0;
  // Sets v (whose type is already Type()) from the record buffer.
  virtual void Load(const char* record, TExprValue& v) = 0;
  // Whether Load can raise an error. A part of an expression that cannot is left out when AND
  // or OR know their result without it; one that can is always run, so that the error shows.
  virtual bool MayFail() const { return true; }
  // A variable that reads `function` (a function of one argument, or NOT) of this one
  // straight from the record, when it knows a quicker way than the function's step; nullptr
  // otherwise. It must give the same value
  // and stays bound to this variable, which outlives it.
  virtual std::unique_ptr<TExprVariable> Applied(const TExprWord& /*function*/) { return nullptr; }
  // Likewise for `function` of this variable (its first argument) and further arguments that
  // are all constants, `constants` in their order, in an expression of `parser`.
  virtual std::unique_ptr<TExprVariable> AppliedWith(const TExprWord& /*function*/,
                                                     std::span<const TExprValue* const> /*constants*/,
                                                     const TCustomExpressionParser& /*parser*/) {
    return nullptr;
  }
  // For a string variable: the longest start of its text straight from the record that is
  // plain ASCII and folds to what the start of the value folds to, so that a case-insensitive
  // comparison may need no Load; true when that is all the text.
  virtual bool FoldsLikeAscii(const char* /*record*/, std::string_view& text) {
    text = {};
    return false;
  }
  // Likewise a boolean variable for the string comparison `op` of this variable (on the left)
  // with a constant text, as written, under the parser's comparison options.
  virtual std::unique_ptr<TExprVariable> ComparedWith(const TExprWord& /*op*/, std::string_view /*constant*/,
                                                      const TCustomExpressionParser& /*parser*/) {
    return nullptr;
  }
  // Likewise a boolean variable for the numeric comparison `op` of this variable (on the
  // left) with a constant number (of type I, L or F).
  virtual std::unique_ptr<TExprVariable> ComparedWithNumber(const TExprWord& /*op*/,
                                                            const TExprValue& /*constant*/) {
    return nullptr;
  }
};

// The eight characters DTOS gives for a date-time value: "yyyymmdd", or blanks for a null
// date and for values no calendar date has.
void DtosText(double d, char* out);

// The text STR gives for an integer and a width: its digits, with `decimals` zeros after a
// point, right-aligned in `width` characters. A number too long for them keeps its first
// characters in the xBase form, else its last digits (a minus sign in place of the first).
void StrOfInteger(std::int64_t v, std::int64_t width, std::int64_t decimals, bool xbase, TExprValue& r);

class TCustomExpressionParser;

inline constexpr int kMaxExprArgs = 6;

// One evaluation step: a routine, its arguments' values and its result.
struct TExprStep {
  void (*func)(TExprStep& step) = nullptr;
  const TExprValue* args[kMaxExprArgs] = {};
  int arg_count = 0;
  TExprValue* result = nullptr;
  TCustomExpressionParser* parser = nullptr;
  // Bit k: argument k is a constant already in its case-folded form.
  unsigned prefolded = 0;
  // How many steps on the next one is: 1, or, when this step found the rest of an AND or OR
  // needless, `skip`, past it.
  int next = 1;
  int skip = 0;
  // An integer division by a constant power of two: its exponent.
  int shift = 0;
  // A step that loads a variable from the record being evaluated.
  TExprVariable* variable = nullptr;
  // A second variable a step loads itself, when it finds it needs its value.
  TExprVariable* second = nullptr;
  const char* const* record = nullptr;
};
using TExprFunc = void (*)(TExprStep& step);

// A function or operator. Operators have a priority; a larger number binds less tightly.
struct TExprWord {
  std::string name;
  std::string short_name;  // functions only; empty for none
  std::string signature;   // one type letter per argument
  int min_args = 0;
  TExpressionType result = TExpressionType::etInteger;
  TExprFunc func = nullptr;
  bool is_operator = false;
  int priority = 0;
  // Compares its string arguments through their case-folded forms when comparison is
  // case-insensitive; constant arguments are then folded once, while compiling.
  bool folds_case = false;
};

class TCustomExpressionParser {
 public:
  // The deepest nesting of brackets and operators accepted; deeper text is refused rather
  // than risking the stack.
  static constexpr int kMaxNesting = 256;

  TCustomExpressionParser();
  virtual ~TCustomExpressionParser();
  TCustomExpressionParser(const TCustomExpressionParser&) = delete;
  TCustomExpressionParser& operator=(const TCustomExpressionParser&) = delete;

  // Compiles the text, replacing the current expression. On failure the parser is left
  // without an expression and the error is passed on.
  void Parse(std::string_view text);
  void ClearExpression();
  bool HasExpression() const { return program_ != nullptr; }
  const std::string& Expression() const { return expression_; }
  TExpressionType ResultType() const;

  // Loads the variables from the record and runs the steps. The value stays valid until the
  // next evaluation or compile; a string result may point into the record.
  const TExprValue& Evaluate(const char* record);

  // The expression is exactly one variable (it compiles to no steps): that variable.
  TExprVariable* SingleVariable() const;
  std::size_t StepCount() const;

  // Comparison options; changing one recompiles the current expression.
  bool CaseInsensitive() const { return case_insensitive_; }
  void SetCaseInsensitive(bool v);
  bool PartialMatch() const { return partial_match_; }
  void SetPartialMatch(bool v);

  // STR as xBase programs have it: 10 characters wide when no width is given, and an integer
  // formatted like any number, so that keys built by them have the same text and length.
  bool XBaseStr() const { return xbase_str_; }
  void SetXBaseStr(bool v);

  const TExprTextRules& TextRules() const { return *rules_; }

  // Adds a word; a signature of more than six arguments is refused ("Too many arguments").
  void DefineWord(TExprWord word);

  // Scratch texts for routines that compare folded copies of their arguments.
  std::string& Scratch(int k) { return scratch_[k]; }

 protected:
  // The variable for a name that is no word; nullptr when the name means nothing here.
  virtual std::unique_ptr<TExprVariable> CreateVariable(std::string_view name);
  // Raises the error for a name that is neither a word nor a variable.
  [[noreturn]] virtual void UnknownName(std::string_view name);
  // The bytes a string constant of the text stands for (the text itself by default).
  virtual std::string ConstantText(std::string_view text) { return std::string(text); }
  // Called after a successful compile; an exception here fails the parse.
  virtual void AfterCompile() {}

  void SetTextRules(std::shared_ptr<const TExprTextRules> rules);
  // Compiles the current text again, after an option it depends on changed.
  void Recompile();

 private:
  struct Program;
  struct Token;
  struct Node;
  class Compiler;

  const std::vector<const TExprWord*>* FindWords(std::string_view name) const;

  std::deque<TExprWord> words_;
  std::map<std::string, std::vector<const TExprWord*>> by_name_;  // upper-case names
  std::unique_ptr<Program> program_;
  std::string expression_;
  bool case_insensitive_ = true;
  bool partial_match_ = false;
  bool xbase_str_ = false;
  std::shared_ptr<const TExprTextRules> rules_;
  std::string scratch_[2];
};
