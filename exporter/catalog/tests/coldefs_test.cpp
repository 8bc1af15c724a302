// Column definitions: type captions and names, lookups and the stream form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ColDefs.h"
#include "MemDataSet.h"

namespace {

using enum TFieldType;

TEST(ColDefs, TypeCaptions) {
  auto FieldTypeName = [](TFieldType t) { return MoxTblUtils::FieldTypeName(t); };
  EXPECT_EQ(FieldTypeName(ftString), "String");
  EXPECT_EQ(FieldTypeName(ftTypedBinary), "TypedBinary");
  EXPECT_EQ(FieldTypeName(ftCursor), "Unknown");
  EXPECT_EQ(FieldTypeName(ftUnknown), "Unknown");
  EXPECT_EQ(FieldTypeName(ftFixedChar), "FixedChar");
  EXPECT_EQ(FieldTypeName(ftADT), "ADT (abstract)");
  EXPECT_EQ(FieldTypeName(ftStream), "Stream");
  EXPECT_EQ(FieldTypeName(ftTimeStampOffset), "Unknown");
  EXPECT_EQ(FieldTypeName(ftSingle), "Unknown");
}

TEST(ColDefs, TypeNameLookup) {
  const std::vector<std::pair<std::string, TFieldType>> cases = {
      {"VarChar2", ftString}, {" varchar ", ftString}, {"string", ftString},
      {"number", ftFloat}, {"bytea", ftVarBytes}, {"FMTBCD", ftFMTBcd}, {"guid", ftGuid},
      {"timestamp", ftTimeStamp}, {"numeric", ftUnknown}, {"decimal", ftUnknown},
      {"char", ftUnknown}, {"bigint", ftUnknown}, {"double precision", ftUnknown},
      {"int", ftUnknown}, {"", ftUnknown}, {"varchar(10)", ftUnknown}};
  for (const auto& [name, type] : cases) EXPECT_EQ(SQLTypeToFieldType(name), type) << name;
  int blobs = 0, binary = 0;
  for (int t = 0; t < kFieldTypeCount; ++t) {
    blobs += IsBlobFieldType(static_cast<TFieldType>(t));
    binary += IsBinaryBlobFieldType(static_cast<TFieldType>(t));
  }
  EXPECT_EQ(blobs, 10);
  EXPECT_EQ(binary, 6);
  EXPECT_TRUE(IsBlobFieldType(ftWideMemo));
  EXPECT_FALSE(IsBinaryBlobFieldType(ftMemo));
}

TmoxColDefs Sample() {
  TmoxColDefs defs;
  defs.AddItem("ID", "int", "", "", ftInteger, -1, -1, true, true);
  TmoxColDef& odd = defs.AddItem("Größe \"x\"\\", "numeric", "'a\nb'", "ID * 2", ftFMTBcd, 12, 3, false, false);
  odd.Comment = std::string("tab\there, bell\x07, end ") + "\r";
  return defs;
}

TEST(ColDefs, LookupAndAssign) {
  TmoxColDefs defs = Sample();
  ASSERT_NE(defs.ColDefByName("id"), nullptr);
  EXPECT_EQ(defs.ColDefByName("id")->SQLType, "int");
  EXPECT_EQ(defs.ColDefByName("nope"), nullptr);
  TmoxColDef d = defs.Items(1);
  d.Assign(TFieldDef{"Name", ftString, 20, true, 7});
  EXPECT_EQ(d.Name, "Name");
  EXPECT_EQ(d.Size, 20);
  EXPECT_EQ(d.Prec, 0);
  EXPECT_TRUE(d.Required);
  EXPECT_TRUE(d.SQLType.empty() && d.DefaultValue.empty() && d.Computed.empty() && d.Comment.empty());
  EXPECT_FALSE(d.PrimaryFlag);

  TMemDataSet src;
  src.FieldDefs.Add({"A", ftString, 5, false, 0});
  src.FieldDefs.Add({"B", ftDate, 0, true, 0});
  TmoxColDefs read;
  read.AddItem("first", "", "", "", ftInteger, 1, 1, false, false);
  ReadColDefsFromFieldDefs(src, read);
  ASSERT_EQ(read.Count(), 3);
  EXPECT_EQ(read.Items(2).Name, "B");
  EXPECT_EQ(read.Items(2).DataType, ftDate);
  EXPECT_TRUE(read.Items(2).Required);
}

TEST(ColDefs, StreamRoundTrip) {
  const TmoxColDefs defs = Sample();
  std::stringstream s;
  defs.SaveToStream(s);
  TmoxColDefs back;
  back.AddItem("stale", "", "", "", ftInteger, 1, 1, false, false);
  back.LoadFromStream(s);
  EXPECT_EQ(back, defs);
  // Written again, the stream is byte-identical.
  std::stringstream again;
  back.SaveToStream(again);
  EXPECT_EQ(again.str(), s.str());

  char tmpl[] = "/tmp/coldefs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string file = std::string(tmpl) + "/cols.txt";
  defs.SaveToFile(file);
  defs.SaveToFile(file);  // replaces
  TmoxColDefs from_file;
  from_file.LoadFromFile(file);
  EXPECT_EQ(from_file, defs);
  std::filesystem::remove_all(tmpl);
}

TEST(ColDefs, MalformedStreamsFailAndKeepTheList) {
  std::stringstream good;
  Sample().SaveToStream(good);
  const std::string text = good.str();
  std::vector<std::string> bad = {
      "", "object Other\n", text.substr(0, text.size() / 2),
      std::string(text).replace(text.find("Size = 12"), 9, "Size = x"),
      std::string(text).replace(text.find("ftFMTBcd"), 8, "ftNothing"),
      std::string(text).replace(text.find("Required = False"), 16, "Required = no"),
      std::string(text).replace(text.find("\"ID\""), 4, "\"I\\q\""),
      std::string(text).replace(text.find("\"ID\""), 4, "\"I\"D\""),
      std::string(text).replace(text.find("\"ID\""), 4, "\"ID\\x4\""),
  };
  for (const std::string& b : bad) {
    TmoxColDefs defs = Sample();
    std::stringstream in(b);
    EXPECT_THROW(defs.LoadFromStream(in), EDatabaseError) << b.substr(0, 80);
    EXPECT_EQ(defs, Sample());
  }
}

}  // namespace
