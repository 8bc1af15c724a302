/*
 * Tests the record source through its in-memory form. Each test adds field definitions and rows,
 * opens the source, then moves the cursor and passes through the edit, insert and append states,
 * checking values, flags and errors. Definitions and rows go in before Open, and field setters
 * throw unless a record is being edited or inserted. The last test covers query parameters.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "DataSet.h"
#include "MemDataSet.h"
#include "Params.h"
#include "ValueText.h"

namespace {

using enum TFieldType;

// NAME string(10), QTY integer, PRICE float, NOTE memo.
void Define(TMemDataSet& ds) {
  // FieldLookup reads this size back as the field's display width.
  ds.FieldDefs.Add({"NAME", ftString, 10});
  ds.FieldDefs.Add({"QTY", ftInteger, 0});
  ds.FieldDefs.Add({"PRICE", ftFloat, 0});
  ds.FieldDefs.Add({"NOTE", ftMemo, 0});
}

void Fill(TMemDataSet& ds, int n) {
  for (int i = 1; i <= n; ++i)
    ds.AppendRow({TVariant::String("r" + std::to_string(i)), TVariant::Integer(i),
                  TVariant::Float(i * 1.5), TVariant()});
}

// Counts every event sent to a view, whatever its kind, so a test can tell whether views heard
// anything.
struct Recorder : TDataLink {
  int events = 0;
  void DataEvent(TDataSet&, TDataEvent) override { ++events; }
};

}  // namespace

TEST(DataSet, EmptySourceHasEofAndBof) {
  TMemDataSet ds;
  Define(ds);
  ds.Open();
  // With no records, both flags are set together, and later moves on the empty source leave them
  // set without throwing.
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  ds.Last();
  EXPECT_TRUE(ds.Eof() && ds.Bof());
  ds.Next();
  ds.Prior();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.FieldByName("NAME").IsNull());
  EXPECT_EQ(ds.GetBookmark(), kNoBookmark);
}

TEST(DataSet, CursorWalksBothWaysAndSetsFlagsAtTheEnds) {
  TMemDataSet ds;
  Define(ds);
  Fill(ds, 3);
  ds.Open();
  std::string seen;
  for (ds.First(); !ds.Eof(); ds.Next()) seen += ds.FieldByName("NAME").AsString();
  EXPECT_EQ(seen, "r1r2r3");
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 3);  // Eof stays on the last record
  seen.clear();
  for (ds.Last(); !ds.Bof(); ds.Prior()) seen += ds.FieldByName("NAME").AsString();
  EXPECT_EQ(seen, "r3r2r1");
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST(DataSet, FieldLookup) {
  TMemDataSet ds;
  ds.Name = "orders";
  Define(ds);
  ds.Open();
  // Names match without regard to case, and FieldByName returns the very field object that
  // Fields(1) holds.
  EXPECT_EQ(&ds.FieldByName("qty"), &ds.Fields(1));
  EXPECT_EQ(ds.FindField("missing"), nullptr);
  try {
    ds.FieldByName("missing");
    FAIL();
  } catch (const EDatabaseError& e) {
    // The message starts with the source's Name, set above.
    EXPECT_STREQ(e.what(), "orders: Field 'missing' not found");
  }
  EXPECT_EQ(ds.FieldDefs.IndexOf("price"), 2);
  EXPECT_THROW(ds.FieldDefs.Find("nope"), EDatabaseError);
  EXPECT_EQ(ds.Fields(1).Alignment(), TAlignment::taRightJustify);
  EXPECT_EQ(ds.Fields(0).Alignment(), TAlignment::taLeftJustify);
  EXPECT_EQ(ds.Fields(0).DisplayWidth(), 10);
}

TEST(DataSet, BookmarksStayValidUntilTheirRecordIsDeleted) {
  TMemDataSet ds;
  Define(ds);
  Fill(ds, 5);
  ds.Open();
  ds.Next();
  ds.Next();
  const TBookmark third = ds.GetBookmark();
  ds.Last();
  ASSERT_TRUE(ds.BookmarkValid(third));
  ds.GotoBookmark(third);
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 3);
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 4);  // the next record becomes current
  EXPECT_FALSE(ds.BookmarkValid(third));
  // A bookmark to a deleted record throws instead of landing on a neighbour.
  EXPECT_THROW(ds.GotoBookmark(third), EDatabaseError);
  ds.Last();
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 4);  // deleting the last goes back one
  EXPECT_FALSE(ds.Eof());
}

TEST(DataSet, EditInsertPostAndCancel) {
  TMemDataSet ds;
  Define(ds);
  Fill(ds, 2);
  ds.Open();
  EXPECT_THROW(ds.FieldByName("NAME").SetAsString("x"), EDatabaseError);  // not editing
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("changed");
  ds.FieldByName("PRICE").SetAsString("2.75");
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "changed");  // the edit buffer is visible
  // Cancel drops the whole edit buffer, so the price set in the same edit is lost as well as the
  // name.
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "r1");
  ds.Edit();
  ds.FieldByName("PRICE").SetAsString("2.75");
  ds.Post();
  EXPECT_DOUBLE_EQ(ds.FieldByName("PRICE").AsFloat(), 2.75);

  ds.Last();
  ds.Insert();  // before the current record
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  ds.FieldByName("NAME").SetAsString("new");
  ds.Next();  // moving posts
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  std::string order;
  for (ds.First(); !ds.Eof(); ds.Next()) order += ds.FieldByName("NAME").AsString() + ",";
  // Insert at Last put "new" before r2, the record that was current then.
  EXPECT_EQ(order, "r1,new,r2,");

  ds.First();
  // Append followed by Cancel adds no row, so the count stays at the three rows.
  ds.Append();
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "r1");  // back where the insert started
}

TEST(DataSet, RequiredFieldsAndReadOnlyAreEnforced) {
  TMemDataSet ds;
  // The fourth member makes ID required: Post throws while ID is null, and the row stays in append
  // state, so ID can still be set and posted.
  ds.FieldDefs.Add({"ID", ftInteger, 0, true});
  ds.Open();
  ds.Append();
  EXPECT_THROW(ds.Post(), EDatabaseError);
  ds.FieldByName("ID").SetAsInteger(1);
  ds.Post();
  // Read-only blocks both entering edit and deleting.
  ds.SetReadOnly(true);
  EXPECT_THROW(ds.Edit(), EDatabaseError);
  EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST(DataSet, TextIsParsedByTheFieldType) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"D", ftDate, 0});
  ds.FieldDefs.Add({"B", ftBoolean, 0});
  ds.FieldDefs.Add({"C", ftCurrency, 0});
  ds.FieldDefs.Add({"N", ftInteger, 0});
  ds.FieldDefs.Add({"F", ftFloat, 0});
  ds.Open();
  ds.Append();
  ds.FieldByName("D").SetAsString("3/5/2024");
  ds.FieldByName("B").SetAsString("T");
  // Currency keeps four decimals, so this text is stored as 12.3457.
  ds.FieldByName("C").SetAsString("12.34567");
  ds.FieldByName("F").SetAsString("1.5E-5");
  // Text that is rejected throws EConvertError and leaves the field as it was: N stays null and D
  // keeps 3/5/2024.
  EXPECT_THROW(ds.FieldByName("N").SetAsString("12x"), EConvertError);
  EXPECT_THROW(ds.FieldByName("D").SetAsString("2/30/2024"), EConvertError);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("D").AsString(), "3/5/2024");
  EXPECT_TRUE(ds.FieldByName("B").AsBoolean());
  EXPECT_EQ(ds.FieldByName("C").AsString(), "12.3457");
  EXPECT_EQ(ds.FieldByName("F").AsString(), "1.5E-5");
  EXPECT_TRUE(ds.FieldByName("N").IsNull());
  // The date's text changes with settings changed after Post, so the field holds a date value, not
  // the typed text.
  ds.FormatSettings.ShortDateFormat = "dd.mm.yyyy";
  ds.FormatSettings.DateSeparator = '.';
  EXPECT_EQ(ds.FieldByName("D").AsString(), "05.03.2024");
}

TEST(DataSet, DisableControlsNestsAndSendsOneChangeAtTheEnd) {
  TMemDataSet ds;
  Define(ds);
  Fill(ds, 3);
  ds.Open();
  Recorder views;
  ds.AddDataLink(&views);
  int scrolls = 0;
  ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
  // The disables nest: views stay silent until the second EnableControls, which then sends them
  // one event for all the moves in between.
  ds.DisableControls();
  ds.DisableControls();
  for (ds.First(); !ds.Eof(); ds.Next()) {}
  ds.EnableControls();
  EXPECT_EQ(views.events, 0);
  ds.EnableControls();
  EXPECT_EQ(views.events, 1);
  EXPECT_EQ(scrolls, 4);  // events still fire, only views are paused
  ds.First();
  // Once controls are enabled again, a single move reaches the views.
  EXPECT_GT(views.events, 1);
  ds.RemoveDataLink(&views);
}

TEST(DataSet, FilterRecordHidesRecordsFromEveryMove) {
  TMemDataSet ds;
  Define(ds);
  Fill(ds, 6);
  ds.Open();
  // The handler returns true for each record to keep, here QTY 2, 4 and 6.
  ds.OnFilterRecord = [](TDataSet& d) { return d.FieldByName("QTY").AsInteger() % 2 == 0; };
  ds.SetFiltered(true);
  std::string seen;
  for (ds.First(); !ds.Eof(); ds.Next()) seen += ds.FieldByName("NAME").AsString();
  EXPECT_EQ(seen, "r2r4r6");
  // While Filtered is on, RecordCount counts only the records the filter keeps.
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 6);
}

TEST(DataSet, BlobsWriteTheirRawContent) {
  TMemDataSet ds;
  Define(ds);
  ds.AppendRow({TVariant::String("a"), TVariant::Integer(1), TVariant::Float(0),
                TVariant::String("line1\r\nline2")});
  ds.Open();
  std::ostringstream out;
  // SaveToStream writes the memo text untouched, CR LF included, while DisplayText shows only the
  // capitalised type marker because the value is not null.
  ds.FieldByName("NOTE").SaveToStream(out);
  EXPECT_EQ(out.str(), "line1\r\nline2");
  EXPECT_EQ(ds.FieldByName("NOTE").DisplayText(), "(MEMO)");
  EXPECT_EQ(ds.FieldByName("NOTE").AsString(), "line1\r\nline2");
}

TEST(Params, LookupAndTypedSetters) {
  TParams params;
  params.Add("From");
  params.Add("Limit");
  // Parameter names match without regard to case, and a typed setter also sets DataType, as the
  // check on params[0] shows.
  params.ParamByName("from").SetAsDateTime(45000.5);
  // 2^40 does not fit in 32 bits, so this checks that the full 64-bit value is kept.
  params.ParamByName("LIMIT").SetAsLargeInt(1LL << 40);
  EXPECT_EQ(params[0].DataType, ftDateTime);
  EXPECT_EQ(params[1].Value.integer(), 1LL << 40);
  EXPECT_EQ(params.FindParam("none"), nullptr);
  EXPECT_THROW(params.ParamByName("none"), EDatabaseError);
  params[1].Clear();
  EXPECT_TRUE(params[1].IsNull());
}
