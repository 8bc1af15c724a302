// Tables written by independent tools (python3-dbf, GDAL, Perl XBase, shapelib, LibreOffice) read exactly as python3-dbfread reads them, and
// opening them read-only leaves every byte as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include "DbfError.h"
#include "CodePage.h"
#include "DbfFile.h"
#include "LangDriver.h"
#include "TestUtil.h"

using namespace testutil;

namespace {

struct PeerFixture {
  const char* table;
  const char* memo;  // companion file, or nullptr
  int level;
  int code_page;
  bool dbase4_memo;
};

class PeerRead : public ::testing::TestWithParam<PeerFixture> {};

TEST_P(PeerRead, ReadsAsDbfreadDoesAndWritesNothing) {
  const PeerFixture& f = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(f.table, dir);
  if (f.memo) CopyFixture(f.memo, dir);
  const std::string before = ReadFileBytes(path);

  TDbfFile file(path);
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  EXPECT_EQ(file.TableLevel(), f.level);
  EXPECT_EQ(file.FileCodePage(), f.code_page);
  const std::string ours = CanonicalDump(file);
  file.Close();

  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(ours, DbfreadDump(path, f.dbase4_memo));
  EXPECT_EQ(ReadFileBytes(path), before);
}

// python3-dbf writes dBase III tables as 0x83 with a language byte: level 3 by that version
// byte (dBase IV's memo byte is 0x8B) in the language byte's page, with a .dbt whose block
// size field is 0 (read as 512).
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PeerRead,
    ::testing::Values(PeerFixture{"p3.dbf", "p3.dbt", 3, 850, false},
                      PeerFixture{"fp2.dbf", "fp2.fpt", 25, 437, false},
                      PeerFixture{"vfp.dbf", "vfp.fpt", 25, 1252, false},
                      PeerFixture{"gdal.dbf", nullptr, 4, 1252, false},
                      PeerFixture{"xb4.dbf", "xb4.dbt", 4, 437, true},
                      PeerFixture{"xb3.dbf", "xb3.dbt", 3, 0, false},
                      // LibreOffice: dBase III with a memo file whose version byte is 0.
                      PeerFixture{"lo.dbf", "lo.dbt", 3, 0, false},
                      // dBase III by its language byte, yet its memos carry block headers.
                      PeerFixture{"xb4ld0.dbf", "xb4ld0.dbt", 3, 0, true},
                      PeerFixture{"cyr.dbf", nullptr, 4, 866, false},
                      PeerFixture{"shp.dbf", nullptr, 4, 1252, false}),
    [](const auto& info) {
      std::string n = info.param.table;
      return n.substr(0, n.find('.'));
    });

// GDAL leaves the language byte 0 and names the code page in a ".cpg" file beside the table;
// without that file the same bytes read through the ANSI page.
TEST(PeerRead, CodePageFileNamesThePageOfATableWithoutLanguageByte) {
  struct Case {
    const char* stem;
    const char* encoding;
    int page;
  };
  for (const Case& c : {Case{"gcpg1251", "cp1251", 1251}, Case{"gcpgu8", "utf-8", codepage::kUtf8}}) {
    TempDir dir;
    const std::string path = CopyFixture(std::string(c.stem) + ".dbf", dir);
    // Any case of the companion's name is found.
    WriteFileBytes(dir / (std::string(c.stem) + ".CPG"), ReadFileBytes(TestData(std::string(c.stem) + ".cpg")));
    const std::string expected = testutil::Run(std::string(VX_SYSTEM_PYTHON) + " " VX_TESTS_DIR "/dbfread_dump.py '" + path +
                                     "' --encoding=" + c.encoding);
    {
      TDbfFile file(path);
      ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
      EXPECT_EQ(file.FileCodePage(), 0) << c.stem;
      EXPECT_EQ(file.UseCodePage(), c.page) << c.stem;
      EXPECT_EQ(CanonicalDump(file), expected) << c.stem;
    }
    ::unlink((dir / (std::string(c.stem) + ".CPG")).c_str());
    TDbfFile file(path);
    ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
    EXPECT_EQ(file.UseCodePage(), codepage::AnsiCodePage()) << c.stem;
    EXPECT_NE(CanonicalDump(file), expected) << c.stem;
  }
}

TEST(PeerRead, CodePageFileSpellings) {
  struct Case {
    const char* text;
    int page;
  };
  for (const Case& c : {Case{"1251", 1251}, Case{"CP1251\r\n", 1251}, Case{"windows-1251", 1251},
                        Case{"ANSI 1252", 1252}, Case{"UTF-8", codepage::kUtf8}, Case{"utf8", codepage::kUtf8},
                        Case{"ISO-8859-5", 28595}, Case{"8859_1", 28591}, Case{"OEM 866", 866},
                        Case{"", 0}, Case{"Klingon", 0}, Case{"CP99999999", 0}})
    EXPECT_EQ(langdriver::CodePageFromCpg(c.text), c.page) << c.text;
}

TEST(PeerRead, GdalWideNumberKeepsItsLayout) {
  TDbfFile file(TestData("gdal.dbf"));
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  const TDbfFieldDef& ratio = file.FieldDefs()[2];
  EXPECT_EQ(ratio.Size(), 24);  // not clamped to 20: every later offset depends on it
  EXPECT_EQ(ratio.Precision(), 15);
  EXPECT_EQ(file.FieldDefs()[3].Offset(), 1 + 9 + 80 + 24);
}

TEST(PeerRead, UpperCaseCompanionMemoIsFound) {
  TempDir dir;
  const std::string path = dir / "P3.DBF";
  WriteFileBytes(path, ReadFileBytes(TestData("p3.dbf")));
  WriteFileBytes(dir / "p3.DBT", ReadFileBytes(TestData("p3.dbt")));
  TDbfFile file(path);
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
  ASSERT_TRUE(file.ReadRecord(1, rec.data()));
  TVariant v;
  ASSERT_TRUE(file.GetFieldData(5, rec.data(), v));
  EXPECT_EQ(v.str(), "hello");
}

TEST(PeerRead, ProductionIndexIsFoundWithoutRegardToCase) {
  TempDir dir;
  const std::string path = CopyFixture("xb4.dbf", dir);
  TDbfFile file(path);
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  EXPECT_EQ(file.ProductionIndexFileName(), "");
  WriteFileBytes(dir / "XB4.MDX", "");
  EXPECT_EQ(file.ProductionIndexFileName(), dir / "XB4.MDX");
}

TEST(PeerRead, ReopeningReadsTheSameTable) {
  TDbfFile file(TestData("vfp.dbf"));
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  const std::string first = CanonicalDump(file);
  const int fields = file.FieldCount();
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  EXPECT_EQ(file.FieldCount(), fields);
  EXPECT_EQ(CanonicalDump(file), first);
}

TEST(PeerRead, MissingMemoFileReadsEmpty) {
  TempDir dir;
  const std::string path = CopyFixture("fp2.dbf", dir);
  TDbfFile file(path);
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadWriteOpen));
  std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
  ASSERT_TRUE(file.ReadRecord(1, rec.data()));
  TVariant v;
  EXPECT_FALSE(file.GetFieldData(4, rec.data(), v));
  EXPECT_TRUE(v.IsNull());
  // Storing a value there has nowhere to go; it is refused, not dropped.
  EXPECT_THROW(file.SetFieldData(4, rec.data(), TVariant::String("lost?")), EDbfError);
}

}  // namespace
