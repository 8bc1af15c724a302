// The text of a field written straight from the record's bytes (what the CSV writer uses)
// must be exactly the text of the general way: the value read by GetFieldData and written
// by the value-to-text rules. Awkward stored texts either take the shortcut and agree, or
// decline it and leave the output untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DbfFile.h"
#include "DbfTable.h"
#include "AwkwardStoredValues.h"
#include "TestUtil.h"
#include "ValueText.h"

using namespace testutil;

namespace {


// The conventions each case is also written under; whatever the shortcut takes there must
// agree with the general way too.
std::vector<TFormatSettings> Conventions() {
  TFormatSettings comma = TFormatSettings::Default();
  comma.DecimalSeparator = ',';
  comma.DateSeparator = '.';
  comma.ShortDateFormat = "dd/mm/yyyy";
  comma.LongTimeFormat = "hh:nn";
  TFormatSettings names = TFormatSettings::Default();
  names.ShortDateFormat = "ddd d mmmm yy";
  return {TFormatSettings::Default(), comma, names};
}

// Types a format may have for a field: its own and others whose rules differ (a writer
// could give a field another type's format; the shortcut must then decline or agree).
std::vector<TFieldType> FormatTypes(TFieldType own) {
  using enum TFieldType;
  return {own, ftFloat, ftInteger, ftCurrency, ftSingle, ftBoolean, ftDate, ftDateTime, ftTime, ftString, ftMemo};
}

// Writes the field both ways under `format`; returns whether the shortcut was taken.
bool Compare(TDbfFile& file, int field, const char* rec, const TValueTextFormat& format, const std::string& what) {
  // A prefix that the shortcut must extend, never replace.
  std::string fast = "<";
  const bool took = file.AppendFieldText(field, rec, format, fast);
  TVariant v;
  file.GetFieldData(field, rec, v);
  std::string general = "<";
  format.Append(general, v);
  if (took) EXPECT_EQ(fast, general) << what;
  else EXPECT_EQ(fast, "<") << what << ": declined, yet wrote";
  return took;
}

using awkward::StoredCase;
using awkward::kCases;

class StoredText : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredText, ShortcutWritesWhatTheGeneralWayWrites) {
  const StoredCase& c = GetParam();
  TempDir dir;
  TDbfFile file(dir / "t.dbf");
  TDbfFieldDefs defs(VersionOfLevel(4));
  defs.AddNative("F", c.letter, c.size, c.prec);
  file.Create(TPagedFileMode::pfExclusiveCreate, VersionOfLevel(4), defs, 0x57);
  std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()), ' ');
  file.InitRecord(rec.data());
  const TDbfFieldDef& d = file.FieldDefs()[0];
  ASSERT_LE(c.stored.size(), static_cast<std::size_t>(d.Size()));
  std::memcpy(rec.data() + d.Offset(), c.stored.data(), c.stored.size());

  const TValueTextFormat own(d.FieldType(), TFormatSettings::Default(), false);
  std::string fast;
  EXPECT_EQ(file.AppendFieldText(0, rec.data(), own, fast), c.shortcut) << "\"" << c.stored << "\"";
  Compare(file, 0, rec.data(), own, "own type");
  std::string general;
  TVariant v;
  file.GetFieldData(0, rec.data(), v);
  own.Append(general, v);
  EXPECT_EQ(general, c.text) << "\"" << c.stored << "\"";

  for (const TFormatSettings& fs : Conventions())
    for (TFieldType type : FormatTypes(d.FieldType()))
      for (bool display : {false, true})
        Compare(file, 0, rec.data(), TValueTextFormat(type, fs, display),
                "\"" + c.stored + "\" as " + std::string(FieldTypeName(type)) + (display ? " shown" : "") +
                    " with separator " + fs.DecimalSeparator + " and " + fs.ShortDateFormat);
}

INSTANTIATE_TEST_SUITE_P(Fields, StoredText, ::testing::ValuesIn(kCases));

TEST(StoredText, NullFlagsAndMemosOfAFoxProTable) {
  TempDir dir;
  const std::string path = CopyFixture("vfp.dbf", dir);
  CopyFixture("vfp.fpt", dir);
  TDbfFile file(path);
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
  const TDbfFieldDefs& defs = file.FieldDefs();
  for (std::int64_t n = 1; n <= file.RecordCount(); ++n) {
    ASSERT_TRUE(file.ReadRecord(n, rec.data()));
    for (bool flagged : {false, true}) {
      // Every field null by its flag, then as stored.
      std::vector<char> copy = rec;
      if (flagged && file.NullFlagsField() >= 0)
        std::memset(copy.data() + defs[file.NullFlagsField()].Offset(), 0xFF,
                    static_cast<std::size_t>(defs[file.NullFlagsField()].Size()));
      for (int i = 0; i < defs.Count(); ++i) {
        const bool took = Compare(file, i, copy.data(), TValueTextFormat(defs[i].FieldType(), TFormatSettings::Default(), false),
                                  "record " + std::to_string(n) + " field " + defs[i].FieldName());
        if (defs[i].IsBlob()) {
          EXPECT_FALSE(took) << defs[i].FieldName();
        }
      }
    }
  }
}

TEST(StoredText, FieldsOfATableShowTheRecordBeingEdited) {
  TempDir dir;
  TDbfTable t;
  t.SetTableName(dir / "t.dbf");
  TDbfFieldDefs defs(VersionOfLevel(4));
  defs.AddNative("N", 'N', 12, 2);
  defs.AddNative("S", 'C', 10, 0);
  t.CreateTableFile(&defs);
  t.Exclusive = true;
  t.Open();
  t.Append();
  t.Fields(0).SetAsFloat(2.5);
  t.Fields(1).SetAsString("one");
  t.Post();
  t.Edit();
  t.Fields(0).SetAsFloat(-7.25);
  t.Fields(1).SetAsString("two");
  for (int i = 0; i < 2; ++i) {
    const TField& f = t.Fields(i);
    const TValueTextFormat format(f.DataType(), t.FormatSettings, false);
    std::string fast, general;
    ASSERT_TRUE(t.AppendFieldText(i, format, fast)) << "the shortcut is not taken for " << f.FieldName();
    format.Append(general, f.Value());
    EXPECT_EQ(fast, general);
    std::string through_field;
    f.AppendText(through_field, format);
    EXPECT_EQ(through_field, general);
  }
  EXPECT_EQ(t.Fields(0).AsString(), "-7.25");
  t.Cancel();
  std::string after;
  t.Fields(1).AppendText(after, TValueTextFormat(TFieldType::ftString, t.FormatSettings, false));
  EXPECT_EQ(after, "one");
  t.Close();
}

}  // namespace
