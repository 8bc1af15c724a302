// Language drivers: the ID table, driver names, and the code pages that need tables of
// their own or cannot be converted.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DbfError.h"
#include "DbfFile.h"
#include "LangDriver.h"
#include "TestUtil.h"

using namespace testutil;

namespace {

// Each row pairs a language driver ID with the code page, locale and name suffix its table entry
// must hold; 0x8E has an empty suffix yet still gets a name in the next test, and 0x00 and 0x30
// check entries whose code page is 0.
TEST(LanguageTable, Entries) {
  struct Case {
    int id, code_page;
    std::uint32_t locale;
    const char* suffix;
  } cases[] = {{0x01, 437, 0x409, "US0"}, {0x26, 866, 0x419, "RU0"}, {0x7A, 936, 0x21004, "CS0"},
               {0x8E, 868, 0x402, ""},     {0x00, 0, 0x10000, ""},     {0x30, 0, 0, ""},
               {0xCB, 1253, 0x408, "GR0"}, {0x68, 895, 0x405, "CZ0"}};
  for (const Case& c : cases) {
    const auto& e = langdriver::Entry(c.id);
    // Each failure prints the ID, so the failing row can be found.
    EXPECT_EQ(e.code_page, c.code_page) << c.id;
    EXPECT_EQ(e.locale, c.locale) << c.id;
    EXPECT_STREQ(e.suffix, c.suffix) << c.id;
  }
  // IsDbaseRange is probed at both edges: 0x00 and 0x5D are in, 0x04 and 0x5E (the FOXDE437 ID
  // below) are out, so the range is not one block starting at zero.
  EXPECT_TRUE(langdriver::IsDbaseRange(0x00));
  EXPECT_TRUE(langdriver::IsDbaseRange(0x5D));
  EXPECT_FALSE(langdriver::IsDbaseRange(0x04));
  EXPECT_FALSE(langdriver::IsDbaseRange(0x5E));
}

// Each row checks a name three ways: built from page, locale and FoxPro flag, read back to its
// code page, and mapped to an ID. For example, page 1252 with locale 0x409 builds DBWINUS0, which
// maps to ID 0x57.
TEST(LanguageTable, NamesBuiltReadAndLookedUp) {
  struct Case {
    int code_page;
    std::uint32_t locale;
    bool foxpro;
    const char* name;
    int id;  // the ID the name reads back as
  } cases[] = {{1252, 0x409, false, "DBWINUS0", 0x57}, {437, 0x409, false, "DB437US0", 0x1B},
               {866, 0x419, false, "DB866RU0", 0x26}, {437, 0x407, true, "FOXDE437", 0x5E},
               {1252, 0x407, true, "FOXDEWIN", 0x61}, {868, 0x402, false, "BGDB868", 0x8E}};
  for (const Case& c : cases) {
    EXPECT_EQ(langdriver::BuildName(c.code_page, c.locale, c.foxpro), c.name);
    EXPECT_EQ(langdriver::CodePageFromName(c.name), c.code_page) << c.name;
    EXPECT_EQ(langdriver::IdFromName(c.name), c.id) << c.name;
  }
  // Names that BuildName never produces still resolve: a full DB1250CZ0 gives 1250, DBHEBREW gives
  // 1255, and an unknown name gives 0 rather than throwing.
  EXPECT_EQ(langdriver::CodePageFromName("DB1250CZ0"), 1250);
  EXPECT_EQ(langdriver::CodePageFromName("DBHEBREW"), 1255);
  EXPECT_EQ(langdriver::CodePageFromName("XYZ"), 0);
  // Page 850 with this locale selects an entry without a suffix, so no name can be built and the
  // result is empty rather than a partial name.
  EXPECT_EQ(langdriver::BuildName(850, 0x405, false), "");  // 0x9C has no suffix
}

TEST(LanguageTable, DefaultIdFollowsTheAnsiCodePageAndLanguage) {
  // DefaultLanguageId reads both the ANSI code page and LC_ALL, so both are saved and put back
  // when the test ends, even after a failed expectation.
  const RestoreOnExit<int> ansi(codepage::AnsiCodePage(), codepage::SetAnsiCodePage);
  const char* old = std::getenv("LC_ALL");
  // The lambda captures whether LC_ALL existed, so on exit it is either restored or removed, not
  // left set to an empty string.
  const RestoreOnExit<std::string> lc_all(old ? old : "", [had = old != nullptr](const std::string& v) {
    if (had) setenv("LC_ALL", v.c_str(), 1); else unsetenv("LC_ALL");
  });
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  codepage::SetAnsiCodePage(1251);
  // The language decides the ID as well as the page: Russian with 1251 gives 0xC9, German with
  // 1252 gives 0x61, the FOXDEWIN ID from the test above.
  EXPECT_EQ(langdriver::DefaultLanguageId(), 0xC9);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  codepage::SetAnsiCodePage(1252);
  EXPECT_EQ(langdriver::DefaultLanguageId(), 0x61);
}

// Rows check single bytes of pages 895, 867 and 620 against their UTF-8 text; Converter must
// return a converter for every one of these pages.
TEST(OwnCodePages, KamenickyAndMazoviaRoundTripEveryByte) {
  struct Case {
    int code_page;
    unsigned char byte;
    const char* utf8;
  } cases[] = {{895, 0x80, "\xc4\x8c"}, {895, 0x87, "\xc4\x8d"}, {895, 0xA0, "\xc3\xa1"},
               {895, 0xC4, "\xe2\x94\x80"}, {867, 0x9B, "\xc5\xa0"}, {620, 0x86, "\xc4\x85"},
               {620, 0x8F, "\xc4\x84"}, {620, 0x9C, "\xc5\x81"}, {620, 0xA5, "\xc5\x83"}};
  for (const Case& c : cases) {
    const codepage::CodePage* cp = langdriver::Converter(c.code_page);
    ASSERT_NE(cp, nullptr) << c.code_page;
    EXPECT_EQ(cp->ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8) << c.code_page;
  }
  // Only 895 and 620 are run over all 256 byte values. Converting to UTF-8 and back must return
  // the same bytes, so each table maps every byte to a distinct character.
  for (int page : {895, 620}) {
    const codepage::CodePage* cp = langdriver::Converter(page);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(cp->FromUtf8(cp->ToUtf8(all)), all) << page;
  }
}

TEST(OwnCodePages, BulgarianDriverIsNotInstalled) {
  // Page 868 has no converter. A table created with driver 0x8E therefore cannot convert text, and
  // a string write throws instead of storing unconverted bytes.
  EXPECT_EQ(langdriver::Converter(868), nullptr);
  TempDir dir;
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("W", 'C', 4, 0);
  TDbfFile file(dir / "bg.dbf");
  file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseIV, defs, 0x8E);
  EXPECT_FALSE(file.ConversionAvailable());
  std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
  file.InitRecord(rec.data());
  EXPECT_THROW(file.SetFieldData(0, rec.data(), TVariant::String("abc")), EDbfError);
  // The caller may choose a page (the OEM page, say); then text converts through it.
  file.SetUseCodePage(866);
  EXPECT_TRUE(file.ConversionAvailable());
  file.SetFieldData(0, rec.data(), TVariant::String("\xd0\x90"));
  // Once page 866 is chosen, the two-byte UTF-8 input becomes one byte, stored at rec[1] where
  // field W begins.
  EXPECT_EQ(rec[1], '\x80');
}

TEST(OwnCodePages, KamenickyTableReadsCzechText) {
  TempDir dir;
  TDbfFieldDefs defs(TXBaseVersion::xFoxPro);
  defs.AddNative("W", 'C', 6, 0);
  TDbfFile file(dir / "cz.dbf");
  // Driver 0x68 selects page 895, as the table test showed, so text is stored as Kamenicky bytes.
  file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xFoxPro, defs, 0x68);
  std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
  file.InitRecord(rec.data());
  file.SetFieldData(0, rec.data(), TVariant::String("\xc4\x8c" "esk\xc3\xa1"));  // "Česká"
  // Five characters fill five of the six bytes: Č becomes 0x80 and á becomes 0xA0, as in the byte
  // rows above, and the sixth byte is space padding.
  EXPECT_EQ(std::string(rec.data() + 1, 6), "\x80" "esk\xa0 ");
  file.AppendRecord(rec.data());
  file.Close();
  TDbfFile again(dir / "cz.dbf");
  ASSERT_TRUE(again.Open(TPagedFileMode::pfReadOnly));
  // After reopening, the page comes from the language byte stored in the file.
  EXPECT_EQ(again.FileCodePage(), 895);
  EXPECT_EQ(CanonicalDump(again), "1|W|\xc4\x8c" "esk\xc3\xa1\n");
}

}  // namespace
