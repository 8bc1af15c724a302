/*
 * Tests the expression language alone through TestRecordParser, without any table. Covered are
 * arithmetic and typing, STR and SUBSTR edge cases, null dates, pattern matching, error messages,
 * constant folding, nesting limits and user-defined words. Render turns a result into a type
 * letter and a value, so one string comparison checks both. Eval compiles a text with the given
 * options on a fresh parser and evaluates it against a record. ErrorOf returns the first message
 * from either the compile or the first evaluation, so compile-time and run-time failures can be
 * tested the same way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <string>

#include "ExprParser.h"
#include "TestRecord.h"

namespace {

// "I:3", "F:3.5", "S:[BCD]", "B:1": type and value in one comparable text.
std::string Render(const TExprValue& v) {
  std::string out(1, ExpressionTypeLetter(v.type));
  out += ':';
  switch (v.type) {
    case TExpressionType::etString:
      out += "[" + std::string(v.s) + "]";
      break;
    case TExpressionType::etFloat:
    case TExpressionType::etDateTime: {
      char buf[64];
      // Fifteen significant digits print whole floats without a fraction, so 42*1.5 shows as "63"
      // and 1.5e3 as "1500".
      std::snprintf(buf, sizeof buf, "%.15g", v.f);
      out += buf;
      break;
    }
    default:
      out += std::to_string(v.i);
  }
  return out;
}

// The default record holds NAME "SMITH", AGE 42, AMOUNT 12.5, BIG 5000000000 and FLAG true. The
// options are set before Parse because they affect compilation.
std::string Eval(std::string_view text, const TestRecord& rec = {}, bool ci = true,
                 bool partial = false) {
  TestRecordParser p;
  p.SetCaseInsensitive(ci);
  p.SetPartialMatch(partial);
  p.Parse(text);
  return Render(p.Eval(rec));
}

// The message of the compile, or of the first evaluation when the compile succeeds.
std::string ErrorOf(std::string_view text) {
  // Run-time errors such as integer division by zero are reached only through the evaluation
  // below.
  TestRecordParser p;
  try {
    p.Parse(text);
  } catch (const EParserException& e) {
    EXPECT_FALSE(p.HasExpression()) << text;
    return e.what();
  }
  try {
    p.Eval(TestRecord{});
  } catch (const EParserException& e) {
    return e.what();
  }
  return "no error";
}

struct Case {
  const char* text;
  const char* expected;
};

TEST(ExprParser, EvaluatesByTheLanguageRules) {
  // Worked examples: "AGE / 5 - 20 / 3" is 42/5=8 minus 20/3=6, giving 2. "100 - 10 * 2 / 4 + 1"
  // is 100-5+1=96. "$ffffffff" is all 32 bits set, which reads as -1. Strings compare
  // case-insensitively here because Eval defaults to that.
  const Case cases[] = {
      // grouping: * and / before + and -, one level from the left, brackets first
      {"10 - 4 - 3", "I:3"},
      {"2 * 3 + 4", "I:10"},
      {"2 + 3 * 4", "I:14"},
      {"(2 * 3) + 4", "I:10"},
      {"2 * (3 + 4)", "I:14"},
      {"100 / 10 / 5", "I:2"},
      {"100 - 10 * 2 / 4 + 1", "I:96"},
      {"((((7))))", "I:7"},
      // integer division truncates; mixed operands go to floating point or 64 bits
      {"7 / 2", "I:3"},
      {"AGE / 5 - 20 / 3", "I:2"},
      {"7.0 / 2", "F:3.5"},
      {"7 / 2.0", "F:3.5"},
      {"AGE * 1.5", "F:63"},
      {"AGE + BIG", "L:5000000042"},
      {"BIG / 7", "L:714285714"},
      {"BIG * 0.5", "F:2500000000"},
      // constants
      {"$FF + 1", "I:256"},
      {"$ffffffff", "I:-1"},
      {"1.5e3", "F:1500"},
      {"2.5e-1", "F:0.25"},
      {".5 + .25", "F:0.75"},
      {"'AB' + \"CD\"", "S:[ABCD]"},
      {"\"it's\"", "S:[it's]"},
      {"'open to the end", "S:[open to the end]"},
      {"NAME + '!'", "S:[SMITH!]"},
      // integer overflow wraps instead of trapping
      {"2147483647 + 1", "I:-2147483648"},
      {"$80000000 / (0 - 1)", "I:-2147483648"},
      {"65536 * 65536", "I:0"},
      // functions
      {"STR(3.14159, 8, 2)", "S:[    3.14]"},
      {"STR(42)", "S:[42]"},
      {"STR(AGE, 5)", "S:[   42]"},
      {"STR(12345, 3)", "S:[345]"},
      {"STR(42, 4, 2)", "S:[  42.00]"},
      {"STR(2.5, 3)", "S:[  3]"},
      {"STR(0.125, 5, 2)", "S:[ 0.13]"},
      {"STR(0.1, 22, 20)", "S:[0.10000000000000000000]"},
      {"STR(3.5)", "S:[                 4]"},
      {"STR(1234.5678, 6, 2)", "S:[1234.5]"},
      {"STR(AMOUNT, 6, 1)", "S:[  12.5]"},
      {"STR(BIG)", "S:[5000000000]"},
      {"STR(BIG, 12, 1)", "S:[  5000000000.0]"},
      {"STR(BIG, 4)", "S:[0000]"},
      {"STR(7 / 0.0, 5)", "S:[  INF]"},
      {"STR(1.0e20, 30, 2)", "S:[        1.0000000000000000E+20]"},
      {"DTOS(BORN)", "S:[20010305]"},
      {"SUBSTR('ABCDEF', 2, 3)", "S:[BCD]"},
      {"SUBSTR('ABC', 2, 10)", "S:[BC]"},
      {"SUBSTR('ABC', 4, 1)", "S:[]"},
      {"SUBS('ABCDEF', 3, 2)", "S:[CD]"},
      {"SUBSTR(NAME, 1, 3) + DTOS(BORN)", "S:[SMI20010305]"},
      {"subs('Müller', 2, 3)", "S:[üll]"},
      {"UPPER('abc') + LOWER('XyZ')", "S:[ABCxyz]"},
      {"UPPERCASE('groß') + LOWERCASE('ÄÖÜ')", "S:[GROß" "äöü]"},
      // comparisons and logic
      {"1 < 2 AND 2 < 3", "B:1"},
      {"1 = 1 OR 1 = 2 AND 1 = 2", "B:1"},
      {"(1 = 1 OR 1 = 2) AND 1 = 2", "B:0"},
      {"NOT 1 > 2", "B:1"},
      {"NOT 1 = 1 OR 1 = 1", "B:1"},
      {"NOT (1 = 1 OR 1 = 1)", "B:0"},
      {"NOT NOT FLAG", "B:1"},
      {"FLAG AND AGE >= 42 AND AGE <= 42 AND AGE <> 41", "B:1"},
      {"AMOUNT > AGE / 4", "B:1"},
      {"BIG > 2147483647", "B:1"},
      {"0.1 + 0.2 = 0.3", "B:0"},
      {"NAME = 'smith'", "B:1"},
      {"'smith' = NAME AND 'SMITH' + 'x' > NAME + 'W'", "B:1"},
      {"NAME < 'smiths'", "B:1"},
      {"NAME >= 'SMITH' AND NAME <= 'smith'", "B:1"},
      {"'a_' < 'AB'", "B:1"},
  };
  // Each case gets its own parser through Eval, so no case inherits options or state from another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Eval(c.text), c.expected);
  }
}

TEST(ExprParser, StrOfIntegersLosesDigitsFromTheLeftLikeTableFields) {
  const struct {
    std::int32_t age;
    const char* text;
    const char* expected;
  } cases[] = {
      {-42, "STR(AGE)", "S:[-42]"},
      {-5, "STR(AGE, 3)", "S:[ -5]"},
      {-123, "STR(AGE, 3)", "S:[-23]"},
      {-12345, "STR(AGE, 3)", "S:[-45]"},
      {-2147483647 - 1, "STR(AGE)", "S:[-2147483648]"},
      {7, "STR(AGE, 0)", "S:[7]"},           // widths below 1 are taken as 1
      {7, "STR(AGE, 1000)", nullptr},        // and above 255 as 255
      {-7, "AGE / 2", "I:-3"},
      {-7, "SUBSTR('ABC', AGE, 2)", "S:[AB]"},  // a start before the text starts at 1
      {-7, "SUBSTR('ABC', 2, AGE)", "S:[]"},    // a negative count takes nothing
  };
  // STR keeps the sign and the rightmost digits that fit, so -123 at width 3 gives "-23".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TestRecord r;
    r.age = c.age;
    if (c.expected != nullptr) {
      EXPECT_EQ(Eval(c.text, r), c.expected);
    } else {
      TestRecordParser p;
      p.Parse(c.text);
      // The width 1000 is taken as 255, so the result is 254 spaces followed by "7".
      EXPECT_EQ(p.Eval(r).s, std::string(254, ' ') + "7");
    }
  }
}

// A NaN date counts as null, and a value far outside the date range also gives eight blanks. Zero
// gives 18991230.
TEST(ExprParser, NullDateGivesBlankDtos) {
  TestRecord r;
  r.born = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Eval("DTOS(BORN)", r), "S:[        ]");
  r.born = 0;  // the zero date is a date
  EXPECT_EQ(Eval("DTOS(BORN)", r), "S:[18991230]");
  r.born = 1e300;
  EXPECT_EQ(Eval("DTOS(BORN)", r), "S:[        ]");
}

TEST(ExprParser, PartialAndCaseInsensitiveMatching) {
  const struct {
    const char* pattern;
    bool ci, partial, expected;
  } cases[] = {
      {"sm*", true, true, true},      {"sm*", true, false, false},
      {"SM*", false, true, true},     {"sm*", false, true, false},
      {"*IT*", true, true, true},     {"*TH", true, true, true},
      {"*SMITH", true, true, true},   {"SMITH*", true, true, true},
      {"SMITHSON*", true, true, false}, {"*XSMITH", true, true, false},
      {"*", true, true, true},        {"**", true, true, true},
      {"SMIT", true, true, false},    {"S*H", true, true, false},
      {"smith", true, false, true},   {"smith", false, false, false},
      {"*IT*", true, false, false},
  };
  // From the cases, a star works only at either end of a pattern ("S*H" fails while "*IT*"
  // matches). Without partial matching, a star is just a character.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Eval(std::string("NAME = '") + c.pattern + "'", {}, c.ci, c.partial),
              c.expected ? "B:1" : "B:0");
  }
  // Only = matches patterns; the other comparisons see the whole text.
  EXPECT_EQ(Eval("NAME <> 'SM*'", {}, true, true), "B:1");
  TestRecord r;
  r.name = "Grüße";
  EXPECT_EQ(Eval("NAME = '*ÜSSE'", r, true, true), "B:0");  // simple folding: ß stays ß
  EXPECT_EQ(Eval("NAME = '*ÜßE'", r, true, true), "B:1");
}

// A text compared with a constant on its right is folded only as far as the comparison needs;
// with the constant on the left the whole text is folded first. Both must agree, also where
// a character folds to an ASCII letter (the Kelvin sign to k, the long s to s).
TEST(ExprParser, ComparingWithAConstantOnEitherSideAgrees) {
  const char* names[] = {"SMITH", "smith", "Smithson", "Sm", "", "M\u00fcller", "\u212Aate",
                         "\u017Fmith", "zz", "A\u00dfb", "S\u00c9",
                         "Customer 12345", "CUSTOMER 1234\u00c9", "customer [12]@", "Customer\u212A12",
                         "[Cust]@XYZ"};
  const char* constants[] = {"smith", "SM", "sm", "m\u00fcller", "kate", "", "zz", "a\u00dfb", "s\u00e9",
                             "customer 12345", "customer 1234", "customer 123456", "customer {12}`",
                             "customerk12", "{cust}`xyz"};
  const struct {
    const char* op;
    const char* mirrored;
  } ops[] = {{"=", "="}, {"<>", "<>"}, {"<", ">"}, {">", "<"}, {"<=", ">="}, {">=", "<="}};
  // Counts UTF-8 lead bytes, which are bytes not of the form 10xxxxxx, so "müller" has 7 bytes but
  // 6 characters. That keeps the SUBSTR length in characters.
  const auto Characters = [](std::string_view s) {
    return std::count_if(s.begin(), s.end(), [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; });
  };
  TestRecord r;
  // Both parsers are re-parsed for every constant and operator. The mirrored operator keeps the
  // meaning, so "NAME < c" is checked against "c > NAME".
  for (const bool ci : {true, false}) {
    TestRecordParser right, left;
    right.SetCaseInsensitive(ci);
    left.SetCaseInsensitive(ci);
    for (const char* c : constants) {
      for (const auto& op : ops) {
        right.Parse(std::string("NAME ") + op.op + " '" + c + "'");
        left.Parse(std::string("'") + c + "' " + op.mirrored + " NAME");
        for (const char* name : names) {
          SCOPED_TRACE(std::string(name) + " " + op.op + " " + c + (ci ? ", any case" : ""));
          r.name = name;
          // Comparison results live in the integer slot, so comparing .i compares the two truth
          // values.
          EXPECT_EQ(right.Eval(r).i, left.Eval(r).i);
        }
      }
      // With partial matching, "text*" asks for the text's first characters.
      right.SetPartialMatch(true);
      left.SetPartialMatch(true);
      right.Parse(std::string("NAME = '") + c + "*'");
      left.Parse(std::string("'") + c + "' = SUBSTR(NAME, 1, " + std::to_string(Characters(c)) + ")");
      for (const char* name : names) {
        SCOPED_TRACE(std::string(name) + " = " + c + "*" + (ci ? ", any case" : ""));
        r.name = name;
        EXPECT_EQ(right.Eval(r).i, left.Eval(r).i);
      }
      // This resets partial matching, so each constant's ordinary comparisons run with it off.
      right.SetPartialMatch(false);
      left.SetPartialMatch(false);
    }
  }
}

// Integer division truncates toward zero, as C++ divides, whatever the divisor.
TEST(ExprParser, IntegerDivisionTruncatesTowardZero) {
  // The expected quotients come from C++'s own / on the same operands, including values beyond 32
  // bits.
  const std::int64_t dividends[] = {-9, -8, -7, -1, 0, 1, 7, 8, 9, 5000000001LL, -5000000001LL,
                                    std::numeric_limits<std::int64_t>::min() + 1,
                                    std::numeric_limits<std::int64_t>::max()};
  TestRecordParser p;
  TestRecord r;
  for (const int divisor : {1, 2, 4, 8, 1024, 3, -2, -3, 7}) {
    // A negative divisor is written as (0 - n) because the language has no leading minus; "-5 >
    // AGE" is an error.
    p.Parse("BIG / " + std::string(divisor < 0 ? "(0 - " + std::to_string(-divisor) + ")" : std::to_string(divisor)));
    for (const std::int64_t a : dividends) {
      SCOPED_TRACE(std::to_string(a) + " / " + std::to_string(divisor));
      r.big = a;
      EXPECT_EQ(p.Eval(r).i, a / divisor);
    }
    p.Parse("AGE / " + std::string(divisor < 0 ? "(0 - " + std::to_string(-divisor) + ")" : std::to_string(divisor)));
    for (const std::int32_t a : {-9, -8, -7, -1, 0, 1, 7, 8, 9, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()}) {
      SCOPED_TRACE("AGE " + std::to_string(a) + " / " + std::to_string(divisor));
      r.age = a;
      EXPECT_EQ(p.Eval(r).i, a / divisor);
    }
  }
  // A quotient multiplied further, wrapping as any product does.
  for (const int divisor : {1, 2, 8}) {
    p.Parse("BIG / " + std::to_string(divisor) + " * 3");
    for (const std::int64_t a : dividends) {
      SCOPED_TRACE(std::to_string(a) + " / " + std::to_string(divisor) + " * 3");
      r.big = a;
      // The product is taken in unsigned arithmetic and cast back. This wraps modulo 2^64 as the
      // parser does, without signed overflow in the test itself.
      EXPECT_EQ(p.Eval(r).i, static_cast<std::int64_t>(static_cast<std::uint64_t>(a / divisor) * 3u));
    }
    p.Parse("AGE / " + std::to_string(divisor) + " * 3");
    for (const std::int32_t a : {-9, -7, 0, 7, 9, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()}) {
      SCOPED_TRACE("AGE " + std::to_string(a) + " / " + std::to_string(divisor) + " * 3");
      r.age = a;
      // The 32-bit case wraps the same way modulo 2^32, matching AGE's integer type.
      EXPECT_EQ(p.Eval(r).i, static_cast<std::int32_t>(static_cast<std::uint32_t>(a / divisor) * 3u));
    }
  }
}

TEST(ExprParser, ErrorsCarryTheLanguageMessages) {
  // As the cases show, "1E5" splits into the number 1 and the unknown word E5, while "1e5" is
  // rejected as an integer. The last three cases compile and fail only on evaluation.
  const Case cases[] = {
      {"(1 + 2", "Unequal brackets"},
      {"1 + 2)", "Unequal brackets"},
      {")1(", "Unequal brackets"},
      {"1 2", "Missing operator between '1' and '2'"},
      {"NAME 'x'", "Missing operator between 'NAME' and ''x''"},
      {"1 + (", "Missing closing bracket"},
      {"(1)(2)", "Missing operator between )("},
      {"(1) AGE", "Missing operator between ) and constant/variable"},
      {"AGE (1)", "Missing operator between constant/variable and ("},
      {"1 +", "Function or operand has too few arguments"},
      {"-5 > AGE", "Function or operand has too few arguments"},
      {"SUBSTR('A', 1)", "Function or operand has too few arguments"},
      {"UPPER", "Function or operand has too few arguments"},
      {"UPPER('a', 'b')", "Function or operand has too many arguments"},
      {"STR(1, 2, 3, 4)", "Function or operand has too many arguments"},
      {"1 NOT 2", "Function or operand has too many arguments"},
      {"UPPER(1)", "Argument type mismatch"},
      {"1 + 'a'", "Argument type mismatch"},
      {"FLAG = FLAG", "Argument type mismatch"},
      {"BORN > 1", "Argument type mismatch"},
      {"1 AND 2", "Argument type mismatch"},
      {"1, 2", "Operator/function missing"},
      {"()", "Operator/function missing"},
      {"", "Operator/function missing"},
      {"STR(1) STR(2)", "Operator/function missing"},
      {"STR(1,,2)", "Operator/function missing"},
      {"NOSUCH = 1", "Index based on unknown field \"NOSUCH\"."},
      {"1E5", "Index based on unknown field \"E5\"."},
      {"AGE # 1", "Index based on unknown field \"#\"."},
      {"AGE != 1", "Index based on unknown field \"!=\"."},
      {"2147483648", "'2147483648' is not a valid integer value"},
      {"1e5", "'1e5' is not a valid integer value"},
      {"$100000000", "'$100000000' is not a valid integer value"},
      {"1.5e999", "'1.5e999' is not a valid floating point value"},
      {"1 / 0 > 1", "Division by zero"},
      {"STR(1 / (AGE - AGE))", "Division by zero"},
      {"BIG / (BIG - BIG)", "Division by zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorOf(c.text), c.expected);
  }
}

TEST(ExprParser, DivisionByZeroInFoldedConstantsFailsTheCompile) {
  TestRecordParser p;
  // STR makes the subtree a string one, so it is folded and the division runs during Parse. The
  // failure then clears the expression.
  EXPECT_THROW(p.Parse("STR(1 / 0) = 'x'"), EParserException);
  EXPECT_FALSE(p.HasExpression());
  // An integer subtree is not folded, so its division fails when it is evaluated.
  p.Parse("1 / 0");
  EXPECT_THROW(p.Eval(TestRecord{}), EParserException);
  // Floating-point division by zero is IEEE arithmetic, not an error.
  EXPECT_EQ(Eval("7 / 0.0 > 1.0e308"), "B:1");
}

TEST(ExprParser, NestingIsLimited) {
  // Exactly kMaxNesting brackets pass and one more fails. A long + chain also counts as nesting:
  // 200 terms pass, 100000 fail. Twice the limit of UPPER calls fails as well.
  const int limit = TCustomExpressionParser::kMaxNesting;
  const auto brackets = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
  const auto chain = [](int n) {
    std::string s = "1";
    for (int k = 1; k < n; ++k) s += "+1";
    return s;
  };
  EXPECT_EQ(Eval(brackets(limit)), "I:1");
  EXPECT_EQ(ErrorOf(brackets(limit + 1)), "Expression nested too deeply");
  EXPECT_EQ(ErrorOf(brackets(100000)), "Expression nested too deeply");
  EXPECT_EQ(Eval(chain(200)), "I:200");
  EXPECT_EQ(ErrorOf(chain(100000)), "Expression nested too deeply");
  std::string calls = "NAME";
  for (int k = 0; k < 2 * limit; ++k) calls = "UPPER(" + calls + ")";
  EXPECT_EQ(ErrorOf(calls), "Expression nested too deeply");
}

TEST(ExprParser, CompiledForm) {
  TestRecordParser p;
  p.Parse("NAME");
  EXPECT_EQ(p.StepCount(), 0u);
  EXPECT_NE(p.SingleVariable(), nullptr);
  EXPECT_EQ(p.ResultType(), TExpressionType::etString);

  // String, boolean and float subtrees without variables are folded; integer ones are not.
  const struct {
    const char* text;
    std::size_t steps;
  } cases[] = {
      {"'A' + 'B' + UPPER('c')", 0}, {"STR(1.5, 3, 1) + NAME", 1}, {"1 + 2", 1},
      {"1.0 + 2", 0},                {"(1 + 2) * 3 > 4 OR NAME = 'X'", 2},
      {"UPPER(NAME) + DTOS(BORN)", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    p.Parse(c.text);
    EXPECT_EQ(p.StepCount(), c.steps);
    EXPECT_EQ(p.SingleVariable(), nullptr);
  }

  // A field used twice is read once; both uses see the same record.
  p.Parse("NAME + NAME");
  TestRecord r;
  r.name = "AB";
  // Changing the record changes both uses, so the single read happens on every evaluation and
  // nothing is kept between records.
  EXPECT_EQ(p.Eval(r).s, "ABAB");
  r.name = "XYZ";
  EXPECT_EQ(p.Eval(r).s, "XYZXYZ");
}

TEST(ExprParser, FailedParseLeavesNoExpression) {
  TestRecordParser p;
  p.Parse("AGE > 1");
  EXPECT_TRUE(p.HasExpression());
  // The failed parse also discards the earlier "AGE > 1", so the parser is left empty rather than
  // keeping the old expression.
  EXPECT_THROW(p.Parse("AGE >"), EParserException);
  EXPECT_FALSE(p.HasExpression());
  EXPECT_EQ(p.Expression(), "");
  EXPECT_THROW(p.Eval(TestRecord{}), std::logic_error);
}

// The folded comparison is recomputed with each new option. 'SMITH' = 'sm*' is false without
// partial matching, true with it, and false again once case matters. The expression text stays the
// same throughout.
TEST(ExprParser, ChangingAnOptionRecompiles) {
  TestRecordParser p;
  p.Parse("'SMITH' = 'sm*'");  // folded to a constant while compiling
  EXPECT_FALSE(p.Eval(TestRecord{}).Boolean());
  p.SetPartialMatch(true);
  EXPECT_TRUE(p.Eval(TestRecord{}).Boolean());
  p.SetCaseInsensitive(false);
  EXPECT_FALSE(p.Eval(TestRecord{}).Boolean());
  EXPECT_EQ(p.Expression(), "'SMITH' = 'sm*'");
}

// With xBase STR, the default width is 10, right-aligned, and floats are rounded, so 12.5 becomes
// "13". 5000000000*1000000000+1 still fits in 64 bits, and its 19 digits in width 21 leave two
// spaces.
TEST(ExprParser, XBaseStrGivesFixedWidthKeys) {
  TestRecordParser p;
  p.SetXBaseStr(true);
  const Case cases[] = {
      {"STR(AGE)", "        42"},
      {"STR(AGE, 6, 2)", " 42.00"},
      {"STR(AMOUNT)", "        13"},
      {"STR(AMOUNT, 8, 3)", "  12.500"},
      {"STR(BIG)", "5000000000"},
      {"STR(BIG * 1000000000 + 1, 21)", "  5000000000000000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    p.Parse(c.text);
    EXPECT_EQ(p.Eval(TestRecord{}).s, c.expected);
  }
}

// A signature has one letter per argument, and seven letters are rejected. With min_args 2, SIX
// accepts 3 and 6 arguments. Its result is the argument count, so the sum is 3+6=9.
TEST(ExprParser, WordsAreLimitedToSixArguments) {
  TestRecordParser p;
  TExprWord w;
  w.name = "SEVEN";
  w.signature = "IIIIIII";
  w.min_args = 7;
  w.func = [](TExprStep& st) { st.result->i = st.arg_count; };
  try {
    p.DefineWord(w);
    FAIL() << "a seven-argument word was accepted";
  } catch (const EParserException& e) {
    EXPECT_STREQ(e.what(), "Too many arguments");
  }
  w.name = "SIX";
  w.signature = "IIIIII";
  w.min_args = 2;
  p.DefineWord(w);
  p.Parse("six(1, 2, 3) + SIX(1, 2, 3, 4, 5, 6)");
  EXPECT_EQ(p.Eval(TestRecord{}).i, 9);
}

}  // namespace
