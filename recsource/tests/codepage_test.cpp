/*
 * Tests conversion between code page bytes and UTF-8. Single-byte pages are checked byte by byte
 * against a table printed by a python3 subprocess. The other tests check unmappable input,
 * undefined bytes, multi-byte pages, registered tables, the pages picked for a locale and UTF-8
 * counting directly. Only SingleBytePagesAgreeWithPythonsCodecs depends on python3 being at
 * /usr/bin.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "CodePage.h"

using namespace codepage;

namespace {

// Python's codecs are an independent source for the single-byte tables: one line per byte
// 128..255, the code point in decimal or -1 where Python leaves the byte undefined.
std::string PythonTable(int page) {
  // The script prints one line per byte from 128 up, so the test below can read the lines in step
  // with its own byte loop.
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys\n"
      "for b in range(128,256):\n"
      "  try: print(ord(bytes([b]).decode('cp" + std::to_string(page) + "')))\n"
      "  except Exception: print(-1)\"";
  std::string out;
  // If popen fails, the text stays empty, and the test then stops at its "python gave no table"
  // assertion instead of passing with nothing checked.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

}  // namespace

TEST(CodePage, SingleBytePagesAgreeWithPythonsCodecs) {
  for (int page : {437, 737, 775, 850, 852, 857, 866, 1250, 1251, 1252, 1253, 1254, 1256, 1257}) {
    const CodePage* cp = Get(page);
    ASSERT_NE(cp, nullptr) << page;
    ASSERT_TRUE(cp->IsSingleByte());
    std::istringstream expected(PythonTable(page));
    for (int b = 128; b < 256; ++b) {
      long want = 0;
      ASSERT_TRUE(expected >> want) << "python gave no table for " << page;
      // Python gives no code point for these bytes, so there is nothing to compare;
      // UndefinedBytesSurviveARoundTrip covers them in 1252.
      if (want < 0) continue;
      const std::string utf8 = cp->ToUtf8(std::string(1, static_cast<char>(b)));
      // One byte in should give exactly one code point, so decoding only the first code point from
      // pos 0 is enough.
      std::size_t pos = 0;
      EXPECT_EQ(static_cast<long>(DecodeUtf8(utf8, pos)), want) << "cp" << page << " byte " << b;
      // and back
      EXPECT_EQ(cp->FromUtf8(utf8), std::string(1, static_cast<char>(b))) << page << " " << b;
    }
  }
}

TEST(CodePage, UnmappableCharactersBecomeQuestionMarksAndAreCounted) {
  const CodePage& cp1252 = *Get(1252);
  std::size_t unmapped = 0;
  // U+2019 exists in 1252 (0x92); the Cyrillic letter and U+FF07 (fullwidth apostrophe) do
  // not, and must not be replaced by a look-alike quote.
  EXPECT_EQ(cp1252.FromUtf8("a\u2019b\u0416c\uFF07", &unmapped), "a\x92" "b?c?");
  EXPECT_EQ(unmapped, 2u);
  unmapped = 0;
  // "\xC3" starts a two-byte sequence, but "(" cannot continue it, so only the lone lead byte
  // becomes "?" and counts once.
  EXPECT_EQ(cp1252.FromUtf8("x\xC3(y", &unmapped), "x?(y");  // broken UTF-8
  EXPECT_EQ(unmapped, 1u);
}

TEST(CodePage, UndefinedBytesSurviveARoundTrip) {
  const CodePage& cp1252 = *Get(1252);
  const std::string raw = "\x81\x8D\x8F\x90\x9D";
  const std::string text = cp1252.ToUtf8(raw);
  EXPECT_EQ(cp1252.FromUtf8(text), raw);
}

TEST(CodePage, MultiBytePagesGoThroughIconv) {
  const CodePage* sjis = Get(932);
  ASSERT_NE(sjis, nullptr);
  const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC";  // 日本
  const std::string bytes = sjis->FromUtf8(text);
  EXPECT_EQ(bytes, "\x93\xFA\x96\x7B");
  EXPECT_EQ(sjis->ToUtf8(bytes), text);
  std::size_t unmapped = 0;
  // Only the last byte and a lower bound on unmapped are checked, so the replacement text itself
  // is left to the converter.
  EXPECT_EQ(sjis->FromUtf8("a\u0416\u00E9b", &unmapped).back(), 'b');
  EXPECT_GE(unmapped, 1u);
  ASSERT_NE(Get(936), nullptr);
  ASSERT_NE(Get(949), nullptr);
  ASSERT_NE(Get(950), nullptr);
}

TEST(CodePage, UnknownPagesAreNotInstalled) {
  EXPECT_EQ(Get(12345), nullptr);
  // CodePagesForLocale still gives 720 for ar_EG below, so a locale can name a page that Get
  // cannot supply.
  EXPECT_FALSE(IsInstalled(720));
  EXPECT_TRUE(IsInstalled(kUtf8));
}

TEST(CodePage, OwnTablesCanBeRegistered) {
  char32_t upper[128] = {};
  upper[0] = 0x010C;  // a page where 0x80 is C with caron
  RegisterSingleByteTable(99001, upper);
  const CodePage* cp = Get(99001);
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(cp->ToUtf8("\x80"), "\xC4\x8C");
  EXPECT_EQ(cp->FromUtf8("\xC4\x8C"), "\x80");
}

TEST(CodePage, LocalesGiveTheWindowsPages) {
  // Language and region pick the pair and an encoding suffix does not; "C" and the empty locale
  // get the same pair as de_DE.
  const struct { const char* locale; int ansi, oem; } cases[] = {
      {"ru_RU.UTF-8", 1251, 866}, {"uk_UA", 1251, 866}, {"pl_PL.UTF-8", 1250, 852},
      {"el_GR", 1253, 737},       {"tr_TR", 1254, 857}, {"he_IL", 1255, 862},
      {"ar_EG", 1256, 720},       {"lt_LT", 1257, 775}, {"ja_JP.UTF-8", 932, 932},
      {"zh_CN.UTF-8", 936, 936},  {"zh_TW.UTF-8", 950, 950}, {"ko_KR", 949, 949},
      {"de_DE.UTF-8", 1252, 437}, {"C", 1252, 437},     {"", 1252, 437},
  };
  for (const auto& c : cases) {
    const LocaleCodePages p = CodePagesForLocale(c.locale);
    EXPECT_EQ(p.ansi, c.ansi) << c.locale;
    EXPECT_EQ(p.oem, c.oem) << c.locale;
  }
}

TEST(CodePage, Utf8Counting) {
  // Utf8Length counts code points: this text is 7 bytes but 6 code points, its first 2 code points
  // take 3 bytes, and asking for more code points than exist gives the whole byte length.
  EXPECT_EQ(Utf8Length("M\xC3\xBCller"), 6u);
  EXPECT_EQ(Utf8PrefixBytes("M\xC3\xBCller", 2), 3u);
  EXPECT_EQ(Utf8PrefixBytes("ab", 5), 2u);
}
