#include <gtest/gtest.h>

#include <string>

#include "CodePage.h"
#include "ExprText.h"

namespace {

std::string Upper(const TExprTextRules& r, std::string_view s) {
  std::string out;
  r.AppendUpper(out, s);
  return out;
}
std::string Lower(const TExprTextRules& r, std::string_view s) {
  std::string out;
  r.AppendLower(out, s);
  return out;
}
std::string Folded(const TExprTextRules& r, std::string_view s) {
  std::string out;
  r.AppendFolded(out, s);
  return out;
}

// Each page cases its own bytes: é is 0x82 in 850 and 0xE9 in 1252, É 0x90 and 0xC9.
TEST(ExprText, SingleBytePagesCaseTheirOwnCharacters) {
  const struct {
    int page;
    const char* lower;
    const char* upper;
  } cases[] = {
      {850, "abc\x82\x84\x94", "ABC\x90\x8E\x99"},   // é ä ö
      {1252, "abc\xE9\xE4\xF6", "ABC\xC9\xC4\xD6"},
      {866, "\xA0\xAF\xE0", "\x80\x8F\x90"},          // а п р
      {1251, "\xE0\xEF\xF0", "\xC0\xCF\xD0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const codepage::CodePage* page = codepage::Get(c.page);
    ASSERT_NE(page, nullptr);
    const auto rules = TExprTextRules::ForCodePage(page);
    EXPECT_EQ(Upper(*rules, c.lower), c.upper);
    EXPECT_EQ(Lower(*rules, c.upper), c.lower);
    EXPECT_EQ(Folded(*rules, c.upper), Folded(*rules, c.lower));
    // Bytes keep their length: a key stays as long as its field.
    EXPECT_EQ(rules->PrefixBytes(c.lower, 2), 2u);
  }
  // 0xE0 is Ó in 850 and à in 1252: each page leaves the other's letter alone.
  const auto r850 = TExprTextRules::ForCodePage(codepage::Get(850));
  EXPECT_EQ(Upper(*r850, "\xE0"), "\xE0");
  EXPECT_EQ(Lower(*r850, "\xE0"), "\xA2");  // ó
}

TEST(ExprText, DoubleBytePagesNeverCaseASecondByte) {
  const codepage::CodePage* sjis = codepage::Get(932);
  if (sjis == nullptr) GTEST_SKIP() << "code page 932 is not installed";
  const auto rules = TExprTextRules::ForCodePage(sjis);
  // 0x82 0x61 is one character whose second byte is the code of 'a'.
  EXPECT_EQ(Upper(*rules, "a\x82\x61" "b"), "A\x82\x61" "B");
  EXPECT_EQ(Lower(*rules, "A\x82\x41"), "a\x82\x41");
}

TEST(ExprText, Utf8CountsCharactersAndKeepsInvalidBytes) {
  const auto rules = TExprTextRules::Utf8();
  EXPECT_EQ(Upper(*rules, "müller ǆ"), "MÜLLER Ǆ");
  EXPECT_EQ(Lower(*rules, "ÀÉÎ"), "àéî");
  EXPECT_EQ(Folded(*rules, "MÜLLER"), Folded(*rules, "müller"));
  EXPECT_EQ(Upper(*rules, "a\xFF" "b"), "A\xFF" "B");
  EXPECT_EQ(rules->PrefixBytes("äöü", 2), 4u);
  EXPECT_EQ(rules->PrefixBytes("äöü", 9), 6u);
}

// Unicode's simple case mappings, where the other case takes a different number of bytes.
TEST(ExprText, Utf8CasesCharactersWhoseOtherCaseIsLongerOrShorter) {
  const auto& rules = *TExprTextRules::Utf8();
  EXPECT_EQ(Upper(rules, "ı ſ ɐ µ ÿ"), "I S Ɐ Μ Ÿ");
  EXPECT_EQ(Lower(rules, "İ Ɐ Ÿ Ω"), "i ɐ ÿ ω");
  EXPECT_EQ(Folded(rules, "ſ µ Ÿ"), "s μ ÿ");
}

TEST(ExprText, CompareBytesIsUnsignedAndShorterFirst) {
  EXPECT_LT(CompareBytes("abc", "abd"), 0);
  EXPECT_LT(CompareBytes("ab", "abc"), 0);
  EXPECT_GT(CompareBytes("\xE9", "z"), 0);
  EXPECT_EQ(CompareBytes("", ""), 0);
}

}  // namespace

// The byte-wise casing of ASCII text gives what the rules give, at every length and on the
// letters' edges ('@' 'A' 'Z' '[' and '`' 'a' 'z' '{'), and refuses other text.
TEST(ExprText, AsciiCasingMatchesTheRules) {
  const auto& rules = *TExprTextRules::Utf8();
  const std::string edges = "@AZ[`az{ 09~\x01\x7F";
  for (std::size_t n = 0; n <= 20; ++n) {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) s += edges[(k * 5 + n) % edges.size()];
    SCOPED_TRACE(s);
    std::string out;
    ASSERT_TRUE(AsciiLowered(s, out));
    EXPECT_EQ(out, Lower(rules, s));
    ASSERT_TRUE(AsciiUppered(s, out));
    EXPECT_EQ(out, Upper(rules, s));
    EXPECT_TRUE(IsPlainAscii(s));
    for (std::size_t at = 0; at < n; ++at) {
      std::string high = s, zero = s;
      high[at] = '\xC3';
      zero[at] = '\0';
      EXPECT_FALSE(AsciiLowered(high, out));
      EXPECT_FALSE(AsciiUppered(high, out));
      EXPECT_FALSE(IsPlainAscii(high));
      EXPECT_FALSE(IsPlainAscii(zero));
    }
  }
}
