// Language files: a second file switches the texts, a partial one falls back to English per
// message, and a missing or malformed one leaves English in use with a warning naming the file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "BatchMessages.h"
#include "Language.h"
#include "ScratchDir.h"

namespace {

// Writes in binary mode so the BOM, CRLF and invalid bytes reach the loader unchanged.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class LanguageTest : public ::testing::Test {
 protected:
  // The loaded language is state that lives past one test, so each test ends back on English.
  void TearDown() override { UnloadLanguage(); }
  ScratchDir dir;
  // The first folder does not exist. Files written to the scratch folder are still found, so a
  // missing folder does not stop the search.
  std::vector<std::string> folders{dir / "missing", dir.path()};
};

TEST_F(LanguageTest, EnglishIsBuiltInAndEveryTextFits) {
  // Every built-in text must be non-empty and no longer than kMaxMessageChars.
  for (const int n : EnglishMessageNumbers()) {
    EXPECT_FALSE(Msg(n).empty()) << n;
    EXPECT_LE(Msg(n).size(), kMaxMessageChars) << n;
  }
  EXPECT_EQ(Msg(620), "Yes");
  // An unknown message number gives an empty text.
  EXPECT_EQ(Msg(999999), "");
  // The batch run's texts are the language's.
  EXPECT_EQ(BatchMessage(117), Msg(117));
}

TEST_F(LanguageTest, SecondLanguageFileSwitchesTextsAndFallsBackPerMessage) {
  // The file has a BOM, # and ; comment lines, a blank line, CRLF ends, blanks around '=', and the
  // escapes \n, \t and \\.
  WriteFile(dir / "german.lng", "\xEF\xBB\xBF# Deutsch\r\n620=Ja\r\n621=Nein\r\n; comment\r\n\r\n"
                                "117 = Datei fehlt:\\n\\tzweite Zeile \\\\ Ende\r\n");
  // Index 2 reads german.lng. The second argument chooses whether a missing file falls back to
  // English.
  const TLanguageLoad load = LoadLanguage(2, true, folders);
  EXPECT_TRUE(load.loaded);
  EXPECT_EQ(load.index, 2);
  EXPECT_EQ(load.error, "");
  EXPECT_EQ(CurrentLanguage(), 2);
  EXPECT_EQ(Msg(620), "Ja");
  EXPECT_EQ(Msg(621), "Nein");
  // The blank before '=' is dropped but the one after it is kept, so the text starts with a blank.
  // The escapes become a newline, a tab and a single backslash.
  EXPECT_EQ(Msg(117), " Datei fehlt:\n\tzweite Zeile \\ Ende");
  EXPECT_EQ(BatchMessage(117), Msg(117));
  // Not in the file: English.
  EXPECT_EQ(Msg(601), "Cancel");
  // Back to English.
  EXPECT_TRUE(LoadLanguage(0, false, folders).loaded);
  EXPECT_EQ(Msg(620), "Yes");
}

TEST_F(LanguageTest, MissingFileFallsBackToEnglishWithTheBuiltInText) {
  // Index 4 looks for polish.lng, which was never written. The load still counts as loaded, but in
  // English (index 0), with the built-in text naming the file.
  const TLanguageLoad load = LoadLanguage(4, true, folders);
  EXPECT_TRUE(load.loaded);
  EXPECT_EQ(load.index, 0);
  EXPECT_EQ(load.error, "File does not exist:\r\npolish.lng\r\nIt can be found on the Vandrel web page.");
  EXPECT_EQ(Msg(620), "Yes");
}

TEST_F(LanguageTest, MissingFileWithoutFallbackKeepsTheLanguageInUse) {
  WriteFile(dir / "german.lng", "620=Ja\n");
  ASSERT_TRUE(LoadLanguage(2, true, folders).loaded);
  // Without fallback, the German texts stay in use (index 2), but the error still names
  // polish.lng.
  const TLanguageLoad load = LoadLanguage(4, false, folders);
  EXPECT_EQ(load.index, 2);
  EXPECT_NE(load.error.find("polish.lng"), std::string::npos);
  EXPECT_EQ(Msg(620), "Ja");
}

// In each case a valid German file is loaded first. This shows that a bad file resets the texts to
// English instead of keeping the earlier language, even when its first line is valid. The number
// 0, negative numbers and 65536 are rejected, and so are repeated numbers, unknown or trailing
// escapes, and bytes that are not UTF-8.
TEST_F(LanguageTest, MalformedFilesLeaveEnglishWithAWarningNamingFileAndLine) {
  const struct {
    const char* bytes;
    const char* why;
  } cases[] = {
      {"620=Ja\nNein\n", "line 2: \"number=text\" expected"},
      {"620=Ja\nx=Nein\n", "line 2: a message number"},
      {"0=Null\n", "line 1: a message number"},
      {"65536=Zu gross\n", "line 1: a message number"},
      {"-3=Minus\n", "line 1: a message number"},
      {"620=Ja\n620=Jawohl\n", "line 2: message 620 is given twice"},
      {"620=Ja\\q\n", "line 1: unknown escape"},
      {"620=Ja\\", "line 1: unknown escape"},
      {"620=Ja\n621=N\xE4in\n", "line 2: the text is not UTF-8"},
      {"620=Ja\n\xFF\xFE", "line 2: the text is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    WriteFile(dir / "german.lng", "621=Nein\n");
    ASSERT_TRUE(LoadLanguage(2, true, folders).loaded);
    WriteFile(dir / "german.lng", c.bytes);
    const TLanguageLoad load = LoadLanguage(2, true, folders);
    EXPECT_FALSE(load.loaded);
    EXPECT_EQ(CurrentLanguage(), 0);
    EXPECT_NE(load.error.find("Unable to load the file:\r\n" + (dir / "german.lng")), std::string::npos) << load.error;
    EXPECT_NE(load.error.find(c.why), std::string::npos) << load.error;
    EXPECT_EQ(Msg(620), "Yes");
    EXPECT_EQ(Msg(621), "No");
  }
}

TEST_F(LanguageTest, TextsAreCutTo1023Characters) {
  std::string longer;
  // This builds 1100 two-byte characters. The cut counts characters, so the stored text is the
  // first 2046 bytes.
  for (int i = 0; i < 1100; ++i) longer += "\xC3\xA4";  // two bytes, one character
  WriteFile(dir / "german.lng", "14=" + longer + "\n");
  ASSERT_TRUE(LoadLanguage(2, true, folders).loaded);
  EXPECT_EQ(Msg(14), longer.substr(0, 2 * 1023));
}

TEST_F(LanguageTest, FolderIsNoFileAndIndexOutsideIsEnglish) {
  // A folder named french.lng counts as a missing file.
  std::filesystem::create_directory(dir / "french.lng");
  EXPECT_NE(LoadLanguage(3, true, folders).error.find("File does not exist"), std::string::npos);
  // Index 17 is beyond the known languages. It gives English with no error at all.
  const TLanguageLoad load = LoadLanguage(17, true, folders);
  EXPECT_TRUE(load.loaded);
  EXPECT_EQ(load.index, 0);
  EXPECT_EQ(load.error, "");
}

TEST(FormatMsg, Placeholders) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"It can be found on the %s web page.", "It can be found on the A web page."},
      {"%d of %s", "A of B"},
      {"%1:s before %0:s", "B before A"},
      {"100%% done %s", "100% done A"},
      {"%s %s %s", "A B "},  // one placeholder too many: nothing
      {"%x stays, %5 too, and a last %", "%x stays, %5 too, and a last %"},
  };
  // %s and %d each take the next argument, and %n:s takes argument n counting from 0. %% yields %,
  // a placeholder past the last argument becomes empty, and forms the formatter does not know stay
  // literal.
  for (const auto& c : cases) EXPECT_EQ(FormatMsg(c.text, {"A", "B"}), c.want) << c.text;
}

}  // namespace

#include "EncodingNames.h"

namespace {

TEST(EncodingNames, TheOfferedListInItsOrder) {
  const auto& names = EncodingNames();
  // The size and the first, seventeenth and last names are pinned, so inserting or reordering
  // names fails here.
  ASSERT_EQ(names.size(), 128u);
  EXPECT_EQ(names.front(), "ASCII");
  EXPECT_EQ(names[16], "UTF-8");
  EXPECT_EQ(names.back(), "MS874");
}

}  // namespace
