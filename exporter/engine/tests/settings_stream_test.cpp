/*
 * Tests saving and loading an exporter's settings in the component stream format. Saving writes
 * only stored settings whose values differ from their defaults, and loading takes over only what
 * Assign copies. Malformed or unknown streams raise EMoxExportError. The first test builds the
 * expected bytes by hand, the second goes round through a stream and a file, and the third feeds
 * cut and hand-built streams to LoadFromStream.
 */
#include <gtest/gtest.h>

#include "ExportText.h"
#include "TestSupport.h"

TEST(SettingsStream, WritesOnlyStoredSettingsThatDifferFromTheirDefaults) {
  // Puts the process-wide ANSI code page back when the test ends, so later tests are not affected
  // by the change below.
  const RestoreOnExit<int> ansi(codepage::AnsiCodePage(), codepage::SetAnsiCodePage);
  codepage::SetAnsiCodePage(1252);
  TMoxExport2CSV w;
  w.ExportMode = TExportMode::emAppend;
  w.SetDestCols(200);
  w.NeedTitle = false;
  w.SetMappings({"A=x", "B=y"});
  TMemoryStream out;
  w.SaveToStream(out);
  // Hand-made from the component stream layout: signature, class, empty name, properties
  // (name as short string, type tag, value), two end markers.
  std::string expected = "TPF0";
  // A short string is one length byte followed by the bytes, so it cannot exceed 255 bytes.
  auto str = [&](std::string_view s) { expected += static_cast<char>(s.size()); expected += s; };
  str("TExportWrapper");
  str("");
  str("MoxExport.ExportMode");
  // Tag 7 marks an identifier value, here the enum name.
  expected += '\x07';
  str("emAppend");
  str("MoxExport.DestCols");
  // Tag 3 is a 16-bit little-endian integer: 200 is 0x00C8, written as C8 00.
  expected += std::string("\x03\xC8\x00", 3);  // 200 does not fit a signed byte
  str("MoxExport.NeedTitle");
  // Tag 8 alone carries the value false.
  expected += '\x08';
  str("MoxExport.Mappings.Strings");
  // Tag 1 opens a list; each item is a tag-6 string, and the zero byte closes the list.
  expected += '\x01';
  expected += '\x06'; str("A=x");
  expected += '\x06'; str("B=y");
  expected += '\x00';
  // These four are expected even though the test never set them.
  str("MoxExport.LineTerminator");
  expected += '\x06'; str("\r\n");
  str("MoxExport.Separator");
  expected += '\x06'; str(",");
  str("MoxExport.Delimiter");
  expected += '\x06'; str("\"");
  str("MoxExport.Charset");
  expected += '\x06'; str("ASCII");
  // Two zero bytes end the property list and then the object.
  expected += std::string(2, '\0');
  EXPECT_EQ(out.Data(), expected);
}

TEST(SettingsStream, LoadingTakesOverOnlyWhatAssignCopies) {
  TMoxExport2Text source;
  source.RecordRange = TRecordRange::rrToFirst;
  source.SetDestCols(3);
  source.NeedTitle = false;
  source.IncludeMemo = true;
  source.SetMappings({"A=1"});
  source.MaxRows = 7;
  source.SetSeparator(";");
  TMemoryStream s;
  source.SaveToStream(s);
  // Rewind so loading starts at the signature.
  s.Seek(0, TSeekOrigin::soBeginning);

  TMoxExport2CSV target;
  // Loading works across classes, here from a text writer's settings into a CSV writer.
  target.LoadFromStream(s);
  EXPECT_EQ(target.RecordRange, TRecordRange::rrToFirst);
  EXPECT_EQ(target.DestCols(), 3);
  EXPECT_FALSE(target.NeedTitle);
  EXPECT_TRUE(target.IncludeMemo);
  EXPECT_EQ(target.Mappings(), TStringList{"A=1"});
  EXPECT_EQ(target.MaxRows, -1);         // not copied by Assign
  EXPECT_EQ(target.Separator(), ",");    // not copied either

  testsupport::ScratchDir dir;
  source.SaveToFile(dir / "w.bin");
  TMoxExport2Text from_file;
  from_file.LoadFromFile(dir / "w.bin");
  EXPECT_EQ(from_file.DestCols(), 3);
}

TEST(SettingsStream, MalformedStreamsAreRefused) {
  TMoxExport2Text w;
  TMemoryStream good;
  w.SetMappings({"A=B"});
  w.SaveToStream(good);
  const std::string bytes = good.Data();
  auto load = [](const std::string& data) {
    TMemoryStream s;
    s.Write(data);
    s.Seek(0, TSeekOrigin::soBeginning);
    TMoxExport2Text t;
    t.LoadFromStream(s);
  };
  EXPECT_NO_THROW(load(bytes));
  EXPECT_THROW(load("XPF0"), EMoxExportError);
  // Every proper prefix of a good stream, the empty one included, must be refused, so each read
  // checks for the end of input.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_THROW(load(bytes.substr(0, cut)), EMoxExportError) << cut;
  std::string unknown = "TPF0";
  // 0x0E is the length of TExportWrapper, and the zero byte is the empty name.
  unknown += '\x0E'; unknown += "TExportWrapper"; unknown += '\0';
  // A well-formed property whose name is not a known setting is refused.
  unknown += '\x12'; unknown += "MoxExport.Password";
  unknown += '\x06'; unknown += '\x01'; unknown += 'x';
  unknown += std::string(2, '\0');
  EXPECT_THROW(load(unknown), EMoxExportError);
  std::string huge = "TPF0";
  huge += '\x0E'; huge += "TExportWrapper"; huge += '\0';
  huge += '\x13'; huge += "MoxExport.Separator";
  // Tag 12 carries a four-byte length, here 0x7FFFFFFF, far beyond the bytes present.
  huge += '\x0C'; huge += std::string("\xFF\xFF\xFF\x7F", 4);
  EXPECT_THROW(load(huge), EMoxExportError);
  std::string wrong_kind = "TPF0";
  wrong_kind += '\x0E'; wrong_kind += "TExportWrapper"; wrong_kind += '\0';
  wrong_kind += '\x13'; wrong_kind += "MoxExport.NeedTitle";
  // NeedTitle given as a string instead of a boolean tag is refused.
  wrong_kind += '\x07'; wrong_kind += '\x02'; wrong_kind += "no";
  wrong_kind += std::string(2, '\0');
  EXPECT_THROW(load(wrong_kind), EMoxExportError);
}
