#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "DbfTable.h"
#include "MemDataSet.h"
#include "TestUtil.h"
#include "ValueText.h"

using namespace testutil;

namespace {

std::int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// people.dbf (dBase IV): NAME C(10), AGE N(3,0), PRICE N(8,3), NOTE M; rows given as
// name/age/price/note.
struct Row {
  const char* name;
  int age;
  double price;
  const char* note;
};

std::string MakePeople(const TempDir& dir, std::initializer_list<Row> rows, int level = 4) {
  TDbfTable t;
  t.SetTableName(dir / "people.dbf");
  t.SetTableLevel(level);
  TDbfFieldDefs defs(VersionOfLevel(level));
  defs.AddNative("NAME", 'C', 10, 0);
  defs.AddNative("AGE", 'N', 3, 0);
  defs.AddNative("PRICE", 'N', 8, 3);
  defs.AddNative("NOTE", 'M', 10, 0);
  t.CreateTableFile(&defs);
  t.Exclusive = true;
  t.Open();
  for (const Row& r : rows) {
    t.Append();
    t.FieldByName("NAME").SetAsString(r.name);
    t.FieldByName("AGE").SetAsInteger(r.age);
    t.FieldByName("PRICE").SetAsFloat(r.price);
    if (*r.note) t.FieldByName("NOTE").SetAsString(r.note);
    t.Post();
  }
  t.Close();
  return dir / "people.dbf";
}

std::string Names(TDbfTable& t) {
  std::string s;
  for (t.First(); !t.Eof(); t.Next()) s += t.FieldByName("NAME").AsString() + ",";
  return s;
}

}  // namespace

TEST(DbfTable, MissingTablesFailOrAreCreatedWhenAsked) {
  TempDir dir;
  TDbfTable t;
  t.SetTableName(dir / "none.dbf");
  try {
    t.Open();
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(), "Open: file not found: \"" + dir / "none.dbf" + "\".");
  }
  EXPECT_FALSE(t.Active());

  t.OpenMode = TDbfOpenMode::omAutoCreate;
  t.FieldDefs.Add({"CODE", TFieldType::ftString, 6});
  t.BeforeAutoCreate = [](TDbfTable&, bool& allow) { allow = false; };
  t.Open();
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(FileSize(dir / "none.dbf"), -1);
  t.BeforeAutoCreate = nullptr;
  t.Open();
  ASSERT_TRUE(t.Active());
  EXPECT_EQ(t.FieldCount(), 1);
  EXPECT_EQ(t.Fields(0).Size(), 6);
  EXPECT_EQ(t.TableLevel(), 4);
  EXPECT_TRUE(t.IsEmpty());
}

TEST(DbfTable, BrowseEditAppendAndReadBackWithDbfread) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 31, 1.5, "likes tea"}, {"Bob", 42, 2.25, ""}});
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  EXPECT_EQ(Names(t), "Ann,Bob,");
  t.First();
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), "likes tea");
  EXPECT_TRUE(t.FieldByName("NOTE").IsNull() == false);
  t.Next();
  EXPECT_TRUE(t.FieldByName("NOTE").IsNull());
  t.Edit();
  t.FieldByName("AGE").SetAsInteger(43);
  t.FieldByName("NOTE").SetAsString("new note");
  t.Post();
  t.Append();
  t.FieldByName("NAME").SetAsString("Cy");
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 2);
  t.Close();
  EXPECT_EQ(DbfreadDump(path, true),
            "1|NAME|Ann\n1|AGE|31\n1|PRICE|1.5\n1|NOTE|likes tea\n"
            "2|NAME|Bob\n2|AGE|43\n2|PRICE|2.25\n2|NOTE|new note\n");
}

TEST(DbfTable, DeletedRecordsAreHiddenCountedAndRecalled) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 1, 0, ""}, {"Bob", 2, 0, ""}, {"Cy", 3, 0, ""}});
  const std::int64_t size = FileSize(path);
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  t.Next();
  t.Delete();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Cy");  // the next one becomes current
  EXPECT_EQ(FileSize(path), size);                    // the record stays in the file
  EXPECT_EQ(Names(t), "Ann,Cy,");
  EXPECT_EQ(t.RecordCount(), 3);
  t.SetShowDeleted(true);
  EXPECT_EQ(Names(t), "Ann,Bob,Cy,");
  t.First();
  t.Next();
  EXPECT_TRUE(t.RecordIsDeleted());
  t.RecallRecord();
  EXPECT_EQ(t.State(), TDataSetState::dsEdit);
  t.Post();
  t.SetShowDeleted(false);
  EXPECT_EQ(Names(t), "Ann,Bob,Cy,");
}

TEST(DbfTable, PackRemovesDeletedRecordsAndCopiesMemosToAFreshMemoFile) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 1, 0, "first memo"}, {"Bob", 2, 0, "second memo"},
                                            {"Cy", 3, 0, "third memo"}});
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  EXPECT_THROW(t.PackRecords(), EDbfError);  // shared: others might be reading
  t.Close();
  t.Exclusive = true;
  t.Open();
  t.Next();
  t.Delete();
  t.PackRecords();
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(Names(t), "Ann,Cy,");
  t.Close();
  EXPECT_EQ(DbfreadDump(path, true),
            "1|NAME|Ann\n1|AGE|1\n1|PRICE|0\n1|NOTE|first memo\n"
            "2|NAME|Cy\n2|AGE|3\n2|PRICE|0\n2|NOTE|third memo\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "people_1.dbf"));  // no backup after a pack
  EXPECT_FALSE(std::filesystem::exists(dir / "people_1.dbt"));
}

// What a killed pack or restructure leaves beside the table, and what the next open for
// writing makes of it: only a new table known to be whole ("~new") whose memo file already
// took the table's memo name is finished; anything still being built is dropped, even a
// table cut short before its memo file existed.
TEST(DbfTable, LeftoversOfAKilledRewrite) {
  struct Case {
    const char* what;
    const char* leftover_table;  // the new table, under this kind of name
    bool memo_moved;             // its memo file already replaced the table's
    const char* names;           // what the table then holds
  };
  for (const Case& c : {Case{"cut short before its memo file", "tmp", false, "Ann,Bob,Cy,"},
                        Case{"whole, memo not yet moved", "new", false, "Ann,Bob,Cy,"},
                        Case{"whole, memo moved", "new", true, "Ann,Cy,"}}) {
    TempDir dir, fresh;
    const std::string path = MakePeople(dir, {{"Ann", 1, 0, "first"}, {"Bob", 2, 0, "second"}, {"Cy", 3, 0, "third"}});
    const bool cut_short = std::string(c.leftover_table) == "tmp";
    const std::string built = cut_short ? MakePeople(fresh, {}) : MakePeople(fresh, {{"Ann", 1, 0, "first"}, {"Cy", 3, 0, "third"}});
    WriteFileBytes(dir / ("people~" + std::string(c.leftover_table) + ".dbf"), ReadFileBytes(built));
    if (c.memo_moved)
      WriteFileBytes(dir / "people.dbt", ReadFileBytes(fresh / "people.dbt"));
    else if (!cut_short)
      WriteFileBytes(dir / "people~tmp.dbt", ReadFileBytes(fresh / "people.dbt"));
    TDbfTable t;
    t.SetTableName(path);
    t.Exclusive = true;
    t.Open();
    EXPECT_EQ(Names(t), c.names) << c.what;
    t.First();
    EXPECT_EQ(t.FieldByName("NOTE").AsString(), "first") << c.what;
    t.Close();
    for (const char* left : {"people~tmp.dbf", "people~tmp.dbt", "people~new.dbf", "people~new.dbt"})
      EXPECT_FALSE(std::filesystem::exists(dir / left)) << c.what << ": " << left;
  }
}

TEST(DbfTable, RestructureKeepsNumberedBackupsAndAlignsDecimals) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 31, 1234.567, "memo"}});
  WriteFileBytes(dir / "people_1.dbf", "someone else's file");
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  TDbfFieldDefs defs = t.NativeFieldDefs();
  t.Close();
  defs[2].SetSize(6);
  defs[2].SetPrecision(1);
  for (int i = 0; i < defs.Count(); ++i) defs[i].SetCopyFrom(i);
  defs.AddNative("EXTRA", 'C', 5, 0);
  t.ChangeStructure(&defs, false);
  EXPECT_EQ(ReadFileBytes(dir / "people_1.dbf"), "someone else's file");
  // The old table is the next numbered backup; the new one was built under a temporary
  // name, which is gone.
  EXPECT_TRUE(std::filesystem::exists(dir / "people_2.dbf"));
  EXPECT_TRUE(std::filesystem::exists(dir / "people_2.dbt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "people_3.dbf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "people~tmp.dbf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "people~tmp.dbt"));
  t.Open();
  EXPECT_EQ(t.FieldByName("PRICE").AsString(), "1234.5");
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), "memo");
  EXPECT_EQ(t.FieldCount(), 5);
  t.Close();
  EXPECT_EQ(DbfreadDump(dir / "people_2.dbf", true),
            "1|NAME|Ann\n1|AGE|31\n1|PRICE|1234.567\n1|NOTE|memo\n");
}

TEST(DbfTable, NarrowingNeverKeepsWrongDigits) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 31, 1234.567, ""}});
  const std::string before = ReadFileBytes(path);
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  TDbfFieldDefs defs = t.NativeFieldDefs();
  t.Close();
  for (int i = 0; i < defs.Count(); ++i) defs[i].SetCopyFrom(i);
  defs[2].SetSize(5);
  defs[2].SetPrecision(1);
  try {
    t.ChangeStructure(&defs, false);
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_NE(e.Message().find("Field \"PRICE\" of record 1"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(ReadFileBytes(path), before);  // the table is as it was, and nothing is left over
  EXPECT_FALSE(std::filesystem::exists(dir / "people_1.dbf"));
  // The caller may choose to store such values empty instead.
  t.OnRestructureValueError = [](TDbfTable&, const std::string&) { return true; };
  t.ChangeStructure(&defs, false);
  t.Open();
  EXPECT_TRUE(t.FieldByName("PRICE").IsNull());
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Ann");
}

TEST(DbfTable, RestructureRefusesNewFieldTypesTheLevelCannotHoldButKeepsOldOnes) {
  TempDir dir;
  TDbfTable t;
  t.SetTableName(dir / "fox.dbf");
  t.SetTableLevel(25);
  TDbfFieldDefs defs(TXBaseVersion::xFoxPro);
  defs.AddNative("ID", 'I', 4, 0);
  defs.AddNative("NAME", 'C', 5, 0);
  t.CreateTableFile(&defs);
  TDbfFieldDefs changed = defs;
  changed[0].SetCopyFrom(0);
  changed[1].SetCopyFrom(1);
  changed[1].SetSize(8);
  t.ChangeStructure(&changed, false);  // the integer field is unchanged: allowed
  changed.AddNative("WHEN", 'T', 8, 0);
  EXPECT_THROW(t.ChangeStructure(&changed, false), EDbfError);
}

TEST(DbfTable, EmptyingNeedsExclusiveAccessAndLeavesTheHeader) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 1, 0, "x"}, {"Bob", 2, 0, ""}});
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  EXPECT_THROW(t.EmptyTable(), EDbfError);
  EXPECT_EQ(t.RecordCount(), 2);
  t.Close();
  t.Exclusive = true;
  t.Open();
  t.EmptyTable();
  EXPECT_TRUE(t.IsEmpty());
  const std::int64_t header = t.DbfFile()->HeaderSize();
  t.Close();
  EXPECT_EQ(FileSize(path), header + 1);
}

TEST(DbfTable, AutoIncrementCountsOnFromTheStoredValue) {
  TempDir dir;
  TDbfTable t;
  t.SetTableName(dir / "seven.dbf");
  t.SetTableLevel(7);
  TDbfFieldDefs defs(TXBaseVersion::xBaseVII);
  defs.AddNative("ID", '+', 4, 0);
  defs.AddNative("NAME", 'C', 5, 0);
  defs[0].SetAutoIncNext(41);
  t.CreateTableFile(&defs);
  t.Open();
  EXPECT_TRUE(t.FieldByName("ID").ReadOnly());
  for (const char* n : {"a", "b"}) {
    t.Append();
    t.FieldByName("NAME").SetAsString(n);
    t.Post();
  }
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 42);
  t.Close();
  TDbfFile f(dir / "seven.dbf");
  ASSERT_TRUE(f.Open(TPagedFileMode::pfReadOnly));
  EXPECT_EQ(f.FieldDefs()[0].AutoIncNext(), 43u);
}

namespace {

// bg.dbf with one text field W under the dBase Bulgarian driver, whose code page is not
// installed here.
void MakeBulgarianTable(const TempDir& dir, int width) {
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("W", 'C', width, 0);
  TDbfFile file(dir / "bg.dbf");
  file.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseIV, defs, 0x8E);
}

}  // namespace

TEST(DbfTable, TablesWhoseCodePageIsNotInstalledOpenReadOnly) {
  TempDir dir;
  MakeBulgarianTable(dir, 4);
  TDbfTable t;
  t.SetTableName(dir / "bg.dbf");
  t.Open();
  EXPECT_EQ(t.TranslationMode(), TDbfTranslationMode::tmNotAvailable);
  EXPECT_FALSE(t.CanModify());
  EXPECT_THROW(t.Append(), EDatabaseError);
  t.Close();
  t.OnLanguageWarning = [](TDbfTable&) { return TDbfLanguageAction::laForceOEM; };
  t.Open();
  EXPECT_TRUE(t.CanModify());
}

// A handler that knows the Bulgarian MIK page (Cyrillic А..я at 0x80..0xBF, ASCII as is)
// opens a table whose code page this system lacks, for reading and writing.
TEST(DbfTable, TranslateHandlerReplacesTheCodePage) {
  TempDir dir;
  MakeBulgarianTable(dir, 6);
  auto mik = [](TDbfTable&, std::string_view in, std::string& out, bool to_table) {
    for (std::size_t i = 0; i < in.size();) {
      const auto c = static_cast<unsigned char>(in[i]);
      if (to_table && c == 0xD0 && i + 1 < in.size()) {  // U+0400..U+043F
        const int u = 0x400 + (static_cast<unsigned char>(in[i + 1]) & 0x3F);
        out += static_cast<char>(u >= 0x410 ? 0x80 + (u - 0x410) : '?');
        i += 2;
      } else if (to_table && c == 0xD1 && i + 1 < in.size()) {  // U+0440..U+047F
        const int u = 0x440 + (static_cast<unsigned char>(in[i + 1]) & 0x3F);
        out += static_cast<char>(u <= 0x44F ? 0xB0 + (u - 0x440) : '?');
        i += 2;
      } else if (!to_table && c >= 0x80 && c <= 0xBF) {
        const int u = 0x410 + (c - 0x80);
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
        ++i;
      } else {
        out += static_cast<char>(c);
        ++i;
      }
    }
  };
  TDbfTable t;
  t.SetTableName(dir / "bg.dbf");
  t.OnTranslate = mik;
  t.Exclusive = true;
  t.Open();
  ASSERT_TRUE(t.CanModify());
  for (const char* w : {"Иван", "Петр", "Мария"}) {
    t.Append();
    t.FieldByName("W").SetAsString(w);
    t.Post();
  }
  t.Close();
  const std::string bytes = ReadFileBytes(dir / "bg.dbf");
  EXPECT_NE(bytes.find("\x88\xA2\xA0\xAD  "), std::string::npos);  // Иван in MIK
  t.Open();
  t.First();
  EXPECT_EQ(t.FieldByName("W").AsString(), "Иван");
  t.SetFilter("W = 'Мария'");
  t.SetFiltered(true);
  t.First();
  EXPECT_EQ(t.FieldByName("W").AsString(), "Мария");
  t.Next();
  EXPECT_TRUE(t.Eof());
  t.SetFiltered(false);
  t.MakeIndex("W", "W");
  t.SetIndexName("W");
  ASSERT_TRUE(t.SearchKey(TVariant::String("Петр")));
  EXPECT_EQ(t.PhysicalRecNo(), 2);
  EXPECT_EQ(t.RecNo(), 3);  // Иван, Мария, Петр
}

// Any record source copies into a new table, which python3-dbfread reads back; date-time
// values become text when asked, and a cancelled copy leaves the earlier file of that name.
TEST(DbfTable, CopyFromAnyRecordSource) {
  TempDir dir;
  TMemDataSet src;
  src.FieldDefs.Add({"NAME", TFieldType::ftString, 8});
  src.FieldDefs.Add({"QTY", TFieldType::ftInteger, 0});
  src.FieldDefs.Add({"BORN", TFieldType::ftDate, 0});
  src.FieldDefs.Add({"STAMP", TFieldType::ftDateTime, 0});
  src.FieldDefs.Add({"NOTE", TFieldType::ftMemo, 0});
  src.Open();
  src.AppendRow({TVariant::String("Ann"), TVariant::Integer(7), TVariant::DateTime(45000),
                 TVariant::DateTime(45000.5), TVariant::String("long note")});
  src.AppendRow({TVariant::String("Bob"), TVariant(), TVariant(), TVariant::DateTime(45001.25), TVariant()});
  src.First();
  src.Next();

  const std::string target = dir / "copy.dbf";
  WriteFileBytes(target, "earlier file");
  TDbfTable t;
  t.OnProgress = [](std::int64_t, std::int64_t) { return false; };
  EXPECT_THROW(t.CopyFrom(src, target, true), EDbfCancelled);
  EXPECT_EQ(ReadFileBytes(target), "earlier file");
  EXPECT_FALSE(std::filesystem::exists(dir / "copy_1.dbf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "copy_1.dbt"));
  EXPECT_EQ(src.RecNo(), 2);  // the source is back where it was

  t.OnProgress = nullptr;
  t.OnCopyDateTimeAsString = [](TDbfTable&, const TField& from, std::string& text) {
    text = "at " + from.AsString();
  };
  t.CopyFrom(src, target, true, 4);
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.TableName(), "copy.dbf");
  EXPECT_EQ(src.RecNo(), 2);
  EXPECT_EQ(DbfreadDump(target, true),
            "1|NAME|Ann\n1|QTY|7\n1|BORN|2023-03-15\n1|STAMP|at 3/15/2023 12:00:00 PM\n1|NOTE|long note\n"
            "2|NAME|Bob\n2|QTY|<null>\n2|BORN|<null>\n2|STAMP|at 3/16/2023 6:00:00 AM\n2|NOTE|<null>\n");
  // Without text, a date-time stays a value (a date at level 4: its time is cut). The
  // indexes listed are made on the finished table.
  t.IndexDefs = {{"NAME", "NAME", {}}, {"qty.ndx", "QTY", {}}};
  t.CopyFrom(src, dir / "plain.dbf");
  EXPECT_TRUE(std::filesystem::exists(dir / "plain.mdx"));
  EXPECT_TRUE(std::filesystem::exists(dir / "qty.ndx"));
  t.Open();
  t.SetIndexName("qty.ndx");
  t.Last();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Ann");  // Bob's null quantity sorts first
  t.Close();

  // A table whose index cannot be made is not left behind, nor are its index files.
  TDbfTable bad;
  bad.SetTableName(dir / "bad.dbf");
  bad.FieldDefs.Add({"NAME", TFieldType::ftString, 8});
  bad.IndexDefs = {{"one.ndx", "NAME", {}}, {"NAME", "NOSUCHFIELD", {}}};
  EXPECT_THROW(bad.CreateTableFile(), EDbfError);
  for (const char* f : {"bad.dbf", "bad.mdx", "one.ndx"}) EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
  const std::string plain = DbfreadDump(dir / "plain.dbf", true);
  EXPECT_NE(plain.find("1|STAMP|2023-03-15\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("2|STAMP|2023-03-16\n"), std::string::npos) << plain;
}

// A memory table lives in the caller's bytes: python3-dbfread reads them once written to a
// file, and a table file read into memory opens, changes and shows the change on disk too.
TEST(DbfTable, MemoryTablesLiveInTheCallersBytes) {
  TempDir dir;
  TDbfTable t;
  t.Storage = TDbfStorage::stoMemory;
  t.FieldDefs.Add({"NAME", TFieldType::ftString, 8});
  t.FieldDefs.Add({"NOTE", TFieldType::ftMemo, 0});
  bool asked = false;
  t.BeforeAutoCreate = [&](TDbfTable&, bool& allow) { asked = true; allow = false; };
  t.Open();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(t.Active());

  std::string table_bytes, memo_bytes;
  t.UserStream = &table_bytes;
  t.UserMemoStream = &memo_bytes;
  t.BeforeAutoCreate = nullptr;
  t.Open();
  ASSERT_TRUE(t.Active());
  for (const char* n : {"Ann", "Bob"}) {
    t.Append();
    t.FieldByName("NAME").SetAsString(n);
    t.FieldByName("NOTE").SetAsString(std::string(n) + " has a memo");
    t.Post();
  }
  EXPECT_THROW(t.MakeIndex("NAME", "NAME"), EDbfError);
  EXPECT_THROW(t.PackRecords(), EDbfError);
  t.Close();
  WriteFileBytes(dir / "mem.dbf", table_bytes);
  WriteFileBytes(dir / "mem.dbt", memo_bytes);
  EXPECT_EQ(DbfreadDump(dir / "mem.dbf", true),
            "1|NAME|Ann\n1|NOTE|Ann has a memo\n2|NAME|Bob\n2|NOTE|Bob has a memo\n");

  // A file's bytes, opened in memory: the change lands in the bytes only.
  const std::string path = MakePeople(dir, {{"Cy", 20, 1.5, "note of Cy"}});
  std::string people = ReadFileBytes(path), people_memo = ReadFileBytes(dir / "people.dbt");
  TDbfTable m;
  m.Storage = TDbfStorage::stoMemory;
  m.UserStream = &people;
  m.UserMemoStream = &people_memo;
  m.Open();
  EXPECT_EQ(m.FieldByName("NOTE").AsString(), "note of Cy");
  m.Edit();
  m.FieldByName("AGE").SetAsInteger(21);
  m.FieldByName("NOTE").SetAsString("changed in memory");
  m.Post();
  m.Close();
  EXPECT_EQ(DbfreadDump(path, true), "1|NAME|Cy\n1|AGE|20\n1|PRICE|1.5\n1|NOTE|note of Cy\n");
  WriteFileBytes(path, people);
  WriteFileBytes(dir / "people.dbt", people_memo);
  EXPECT_EQ(DbfreadDump(path, true), "1|NAME|Cy\n1|AGE|21\n1|PRICE|1.5\n1|NOTE|changed in memory\n");
}

// A detail table follows its master through an index: on one field, and on two joined as
// the key CITY+NAME joins them; a link back to the table itself is refused.
TEST(DbfTable, MasterDetailFollowsTheMasterThroughAnIndex) {
  TempDir dir;
  {
    TDbfTable w;
    w.SetTableName(dir / "visits.dbf");
    TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
    defs.AddNative("CITY", 'C', 6, 0);
    defs.AddNative("NAME", 'C', 6, 0);
    defs.AddNative("AGE", 'N', 3, 0);
    w.CreateTableFile(&defs);
    w.Exclusive = true;
    w.Open();
    const struct { const char* city; const char* name; int age; } rows[] = {
        {"Rome", "Ann", 30}, {"Oslo", "Bob", 40}, {"Rome", "Anna", 30}, {"Oslo", "Ann", 30}, {"Rome", "Ann", 50}};
    for (const auto& r : rows) {
      w.Append();
      w.FieldByName("CITY").SetAsString(r.city);
      w.FieldByName("NAME").SetAsString(r.name);
      w.FieldByName("AGE").SetAsInteger(r.age);
      w.Post();
    }
    w.MakeIndex("AGE", "AGE");
    w.MakeIndex("CITYNAME", "CITY+NAME");
  }
  TMemDataSet master;
  master.FieldDefs.Add({"CITY", TFieldType::ftString, 6});
  master.FieldDefs.Add({"NAME", TFieldType::ftString, 6});
  master.FieldDefs.Add({"AGE", TFieldType::ftInteger, 0});
  master.Open();
  master.AppendRow({TVariant::String("Rome"), TVariant::String("Ann"), TVariant::Integer(30)});
  master.AppendRow({TVariant::String("Oslo"), TVariant::String("Bob"), TVariant::Integer(40)});
  master.First();

  TDbfTable detail;
  detail.SetTableName(dir / "visits.dbf");
  detail.Open();
  auto shown = [&] {
    std::vector<std::int64_t> r;
    for (detail.First(); !detail.Eof(); detail.Next()) r.push_back(detail.PhysicalRecNo());
    return r;
  };
  detail.SetIndexName("AGE");
  detail.SetMasterFields("AGE");
  detail.SetMasterSource(&master);
  EXPECT_EQ(shown(), (std::vector<std::int64_t>{1, 3, 4}));
  master.Next();
  EXPECT_EQ(detail.PhysicalRecNo(), 2);  // moved with the master
  EXPECT_EQ(shown(), (std::vector<std::int64_t>{2}));
  master.First();
  detail.SetMasterFields("CITY;NAME");
  detail.SetIndexName("CITYNAME");
  EXPECT_EQ(shown(), (std::vector<std::int64_t>{1, 5}));  // not "Anna"
  detail.SetMasterSource(nullptr);
  EXPECT_EQ(shown().size(), 5u);

  TDbfTable other;
  other.SetMasterSource(&detail);
  try {
    detail.SetMasterSource(&other);
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(), "Circular datalinks are not allowed");
  }
  EXPECT_THROW(detail.SetMasterSource(&detail), EDbfError);
  other.SetMasterSource(nullptr);
}

TEST(DbfTable, LocateAndLookupScanWithTheirOptions) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 31, 0, ""}, {"annette", 20, 0, ""}, {"Bob", 42, 0, ""}});
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  EXPECT_TRUE(t.Locate("NAME", {TVariant::String("Bob")}));
  EXPECT_EQ(t.RecNo(), 3);
  EXPECT_FALSE(t.Locate("NAME", {TVariant::String("bob")}));
  EXPECT_EQ(t.RecNo(), 3);  // stays where it was
  EXPECT_TRUE(t.Locate("NAME", {TVariant::String("ANNE")}, {true, true}));
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_TRUE(t.Locate("NAME;AGE", {TVariant::String("Ann"), TVariant::Integer(31)}));
  EXPECT_EQ(t.RecNo(), 1);
  t.Last();
  const auto found = t.Lookup("AGE", {TVariant::Integer(20)}, "NAME;AGE");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)[0].str(), "annette");
  EXPECT_EQ(t.RecNo(), 3);
  EXPECT_FALSE(t.Lookup("AGE", {TVariant::Integer(99)}, "NAME"));
  EXPECT_THROW(t.Locate("NOPE", {TVariant::Integer(1)}), EDatabaseError);

  // OnCompareRecord sees each matching record as the current one and may pass over it, in
  // a scan and through an index alike.
  std::vector<std::int64_t> asked;
  t.OnCompareRecord = [&](TDbfTable& table) {
    asked.push_back(table.RecNo());
    return table.FieldByName("AGE").AsInteger() < 30;
  };
  EXPECT_TRUE(t.Locate("NAME", {TVariant::String("ann")}, {true, true}));
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_EQ(asked, (std::vector<std::int64_t>{1, 2}));
  t.MakeIndex("NAME", "NAME");
  asked.clear();
  EXPECT_FALSE(t.Locate("NAME", {TVariant::String("Bob")}));
  EXPECT_EQ(asked, (std::vector<std::int64_t>{3}));
  EXPECT_FALSE(t.Lookup("NAME", {TVariant::String("Ann")}, "AGE"));
}

TEST(DbfTable, FilterRecordAndBookmarks) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 31, 0, ""}, {"Bob", 42, 0, ""}, {"Cy", 20, 0, ""}});
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  t.Next();
  const TBookmark bob = t.GetBookmark();
  t.OnFilterRecord = [](TDataSet& d) { return d.FieldByName("AGE").AsInteger() > 25; };
  t.SetFiltered(true);
  EXPECT_EQ(Names(t), "Ann,Bob,");
  t.GotoBookmark(bob);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "Bob");
  EXPECT_TRUE(t.BookmarkValid(bob));
  EXPECT_FALSE(t.BookmarkValid(7));
}

TEST(DbfTable, BlobStreamsNeedTheEditState) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 31, 0, "old"}});
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  EXPECT_EQ(t.CreateBlobStream(3, false).Data(), "old");
  try {
    t.CreateBlobStream(3, true);
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(), "Dataset not in edit or insert mode");
  }
  t.Edit();
  TDbfBlobStream& s = t.CreateBlobStream(3, true);
  s.Truncate();
  s.Write("written", 7);
  t.Post();
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), "written");
}

TEST(DbfTable, AnotherProcessHoldingARecordLockOrTheTable) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 31, 0, ""}, {"Bob", 42, 0, ""}});
  const RestoreOnExit<int> timeout(TDbfFile::LockTimeoutMs(), TDbfFile::SetLockTimeoutMs);
  TDbfFile::SetLockTimeoutMs(300);
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The other program: opens the table shared and keeps record 1 in edit.
    TDbfTable other;
    other.SetTableName(path);
    other.Open();
    other.Edit();
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(done[0], &c, 1) != 1) _exit(3);
    other.Cancel();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  try {
    t.Edit();
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(), "Record locked.");
  }
  t.Next();
  t.Edit();  // another record is free
  t.Cancel();
  t.Close();
  TDbfTable exclusive;
  exclusive.SetTableName(path);
  exclusive.Exclusive = true;
  EXPECT_THROW(exclusive.Open(), EDbfError);  // the other program has it open
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  exclusive.Open();
  EXPECT_TRUE(exclusive.Active());
}

TEST(DbfTable, FilterExpressionsWithTheirOptions) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 31, 0, ""}, {"annette", 20, 0, ""}, {"Bob", 42, 0, ""}});
  TDbfTable t;
  t.SetTableName(path);
  t.SetFilter("AGE > 25");
  t.SetFiltered(true);
  t.Open();
  EXPECT_EQ(Names(t), "Ann,Bob,");
  EXPECT_EQ(t.RecordCount(), 3);
  t.SetFilter("NAME = 'Ann*'");  // a pattern, case-sensitive by default
  EXPECT_EQ(Names(t), "Ann,");
  t.SetFilterOptions({true, false});
  EXPECT_EQ(Names(t), "Ann,annette,");
  t.SetFilterOptions({true, true});  // no partial compare: "*" is just a character
  EXPECT_EQ(Names(t), "");
  EXPECT_ANY_THROW(t.SetFilter("AGE >"));  // a broken filter set on an open table is an error
  // The viewer sets the options before each new text: the failed text is not compiled (and
  // reported) again, and the new text is compiled on its own.
  EXPECT_NO_THROW(t.SetFilterOptions({true, false}));
  t.SetFilter("AGE < 25");
  EXPECT_EQ(Names(t), "annette,");
  EXPECT_ANY_THROW(t.SetFilter("AGE >"));
  EXPECT_NO_THROW(t.SetFiltered(false));
  EXPECT_NO_THROW(t.SetFiltered(true));
  EXPECT_ANY_THROW(t.SetFilter("NAME ="));  // another bad text is reported in its turn
  t.SetFilter("AGE > 40");
  EXPECT_EQ(Names(t), "Bob,");
  t.Close();

  TDbfTable broken;
  broken.SetTableName(path);
  broken.SetFilter("NOSUCHFIELD = 1");
  broken.SetFiltered(true);
  broken.Open();  // dropped when the table opens
  EXPECT_EQ(broken.Filter(), "");
  EXPECT_EQ(Names(broken), "Ann,annette,Bob,");
}

TEST(DbfTable, ViewsReadRecordsWithoutMovingTheCursor) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 31, 0, "a"}, {"Bob", 42, 0, "b"}, {"Cy", 20, 0, ""}});
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  t.Next();
  t.Delete();  // Bob
  t.First();
  std::vector<std::int64_t> shown;
  t.ForEachShownRecord([&](std::int64_t n) { shown.push_back(n); return true; });
  EXPECT_EQ(shown, (std::vector<std::int64_t>{1, 3}));
  TVariant v;
  ASSERT_TRUE(t.GetFieldValueOf(2, 3, v));
  EXPECT_EQ(v.str(), "b");
  EXPECT_TRUE(t.IsRecordDeleted(2));
  EXPECT_FALSE(t.IsRecordDeleted(3));
  EXPECT_FALSE(t.GetFieldValueOf(3, 3, v));  // an empty memo is null
  t.Edit();
  t.FieldByName("NAME").SetAsString("Anna");
  ASSERT_TRUE(t.GetFieldValueOf(1, 0, v));
  EXPECT_EQ(v.str(), "Anna");  // the edit shows
  t.Cancel();
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_FALSE(t.GetFieldValueOf(99, 0, v));
}

TEST(DbfTable, ViewsWalkTheShownRecordsFromAnyPlace) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"a", 1, 0, ""}, {"b", 2, 0, ""}, {"c", 3, 0, ""}, {"d", 4, 0, ""},
                                            {"e", 5, 0, ""}});
  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  t.Next();
  t.Delete();  // b
  t.Last();
  t.Delete();  // e
  t.First();
  EXPECT_EQ(t.NextShownRecord(0, 1), 1);
  EXPECT_EQ(t.NextShownRecord(1, 1), 3);
  EXPECT_EQ(t.NextShownRecord(4, 1), 0);
  EXPECT_EQ(t.NextShownRecord(t.RecordCount() + 1, -1), 4);
  EXPECT_EQ(t.NextShownRecord(3, -1), 1);
  EXPECT_EQ(t.RecordAtPosition(0), 1);
  EXPECT_EQ(t.RecordAtPosition(1), 4);  // the last shown, though e is last in the file
  EXPECT_EQ(t.RecordAtPosition(0.25), 3);
  EXPECT_DOUBLE_EQ(t.OrderPosition(3), 0.5);
  EXPECT_EQ(t.RecNo(), 1);  // the cursor did not move
}

TEST(DbfTable, ViewsWalkTheIndexOrderToo) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"d", 1, 0, ""}, {"b", 2, 0, ""}, {"e", 3, 0, ""}, {"a", 4, 0, ""},
                                            {"c", 5, 0, ""}});
  TDbfTable t;
  t.SetTableName(path);
  t.Exclusive = true;
  t.Open();
  t.MakeIndex("NAME", "NAME");
  t.SetIndexName("NAME");
  t.Locate("NAME", {TVariant::String("e")});
  t.Delete();  // e, physical 3
  t.First();
  ASSERT_EQ(t.FieldByName("NAME").AsString(), "a");
  // a(4) b(2) c(5) d(1); e(3) is deleted.
  std::vector<std::int64_t> forward;
  for (std::int64_t n = t.NextShownRecord(0, 1); n; n = t.NextShownRecord(n, 1)) forward.push_back(n);
  EXPECT_EQ(forward, (std::vector<std::int64_t>{4, 2, 5, 1}));
  std::vector<std::int64_t> backward;
  for (std::int64_t n = t.NextShownRecord(t.RecordCount() + 1, -1); n; n = t.NextShownRecord(n, -1)) backward.push_back(n);
  EXPECT_EQ(backward, (std::vector<std::int64_t>{1, 5, 2, 4}));
  EXPECT_LT(t.OrderPosition(4), t.OrderPosition(2));
  EXPECT_LT(t.OrderPosition(5), t.OrderPosition(1));
  EXPECT_EQ(t.RecordAtPosition(0), 4);
  EXPECT_EQ(t.RecordAtPosition(1), 1);
  const std::int64_t middle = t.RecordAtPosition(0.5);
  EXPECT_TRUE(middle == 5 || middle == 1) << middle;  // c or d, nearest the middle of a b c d (e)
  EXPECT_EQ(t.PhysicalRecNo(), 4);  // the cursor did not move
  EXPECT_EQ(t.RecNo(), 1);
}

// RecNo is the place in the order the user sees: in index order the place among the records
// shown, kept step by step and found again after a jump.
TEST(DbfTable, RecNoFollowsTheIndexOrder) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"d", 1, 0, ""}, {"b", 2, 0, ""}, {"e", 3, 0, ""}, {"a", 4, 0, ""}, {"c", 5, 0, ""}});
  TDbfTable t;
  t.SetTableName(path);
  t.Exclusive = true;
  t.Open();
  EXPECT_EQ(t.RecNo(), 1);
  t.Next();
  EXPECT_EQ(t.RecNo(), 2);  // physical order: the physical number
  t.MakeIndex("NAME", "NAME");
  t.SetIndexName("NAME");
  t.RebuildIndexes();  // an index file made in this session is rebuilt and stays chosen
  EXPECT_EQ(t.IndexName(), "NAME");
  std::vector<std::pair<std::int64_t, std::int64_t>> walk;  // (RecNo, physical)
  for (t.First(); !t.Eof(); t.Next()) walk.emplace_back(t.RecNo(), t.PhysicalRecNo());
  EXPECT_EQ(walk, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 4}, {2, 2}, {3, 5}, {4, 1}, {5, 3}}));
  std::vector<std::int64_t> back;
  for (t.Last(); !t.Bof(); t.Prior()) back.push_back(t.RecNo());
  EXPECT_EQ(back, (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  ASSERT_TRUE(t.SearchKey(TVariant::String("c")));
  EXPECT_EQ(t.RecNo(), 3);
  t.Next();
  EXPECT_EQ(t.RecNo(), 4);
  t.GotoBookmark(2);  // "b"
  EXPECT_EQ(t.RecNo(), 2);
  t.Prior();
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "a");
  // A hidden record has no place: the next shown one takes it.
  t.First();
  t.Next();
  t.Delete();  // "b"
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "c");
  EXPECT_EQ(t.RecNo(), 2);
  t.First();
  t.Next();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "c");
  EXPECT_EQ(t.RecNo(), 2);
  t.Edit();  // an edit that moves the record in the order moves its number
  t.FieldByName("NAME").SetAsString("z");
  t.Post();
  EXPECT_EQ(t.RecNo(), 4);
  t.SetKeyRange(TVariant::String("d"), TVariant::String("e"));
  t.First();
  EXPECT_EQ(t.RecNo(), 1);  // counted from the start of the range
  t.Next();
  EXPECT_EQ(t.RecNo(), 2);
}

// A jump counts the record's place afresh, from either end of an index of every record; a
// distinct index holds fewer entries than the table has records and is counted from its start.
TEST(DbfTable, RecNoAfterAJumpIsThePlaceInTheOrder) {
  TempDir dir;
  const std::string path =
      MakePeople(dir, {{"d", 1, 0, ""}, {"b", 2, 0, ""}, {"e", 3, 0, ""}, {"b", 4, 0, ""}, {"a", 5, 0, ""}, {"c", 6, 0, ""}});
  TDbfTable t;
  t.SetTableName(path);
  t.Exclusive = true;
  t.Open();
  t.MakeIndex("NAME", "NAME");
  t.MakeIndex("ONCE", "NAME", {.Unique = true});
  struct Case {
    const char* index;
    std::vector<std::int64_t> order;  // physical numbers in index order
  };
  for (const Case& c : {Case{"NAME", {5, 2, 4, 6, 1, 3}}, Case{"ONCE", {5, 2, 6, 1, 3}}}) {
    SCOPED_TRACE(c.index);
    t.SetIndexName(c.index);
    for (std::size_t place = 0; place < c.order.size(); ++place) {
      t.GotoBookmark(c.order[place]);
      EXPECT_EQ(t.RecNo(), static_cast<std::int64_t>(place + 1)) << "record " << c.order[place];
    }
    t.Last();
    EXPECT_EQ(t.RecNo(), static_cast<std::int64_t>(c.order.size()));
  }
}

// In index order RecNo counts only the records the cursor shows: hidden deleted records and
// records the filter leaves out take no place, whether the record is reached by a walk from
// either end or by a jump (counted from either end of the index).
TEST(DbfTable, RecNoInIndexOrderCountsOnlyShownRecords) {
  TempDir dir;
  // AGE is the physical number; in the order of NAME: a5 b2 b4 c6 d1 e3 f7.
  const std::string path = MakePeople(dir, {{"d", 1, 0, ""}, {"b", 2, 0, ""}, {"e", 3, 0, ""}, {"b", 4, 0, ""},
                                            {"a", 5, 0, ""}, {"c", 6, 0, ""}, {"f", 7, 0, ""}});
  TDbfTable t;
  t.SetTableName(path);
  t.Exclusive = true;
  t.Open();
  for (const std::int64_t n : {2, 6}) {
    t.GotoBookmark(n);
    t.Delete();
  }
  t.MakeIndex("NAME", "NAME");
  t.SetIndexName("NAME");
  struct Case {
    bool show_deleted;
    const char* filter;
    std::vector<std::int64_t> order;  // physical numbers shown, in index order
  };
  for (const Case& c : {Case{false, "", {5, 4, 1, 3, 7}}, Case{true, "", {5, 2, 4, 6, 1, 3, 7}},
                        Case{false, "AGE > 3", {5, 4, 7}}, Case{true, "AGE > 3", {5, 4, 6, 7}}}) {
    SCOPED_TRACE(std::string(c.show_deleted ? "deleted shown" : "deleted hidden") + ", filter " + c.filter);
    t.SetShowDeleted(c.show_deleted);
    t.SetFilter(c.filter);
    t.SetFiltered(*c.filter != 0);
    std::vector<std::int64_t> want, forward, backward;
    for (std::size_t place = 1; place <= c.order.size(); ++place) want.push_back(static_cast<std::int64_t>(place));
    std::vector<std::int64_t> seen;
    for (t.First(); !t.Eof(); t.Next()) {
      forward.push_back(t.RecNo());
      seen.push_back(t.PhysicalRecNo());
    }
    EXPECT_EQ(seen, c.order);
    EXPECT_EQ(forward, want);
    for (t.Last(); !t.Bof(); t.Prior()) backward.insert(backward.begin(), t.RecNo());
    EXPECT_EQ(backward, want);
    for (std::size_t place = 0; place < c.order.size(); ++place) {
      t.GotoBookmark(c.order[place]);
      EXPECT_EQ(t.RecNo(), static_cast<std::int64_t>(place + 1)) << "record " << c.order[place];
      t.Next();  // a step from a place found by a jump
      EXPECT_EQ(t.RecNo(), place + 1 < c.order.size() ? static_cast<std::int64_t>(place + 2) : static_cast<std::int64_t>(c.order.size()));
    }
  }
  // A record recalled takes its place again: the count follows the table's writes.
  t.SetFiltered(false);
  t.SetShowDeleted(true);
  t.GotoBookmark(2);
  t.RecallRecord();
  t.Post();
  t.SetShowDeleted(false);
  t.Last();
  EXPECT_EQ(t.RecNo(), 6);
  t.GotoBookmark(4);
  EXPECT_EQ(t.RecNo(), 3);
}

TEST(DbfTable, AnIndexNeverOverwritesTheTableOrItsMemo) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 31, 0, "memo"}});
  const std::string before = ReadFileBytes(path);
  const std::string memo_before = ReadFileBytes(dir / "people.dbt");
  TDbfTable t;
  t.SetTableName(path);
  t.Exclusive = true;
  t.Open();
  EXPECT_THROW(t.MakeIndex("people.dbf", "NAME"), EDbfError);
  EXPECT_THROW(t.MakeIndex("people.dbt", "NAME"), EDbfError);
  t.Close();
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(ReadFileBytes(dir / "people.dbt"), memo_before);
}

TEST(DbfTable, RestructureAtLevelSevenRefusesLettersTheLevelCannotRead) {
  TempDir dir;
  TDbfTable t;
  t.SetTableName(dir / "seven.dbf");
  t.SetTableLevel(7);
  TDbfFieldDefs defs(TXBaseVersion::xBaseVII);
  defs.AddNative("NAME", 'C', 5, 0);
  t.CreateTableFile(&defs);
  TDbfFieldDefs changed = defs;
  changed[0].SetCopyFrom(0);
  changed.AddEmpty().LoadFromFile('T', 8, 0);
  changed[1].SetFieldName("WHEN");
  try {
    t.ChangeStructure(&changed, false);
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(), "Invalid field type 'T' for field 'WHEN'.");
  }
  t.Open();
  EXPECT_EQ(t.FieldCount(), 1);
}

// A memo another opener rewrote in place (same block) is read again by Refresh.
TEST(DbfTable, RefreshReadsAMemoAnotherOpenerRewroteInPlace) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"Ann", 1, 0, "first"}});
  TDbfTable a, b;
  a.SetTableName(path);
  b.SetTableName(path);
  a.Open();
  b.Open();
  EXPECT_EQ(a.FieldByName("NOTE").AsString(), "first");
  b.Edit();
  b.FieldByName("NOTE").SetAsString("other");
  b.Post();
  a.Refresh();
  EXPECT_EQ(a.FieldByName("NOTE").AsString(), "other");
}

// A binary field made a text field keeps its value as text, not its stored bytes.
TEST(DbfTable, RestructureTurnsBinaryValuesIntoTheirText) {
  TempDir dir;
  TDbfTable t;
  t.SetTableName(dir / "seven.dbf");
  t.SetTableLevel(7);
  TDbfFieldDefs defs(TXBaseVersion::xBaseVII);
  defs.AddNative("N", 'I', 4, 0);
  defs.AddNative("F", 'O', 8, 0);
  defs.AddNative("W", '@', 8, 0);
  t.CreateTableFile(&defs);
  t.Exclusive = true;
  t.Open();
  t.Append();
  t.FieldByName("N").SetAsInteger(-42);
  t.FieldByName("F").SetAsFloat(2.5);
  TDateTime when = 0;
  ASSERT_TRUE(EncodeDate(2024, 3, 15, when));
  t.FieldByName("W").SetAsDateTime(when);
  t.Post();
  t.Close();
  TDbfFieldDefs changed(TXBaseVersion::xBaseVII);
  for (int i = 0; i < 3; ++i) {
    changed.AddNative(defs[i].FieldName(), 'C', 20, 0);
    changed[i].SetCopyFrom(i);
  }
  t.ChangeStructure(&changed, false);
  t.Open();
  EXPECT_EQ(t.FieldByName("N").AsString(), "-42");
  EXPECT_EQ(t.FieldByName("F").AsString(), "2.5");
  EXPECT_NE(t.FieldByName("W").AsString().find("2024"), std::string::npos) << t.FieldByName("W").AsString();
}

TEST(DbfTable, LongOperationsReportProgressAndCancelWithoutChanges) {
  TempDir dir;
  const std::string path = MakePeople(dir, {{"c", 1, 0, "x"}, {"a", 2, 0, ""}, {"b", 3, 0, "y"}});
  TDbfTable t;
  t.SetTableName(path);
  t.Exclusive = true;
  t.Open();
  t.MakeIndex("NAME", "NAME");
  t.Next();
  t.Delete();
  const std::string table_before = ReadFileBytes(path);
  const std::string memo_before = ReadFileBytes(dir / "people.dbt");
  std::vector<std::int64_t> seen;
  t.OnProgress = [&](std::int64_t done, std::int64_t total) {
    seen.push_back(done);
    EXPECT_EQ(total, 3);
    return false;
  };
  EXPECT_THROW(t.PackRecords(), EDbfCancelled);
  EXPECT_FALSE(seen.empty());
  ASSERT_TRUE(t.Active());  // reopened as it was
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_THROW(t.RebuildIndexes(), EDbfCancelled);
  t.OnProgress = nullptr;
  t.SetIndexName("NAME");
  std::string order;
  for (t.First(); !t.Eof(); t.Next()) order += t.FieldByName("NAME").AsString();
  EXPECT_EQ(order, "bc");  // the index still works; a is deleted
  t.Close();
  EXPECT_EQ(ReadFileBytes(path), table_before);
  EXPECT_EQ(ReadFileBytes(dir / "people.dbt"), memo_before);
  EXPECT_FALSE(std::filesystem::exists(dir / "people_1.dbf"));
  // Left alone, the same pack goes through.
  t.Open();
  t.PackRecords();
  EXPECT_EQ(t.RecordCount(), 2);
}

// Walks read records in windows of many at once; what this table and other programs write
// still shows in the walk, in both directions and across window borders.
TEST(DbfTable, WalksThroughReadAheadWindowsShowEveryChange) {
  TempDir dir;
  const std::string path = MakePeople(dir, {});
  constexpr int kRecords = 5000;  // 32-byte records: a few windows
  {
    TDbfTable w;
    w.SetTableName(path);
    w.Exclusive = true;
    w.Open();
    for (int i = 1; i <= kRecords; ++i) {
      w.Append();
      w.FieldByName("NAME").SetAsString("n" + std::to_string(i));
      w.FieldByName("AGE").SetAsInteger(i % 1000);
      w.Post();
    }
  }
  TDbfTable reader, other;
  reader.SetTableName(path);
  other.SetTableName(path);
  reader.Open();
  other.Open();
  reader.First();
  for (int i = 1; i < 10; ++i) reader.Next();
  ASSERT_EQ(reader.RecNo(), 10);
  // Another program changes records just ahead and far ahead of the reader.
  for (int n : {11, 4999}) {
    ASSERT_TRUE(other.Locate("NAME", {TVariant::String("n" + std::to_string(n))}));
    other.Edit();
    other.FieldByName("NAME").SetAsString("other");
    other.Post();
  }
  // The change shows once the reader's window has aged, however long that takes here.
  ASSERT_TRUE(WaitUntil([&] {
    reader.Next();
    if (reader.FieldByName("NAME").AsString() == "other") return true;
    reader.Prior();
    return false;
  }));
  ASSERT_EQ(reader.RecNo(), 11);
  // The reader's own change shows at once, also in a window read before it.
  reader.Next();
  reader.Edit();
  reader.FieldByName("NAME").SetAsString("mine");
  reader.Post();
  std::vector<std::string> forward, backward;
  for (reader.First(); !reader.Eof(); reader.Next()) forward.push_back(reader.FieldByName("NAME").AsString());
  for (reader.Last(); !reader.Bof(); reader.Prior()) backward.push_back(reader.FieldByName("NAME").AsString());
  ASSERT_EQ(forward.size(), static_cast<std::size_t>(kRecords));
  EXPECT_EQ(forward[10], "other");
  EXPECT_EQ(forward[11], "mine");
  EXPECT_EQ(forward[4998], "other");
  EXPECT_EQ(forward[2047], "n2048");
  EXPECT_EQ(forward[2048], "n2049");
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward);
  // Records another program appends show when the walk reaches the end.
  other.Append();
  other.FieldByName("NAME").SetAsString("appended");
  other.Post();
  EXPECT_TRUE(WaitUntil([&] {
    reader.Last();
    return reader.FieldByName("NAME").AsString() == "appended";
  }));
}
