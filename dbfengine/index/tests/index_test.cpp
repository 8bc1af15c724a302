// Indexes through the table: creating, browsing, searching, ranges, key maintenance, unique
// and distinct indexes, dropping, and the production index flag.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "IndexFile.h"
#include "IndexTestUtil.h"

using namespace testutil;
using namespace indextest;

namespace {

// True when stat succeeds on the path; used to check whether index files were created or removed.
bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Six rows whose physical record numbers run 1 to 6: Smith 1, adams 2, Brown 3, Clark 4, Adams 5,
// Young 6. Every expected order below is given in these numbers. Brown has a blank date, and
// "adams" differs from "Adams" only in case, which lets the tests tell byte order from case-folded
// order.
std::vector<City> Sample() {
  return {{"Smith", "Oslo", 42, "19800105"},  {"adams", "Bergen", -3.5, "19750101"},
          {"Brown", "Oslo", 0, ""},           {"Clark", "Aalborg", 17.5, "20010304"},
          {"Adams", "Bergen", 0.5, "19991231"}, {"Young", "Aarhus", -12, "19600707"}};
}

struct Opened {
  TempDir dir;
  TDbfTable t;
  // Writes cities.dbf at the given level, then opens it exclusively, which MakeIndex needs when
  // another opener could be present.
  explicit Opened(const std::vector<City>& rows = Sample(), int level = 4) {
    MakeCities(dir, rows, level);
    t.SetTableName(dir / "cities.dbf");
    t.Exclusive = true;
    t.Open();
  }
  // Walks from First to Eof, so the names follow the selected index and any key range in force.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("NAME").AsString());
    return out;
  }
};

// Little-endian 16-bit read of the two bytes at offset at; the caller must keep at + 1 inside
// bytes.
std::uint16_t U16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

}  // namespace

// One ten-byte character field indexed twice, once as a single-index file and once as a tag in the
// production file, so both headers can be checked against the same key.
TEST(IndexGeometry, CharacterKeyOfTenBytes) {
  TempDir dir;
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("CODE", 'C', 10, 0);
  {
    TDbfFile f(dir / "t.dbf");
    f.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseIV, defs, kByteOrderDriver);
    f.Close();
  }
  TDbfTable t;
  t.SetTableName(dir / "t.dbf");
  t.Exclusive = true;
  t.Open();
  t.MakeIndex("code.ndx", "CODE");
  t.MakeIndex("BYCODE", "CODE");
  const std::string ndx = ReadFileBytes(dir / "code.ndx");
  EXPECT_EQ(U16(ndx, 12), 10);  // key length
  EXPECT_EQ(U16(ndx, 18), 20);  // entry length: 8 + 10 rounded up to 4
  // 25 entries of 20 bytes take 500 bytes; a 26th would need 520, more than the page holds.
  EXPECT_EQ(U16(ndx, 14), 25);  // entries per 512-byte page
  EXPECT_EQ(U16(ndx, 10), 0x5800);
  const std::string mdx = ReadFileBytes(dir / "t.mdx");
  ASSERT_GE(mdx.size(), 4096u);
  // The production file holds one tag, BYCODE, whose name sits at offset 4 of the first tag-table
  // entry at 544.
  EXPECT_EQ(static_cast<unsigned char>(mdx[0]), 2);
  EXPECT_EQ(U16(mdx, 28), 1);
  EXPECT_EQ(std::string(mdx.data() + 544 + 4), "BYCODE");
  // The first two bytes of that entry give the block of the tag's header; blocks are 512 bytes, so
  // block 4 puts the header at byte 2048.
  const std::uint32_t header = static_cast<unsigned char>(mdx[544]) | static_cast<unsigned char>(mdx[545]) << 8;
  EXPECT_EQ(header, 4u);
  EXPECT_EQ(U16(mdx, header * 512 + 18), 16);  // 4 + 10 rounded up to 4
  // 63 entries of 16 bytes take 1008 of the page's 1024 bytes.
  EXPECT_EQ(U16(mdx, header * 512 + 14), 63);  // entries per 1024-byte page
  // The table now declares its production index.
  EXPECT_EQ(ReadFileBytes(dir / "t.dbf")[28], 1);
}

// Each index is checked forward and backward. BYNAME gives Adams 5, Brown 3, Clark 4, Smith 1,
// Young 6, adams 2, since every capital letter's byte sorts before any lower-case one.
TEST(IndexBrowse, OrdersOfCharacterNumericAndExpressionKeys) {
  Opened o;
  o.t.MakeIndex("BYNAME", "NAME");
  o.t.MakeIndex("BYUPPER", "UPPER(NAME)");
  o.t.MakeIndex("BYCITY", "CITY+NAME");
  o.t.MakeIndex("BYAGE", "AGE");
  o.t.MakeIndex("age.ndx", "AGE");
  o.t.MakeIndex("BYBORN", "DTOS(BORN)");
  o.t.MakeIndex("DOWN", "NAME", TIndexOptions{.Descending = true});
  struct Case {
    const char* index;
    std::vector<std::int64_t> order;
  };
  // BYCITY orders by city, then name: Aalborg Clark 4, Aarhus Young 6, Bergen Adams 5, Bergen
  // adams 2, Oslo Brown 3, Oslo Smith 1. BYAGE runs -12, -3.5, 0, 0.5, 17.5, 42, and the
  // single-index age.ndx must give the same order as the tag.
  const Case cases[] = {
      {"BYNAME", {5, 3, 4, 1, 6, 2}},  // byte order: capitals first
      {"BYUPPER", {2, 5, 3, 4, 1, 6}},  // equal keys keep the physical order
      {"BYCITY", {4, 6, 5, 2, 3, 1}},
      {"BYAGE", {6, 2, 3, 5, 4, 1}},
      {"age.ndx", {6, 2, 3, 5, 4, 1}},
      {"BYBORN", {3, 6, 2, 1, 5, 4}},  // blank date first
      {"DOWN", {2, 6, 1, 4, 3, 5}},
  };
  for (const Case& c : cases) {
    o.t.SetIndexName(c.index);
    EXPECT_EQ(BrowseOrder(o.t), c.order) << c.index;
    // Backwards gives the same order reversed.
    std::vector<std::int64_t> back;
    // Walking from Last with Prior must visit the same records, so a fault in backward steps shows
    // here even when forward steps are right.
    for (o.t.Last(); !o.t.Bof(); o.t.Prior()) back.push_back(o.t.PhysicalRecNo());
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, c.order) << c.index;
  }
  // The views' walk follows the index too.
  o.t.SetIndexName("BYCITY");
  std::vector<std::int64_t> shown;
  // The callback returns true to go on to the next record.
  o.t.ForEachShownRecord([&](std::int64_t n) { shown.push_back(n); return true; });
  EXPECT_EQ(shown, (std::vector<std::int64_t>{4, 6, 5, 2, 3, 1}));
  // The field list is matched to the existing CITY+NAME tag despite lower case and surrounding
  // blanks, and selecting it this way makes that tag current.
  o.t.SetIndexFieldNames(" city+name ");
  EXPECT_EQ(o.t.IndexName(), "BYCITY");
  // An empty name keeps the indexes but browses in physical order.
  o.t.SetIndexName("");
  EXPECT_EQ(BrowseOrder(o.t), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
}

// On reopening, the production tag is found from the table itself, but the single-index file only
// because IndexDefs lists it; BYCITY, chosen before Open, takes effect when the table opens.
TEST(IndexBrowse, IndexesReopenWithTheTable) {
  Opened o;
  o.t.MakeIndex("BYCITY", "CITY+NAME");
  o.t.MakeIndex("name.ndx", "NAME");
  o.t.Close();
  TDbfTable t;
  t.SetTableName(o.dir / "cities.dbf");
  t.IndexDefs.push_back({"name.ndx", "NAME", {}});
  t.SetIndexName("BYCITY");
  t.Open();
  std::vector<std::string> names;
  t.ListIndexNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"BYCITY", "name.ndx"}));
  EXPECT_EQ(BrowseOrder(t), (std::vector<std::int64_t>{4, 6, 5, 2, 3, 1}));
  t.SetIndexName("name.ndx");
  EXPECT_EQ(BrowseOrder(t), (std::vector<std::int64_t>{5, 3, 4, 1, 6, 2}));
  EXPECT_THROW(t.SetIndexName("NOSUCH"), EDbfError);
  t.Close();
  // Tags added on open are not kept in the definitions.
  EXPECT_EQ(t.IndexDefs.size(), 1u);
}

// BYCITY holds Aalborg 4, Aarhus 6, Bergen 2, Bergen 5, Oslo 1, Oslo 3, with equal cities in
// physical order, so the exact search for Oslo lands on record 1.
TEST(IndexSearch, ExactNearestPartialAndRanges) {
  Opened o;
  o.t.MakeIndex("BYCITY", "CITY");
  o.t.MakeIndex("BYAGE", "AGE");
  o.t.SetIndexName("BYCITY");
  EXPECT_TRUE(o.t.SearchKey(TVariant::String("Oslo")));
  EXPECT_EQ(o.t.PhysicalRecNo(), 1);
  EXPECT_FALSE(o.t.SearchKey(TVariant::String("Bergenx")));
  EXPECT_EQ(o.t.PhysicalRecNo(), 1);  // a failed search leaves the cursor
  // Nearest lands on the first key not below the value; "Bergenx" sorts after both Bergens, so the
  // next key is Oslo.
  EXPECT_TRUE(o.t.SearchKey(TVariant::String("Bergenx"), TSearchKeyMode::skNearest));
  EXPECT_EQ(o.t.FieldByName("CITY").AsString(), "Oslo");
  // The third argument asks for a partial match, so "Aa" matches Aalborg, the first key beginning
  // with it.
  EXPECT_TRUE(o.t.SearchKey(TVariant::String("Aa"), TSearchKeyMode::skExact, true));
  EXPECT_EQ(o.t.FieldByName("CITY").AsString(), "Aalborg");
  // No key begins with "Ab", so the cursor stays on Aalborg and Next reaches Aarhus.
  EXPECT_FALSE(o.t.SearchKey(TVariant::String("Ab"), TSearchKeyMode::skExact, true));
  o.t.Next();
  EXPECT_EQ(o.t.FieldByName("CITY").AsString(), "Aarhus");

  // The range includes both ends: Aarhus 6, Bergen 2, Bergen 5. The views' walk keeps to the same
  // range.
  o.t.SetKeyRange(TVariant::String("Aarhus"), TVariant::String("Bergen"));
  EXPECT_EQ(BrowseOrder(o.t), (std::vector<std::int64_t>{6, 2, 5}));
  std::vector<std::int64_t> shown;
  o.t.ForEachShownRecord([&](std::int64_t n) { shown.push_back(n); return true; });
  EXPECT_EQ(shown, (std::vector<std::int64_t>{6, 2, 5}));
  o.t.SetKeyRange(TVariant::String("B"), TVariant::String("B"));  // partial: every B city
  EXPECT_EQ(BrowseOrder(o.t), (std::vector<std::int64_t>{2, 5}));
  o.t.ClearKeyRange();
  EXPECT_EQ(BrowseOrder(o.t).size(), 6u);

  o.t.SetIndexName("BYAGE");
  // Numeric keys are searched with float and integer values alike.
  EXPECT_TRUE(o.t.SearchKey(TVariant::Float(17.5)));
  EXPECT_EQ(o.t.PhysicalRecNo(), 4);
  // Nearest for -5 finds -3.5, record 2, the smallest age not below -5.
  EXPECT_TRUE(o.t.SearchKey(TVariant::Integer(-5), TSearchKeyMode::skNearest));
  EXPECT_EQ(o.t.PhysicalRecNo(), 2);
  // Ages -3.5, 0 and 0.5 lie between -4 and 1; -12 and 17.5 fall outside.
  o.t.SetKeyRange(TVariant::Float(-4), TVariant::Float(1));
  EXPECT_EQ(BrowseOrder(o.t), (std::vector<std::int64_t>{2, 3, 5}));
}

// The first Bergen, both in physical order and in BYCITY, is record 2; BYNAME stays the current
// index throughout.
TEST(IndexSearch, LocateUsesAMatchingIndex) {
  Opened o;
  o.t.MakeIndex("BYNAME", "NAME");
  o.t.MakeIndex("BYCITY", "CITY");
  o.t.SetIndexName("BYNAME");
  ASSERT_TRUE(o.t.Locate("CITY", {TVariant::String("Bergen")}));
  EXPECT_EQ(o.t.PhysicalRecNo(), 2);
  ASSERT_TRUE(o.t.Locate("CITY", {TVariant::String("Aar")}, TLocateOptions{.PartialKey = true}));
  EXPECT_EQ(o.t.PhysicalRecNo(), 6);
  // A miss leaves the cursor on record 6 from the previous Locate.
  EXPECT_FALSE(o.t.Locate("CITY", {TVariant::String("Paris")}));
  EXPECT_EQ(o.t.PhysicalRecNo(), 6);
  // Found through the current index, the cursor walks on in its order.
  ASSERT_TRUE(o.t.Locate("NAME", {TVariant::String("Clark")}));
  o.t.Next();
  EXPECT_EQ(o.t.FieldByName("NAME").AsString(), "Smith");
  // A deleted record is not found while deleted records are hidden.
  ASSERT_TRUE(o.t.Locate("CITY", {TVariant::String("Aarhus")}));
  o.t.Delete();
  EXPECT_FALSE(o.t.Locate("CITY", {TVariant::String("Aarhus")}));
  // Case-insensitive searches scan.
  EXPECT_TRUE(o.t.Locate("CITY", {TVariant::String("OSLO")}, TLocateOptions{.CaseInsensitive = true}));
}

// An ascending tag and a descending single-index file are kept at once, so every Post must update
// both, including the one that is not current.
TEST(IndexMaintenance, AppendEditDeleteRecallKeepTheOrder) {
  Opened o;
  o.t.MakeIndex("BYNAME", "NAME");
  o.t.MakeIndex("name.ndx", "NAME", TIndexOptions{.Descending = true});
  o.t.SetIndexName("BYNAME");
  o.t.Append();
  o.t.FieldByName("NAME").SetAsString("Baker");
  o.t.Post();
  // Baker enters BYNAME between Adams and Brown; lower-case adams stays last.
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"Adams", "Baker", "Brown", "Clark", "Smith", "Young", "adams"}));
  ASSERT_TRUE(o.t.SearchKey(TVariant::String("Smith")));
  o.t.Edit();
  o.t.FieldByName("NAME").SetAsString("Allen");
  o.t.Post();
  // The edited record moved; the cursor stays on it and walks on from its new place.
  EXPECT_EQ(o.t.FieldByName("NAME").AsString(), "Allen");
  o.t.Next();
  EXPECT_EQ(o.t.FieldByName("NAME").AsString(), "Baker");
  // Delete moves the cursor to the next record in index order, Brown.
  o.t.Delete();
  EXPECT_EQ(o.t.FieldByName("NAME").AsString(), "Brown");
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"Adams", "Allen", "Brown", "Clark", "Young", "adams"}));
  // Showing deleted records lets SearchKey find Baker so it can be recalled and put back into both
  // indexes.
  o.t.SetShowDeleted(true);
  ASSERT_TRUE(o.t.SearchKey(TVariant::String("Baker")));
  o.t.RecallRecord();
  o.t.Post();
  o.t.SetShowDeleted(false);
  o.t.SetIndexName("name.ndx");
  // name.ndx, updated while not current, gives the exact reverse of BYNAME, Allen and Baker
  // included.
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"adams", "Young", "Clark", "Brown", "Baker", "Allen", "Adams"}));
}

// UCITY keeps one entry per city, from the first record in physical order: Aalborg Clark 4, Aarhus
// Young 6, Bergen adams 2, Oslo Smith 1.
TEST(IndexOptions, UniqueKeepsOneEntryDistinctRefuses) {
  Opened o;
  o.t.MakeIndex("UCITY", "CITY", TIndexOptions{.Unique = true});
  o.t.SetIndexName("UCITY");
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"Clark", "Young", "adams", "Smith"}));
  o.t.Append();
  o.t.FieldByName("NAME").SetAsString("Moe");
  o.t.FieldByName("CITY").SetAsString("Oslo");
  o.t.Post();  // no error; the index keeps its one Oslo entry
  EXPECT_EQ(o.Names().size(), 4u);

  o.t.SetIndexName("");
  // The Sample names are distinct as bytes, Adams and adams included, so the primary index builds.
  o.t.MakeIndex("PNAME", "NAME", TIndexOptions{.Primary = true});
  const std::int64_t before = o.t.RecordCount();
  o.t.Append();
  o.t.FieldByName("NAME").SetAsString("Clark");
  try {
    o.t.Post();
    FAIL() << "a duplicate key was accepted";
  } catch (const EDbfKeyViolation& e) {
    // Clark is physical record 4 in Sample, the record the message names.
    EXPECT_EQ(e.Message(), "Key violation. (Key already present in file).\nIndex: PNAME\nRecord=4 Key='Clark'.");
  }
  o.t.Cancel();
  EXPECT_EQ(o.t.RecordCount(), before);  // the record was not written
  // Editing into a present key is refused too, and every index keeps the old key.
  o.t.SetIndexName("PNAME");
  // Young is still found by its old key after the refused Post and Cancel, so the edit reached no
  // index.
  ASSERT_TRUE(o.t.SearchKey(TVariant::String("Young")));
  o.t.Edit();
  o.t.FieldByName("NAME").SetAsString("Smith");
  o.t.FieldByName("CITY").SetAsString("Zagreb");
  EXPECT_THROW(o.t.Post(), EDbfKeyViolation);
  o.t.Cancel();
  EXPECT_TRUE(o.t.SearchKey(TVariant::String("Young")));
  // A deleted record leaves a distinct index, so its key may be used again; recalling it
  // is then refused.
  ASSERT_TRUE(o.t.SearchKey(TVariant::String("Brown")));
  o.t.Delete();
  o.t.Append();
  // The new Brown's CITY is left blank, so the Locate on NAME and CITY with Oslo finds the deleted
  // original.
  o.t.FieldByName("NAME").SetAsString("Brown");
  o.t.Post();
  o.t.SetIndexName("");
  o.t.SetShowDeleted(true);
  ASSERT_TRUE(o.t.Locate("NAME;CITY", {TVariant::String("Brown"), TVariant::String("Oslo")}));
  // Recalling the original would put a second Brown into PNAME.
  EXPECT_THROW(o.t.RecallRecord(), EDbfKeyViolation);
  o.t.Cancel();
}

// CITY holds Oslo twice and Bergen twice, so a primary index on it cannot be built.
TEST(IndexOptions, RebuildOfADistinctIndexWithDuplicatesKeepsTheDefinition) {
  TempDir dir;
  MakeCities(dir, Sample());
  TDbfTable t;
  t.SetTableName(dir / "cities.dbf");
  t.Exclusive = true;
  t.Open();
  EXPECT_THROW(t.MakeIndex("PCITY", "CITY", TIndexOptions{.Primary = true}), EDbfKeyViolation);
  std::vector<std::string> names;
  t.ListIndexNames(names);
  EXPECT_TRUE(names.empty());  // a failed creation leaves nothing behind
  EXPECT_FALSE(Exists(dir / "cities.mdx"));
  t.MakeIndex("PNAME", "NAME", TIndexOptions{.Primary = true});
  t.Append();
  t.FieldByName("NAME").SetAsString("Twin");
  t.Post();
  // Another program writes a duplicate behind the index's back.
  t.Close();
  {
    TDbfFile f(dir / "cities.dbf");
    f.Open(TPagedFileMode::pfExclusiveOpen);
    std::vector<char> rec(static_cast<std::size_t>(f.RecordLength()));
    // Record 7 is Twin, appended above; copying it raw through TDbfFile makes record 8 with the
    // same name, and PNAME never sees it.
    f.ReadRecord(7, rec.data());
    f.AppendRecord(rec.data());
    // The header write stores the new record count, so the table sees record 8 when it opens.
    f.WriteFileHeader();
    f.Close();
  }
  t.Open();
  try {
    // The rebuild meets Twin twice and must throw, naming the tag, its expression and the key.
    t.RebuildIndexes();
    FAIL() << "duplicates went unnoticed";
  } catch (const EDbfKeyViolation& e) {
    EXPECT_NE(e.Message().find("PNAME"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("(NAME)"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("'Twin'"), std::string::npos) << e.Message();
  }
  t.ListIndexNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"PNAME"});
}

// Drop names are matched without regard to case: "b" drops B, and dropping the current index
// clears the selection.
TEST(IndexFiles, DroppingTheLastTagRemovesTheProductionFile) {
  Opened o;
  o.t.MakeIndex("A", "NAME");
  o.t.MakeIndex("B", "CITY");
  o.t.SetIndexName("B");
  o.t.DropIndex("b");
  EXPECT_EQ(o.t.IndexName(), "");
  EXPECT_TRUE(Exists(o.dir / "cities.mdx"));
  o.t.DropIndex("A");
  // With no tag left, the production file is deleted and byte 28 of the table file is cleared.
  EXPECT_FALSE(Exists(o.dir / "cities.mdx"));
  EXPECT_EQ(ReadFileBytes(o.dir / "cities.dbf")[28], 0);
  EXPECT_THROW(o.t.DropIndex("A"), EDbfError);
  o.t.MakeIndex("x.ndx", "NAME");
  o.t.DropIndex("x.ndx");
  EXPECT_FALSE(Exists(o.dir / "x.ndx"));
}

// Each level has its own limit on tags in a production file; filling to that limit and asking for
// one more must fail without harming the tags already there.
TEST(IndexFiles, TagLimits) {
  struct Case {
    int level;
    int capacity;
  };
  for (const Case c : {Case{4, 47}, Case{7, 31}}) {
    Opened o({{"A", "B", 1, ""}}, c.level);
    for (int i = 0; i < c.capacity; ++i) o.t.MakeIndex("T" + std::to_string(i), i % 2 ? "NAME" : "CITY");
    try {
      o.t.MakeIndex("ONEMORE", "NAME");
      FAIL() << "level " << c.level;
    } catch (const EDbfError& e) {
      EXPECT_EQ(e.Message(), "Can not create index: too many indexes in file.");
    }
    std::vector<std::string> names;
    o.t.ListIndexNames(names);
    EXPECT_EQ(static_cast<int>(names.size()), c.capacity);
    // Every tag still reads back after the refusal.
    o.t.Close();
    o.t.Open();
    o.t.ListIndexNames(names);
    EXPECT_EQ(static_cast<int>(names.size()), c.capacity);
  }
}

// Each bad expression is tried both as a tag and as a single-index file; both must fail with the
// same message and leave no file.
TEST(IndexFiles, KeyExpressionsThatCannotBeIndexed) {
  Opened o;
  struct Case {
    const char* expression;
    const char* message;
  };
  const Case cases[] = {
      {"BORN", "Invalid index type: can only be string or float."},
      {"AGE > 3", "Invalid index type: can only be string or float."},
      {"NOSUCH", "Index based on unknown field \"NOSUCH\"."},
      {"NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME", "Index result for \"NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME\" too long, >100 characters (108)."},
  };
  for (const Case& c : cases) {
    try {
      o.t.MakeIndex("BAD", c.expression);
      ADD_FAILURE() << c.expression;
    } catch (const EDbfError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    try {
      o.t.MakeIndex("bad.ndx", c.expression);
      ADD_FAILURE() << c.expression;
    } catch (const EDbfError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_FALSE(Exists(o.dir / "cities.mdx"));
  EXPECT_FALSE(Exists(o.dir / "bad.ndx"));
}

// Packing renumbers the records: once Brown (3) goes, Clark becomes 3, Adams 4, Young 5. Both
// indexes are rebuilt, and the current one stays selected.
TEST(IndexFiles, PackEmptyAndRestructureRebuildTheIndexes) {
  Opened o;
  o.t.MakeIndex("BYNAME", "NAME");
  o.t.MakeIndex("city.ndx", "CITY");
  o.t.SetIndexName("BYNAME");
  ASSERT_TRUE(o.t.SearchKey(TVariant::String("Brown")));
  o.t.Delete();
  o.t.PackRecords();
  EXPECT_EQ(o.t.IndexName(), "BYNAME");
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"Adams", "Clark", "Smith", "Young", "adams"}));
  o.t.SetIndexName("city.ndx");
  // Equal cities keep physical order, so Bergen adams (2) comes before Adams (4).
  EXPECT_EQ(o.Names(), (std::vector<std::string>{"Clark", "Young", "adams", "Adams", "Smith"}));
  // Emptying leaves both indexes empty but working: the next Append enters them.
  o.t.EmptyTable();
  EXPECT_TRUE(o.Names().empty());
  o.t.Append();
  o.t.FieldByName("NAME").SetAsString("Solo");
  o.t.Post();
  EXPECT_EQ(o.Names(), std::vector<std::string>{"Solo"});
  // A restructure that drops the indexed field drops its tag; the other index stays.
  o.t.Close();
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("CITY", 'C', 12, 0).SetCopyFrom(1);
  defs.AddNative("AGE", 'N', 5, 1).SetCopyFrom(2);
  // The new definition keeps CITY and AGE, copied from the old fields, and drops NAME, so BYNAME
  // goes, taking the production file with it as its last tag.
  o.t.ChangeStructure(&defs, false);
  EXPECT_FALSE(Exists(o.dir / "cities.mdx"));
  o.t.Open();
  // After reopening, the remaining single-index file is the current index, and Solo is the only
  // record, number 1.
  EXPECT_EQ(o.t.IndexName(), "city.ndx");
  EXPECT_EQ(BrowseOrder(o.t), std::vector<std::int64_t>{1});
}

// The table is made with one driver byte and the index's byte at offset 31 is changed to another,
// so every open meets a mismatch and answers it as each case sets.
TEST(IndexOpen, LocaleMismatchAnswers) {
  TempDir dir;
  MakeCities(dir, Sample(), 4, 0x57);
  MakeIndexes(dir / "cities.dbf", {{"BYNAME", "NAME"}});
  // The index claims another driver (DBWINWE0, which sorts "adams" before "Adams").
  std::string mdx = ReadFileBytes(dir / "cities.mdx");
  mdx[31] = 0x58;
  WriteFileBytes(dir / "cities.mdx", mdx);
  struct Case {
    const char* what;
    std::optional<TLocaleSolution> answer;
    bool listed;
    bool editable;
  };
  // Without a handler the tag is left out, as with lsNotOpen; lsNoEdit keeps it for reading only,
  // and only lsBinary also allows edits.
  const Case cases[] = {
      {"no handler", std::nullopt, false, false},
      {"lsNotOpen", TLocaleSolution::lsNotOpen, false, false},
      {"lsNoEdit", TLocaleSolution::lsNoEdit, true, false},
      {"lsBinary", TLocaleSolution::lsBinary, true, true},
  };
  for (const Case& c : cases) {
    TDbfTable t;
    t.SetTableName(dir / "cities.dbf");
    t.Exclusive = true;
    TLocaleError seen = TLocaleError::leNone;
    if (c.answer) {
      // The handler records which error it was asked about and returns the case's answer.
      t.OnLocaleError = [&](TDbfTable&, TLocaleError e, const std::string&) {
        seen = e;
        return *c.answer;
      };
    }
    t.Open();
    if (c.answer) {
      EXPECT_EQ(seen, TLocaleError::leTableIndexMismatch) << c.what;
    }
    std::vector<std::string> names;
    t.ListIndexNames(names);
    EXPECT_EQ(!names.empty(), c.listed) << c.what;
    // An index that is not kept up to date must not go stale: the table is read-only.
    EXPECT_EQ(t.CanModify(), c.editable) << c.what;
    if (c.listed) {
      t.SetIndexName("BYNAME");
      // Where the tag is read, it gives the Sample byte order of names, the order it was built in.
      EXPECT_EQ(BrowseOrder(t), (std::vector<std::int64_t>{5, 3, 4, 1, 6, 2})) << c.what;
    }
  }
}

// Removing cities.mdx leaves byte 28 of cities.dbf still set, so the table still names a
// production index that is gone.
TEST(IndexOpen, MissingProductionIndex) {
  TempDir dir;
  MakeCities(dir, Sample());
  MakeIndexes(dir / "cities.dbf", {{"BYNAME", "NAME"}});
  std::remove((dir / "cities.mdx").c_str());
  {
    // The caller keeps the link: the table does not open, and the flag stays.
    TDbfTable t;
    t.SetTableName(dir / "cities.dbf");
    // Setting keep asks the table to hold the link rather than drop it.
    t.OnIndexMissing = [](TDbfTable&, bool& keep) { keep = true; };
    t.Open();
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(ReadFileBytes(dir / "cities.dbf")[28], 1);
  }
  // By default the link is dropped, in memory: an open without an edit writes nothing.
  TDbfTable t;
  t.SetTableName(dir / "cities.dbf");
  t.Open();
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.DbfFile()->Header()[28], 0);
  EXPECT_EQ(ReadFileBytes(dir / "cities.dbf")[28], 1);
}

// Both openers share the table, open the production tag and name.ndx, and have BYNAME selected.
TEST(IndexShared, TwoOpenersSeeEachOthersKeys) {
  TempDir dir;
  MakeCities(dir, Sample());
  MakeIndexes(dir / "cities.dbf", {{"BYNAME", "NAME"}, {"name.ndx", "NAME"}});
  TDbfTable a, b;
  for (TDbfTable* t : {&a, &b}) {
    t->SetTableName(dir / "cities.dbf");
    t->IndexDefs.push_back({"name.ndx", "NAME", {}});
    t->SetIndexName("BYNAME");
    t->Open();
  }
  // Creating an index needs the table to itself.
  try {
    a.MakeIndex("BYCITY", "CITY");
    FAIL() << "an index was made while another program had the table open";
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(), "Exclusive access is required for this operation.");
  }
  EXPECT_TRUE(a.CanModify());  // back in its shared mode
  // Sixty appends alternate between openers, so each must add keys to pages the other wrote. K100
  // to K159 become records 7 to 66, the last one appended by a.
  for (int i = 0; i < 60; ++i) {
    TDbfTable& w = i % 2 ? a : b;
    w.Append();
    w.FieldByName("NAME").SetAsString("K" + std::to_string(100 + i));
    w.Post();
  }
  for (TDbfTable* t : {&a, &b}) {
    for (const char* index : {"BYNAME", "name.ndx"}) {
      t->SetIndexName(index);
      ASSERT_TRUE(t->SearchKey(TVariant::String("K159")));
      EXPECT_EQ(t->PhysicalRecNo(), 66);
      // Six Sample rows plus sixty appended make 66 entries in each index.
      EXPECT_EQ(BrowseOrder(*t).size(), 66u);
    }
  }
  // With the other opener gone, a shared table makes its index, and both see it after.
  b.Close();
  // With b closed, a is the only opener, so MakeIndex succeeds without exclusive mode.
  a.MakeIndex("BYCITY", "CITY");
  a.MakeIndex("city.ndx", "CITY");
  // b must list city.ndx to open it; the BYCITY tag comes from the production file.
  b.IndexDefs.push_back({"city.ndx", "CITY", {}});
  b.Open();
  for (TDbfTable* t : {&a, &b}) {
    t->SetIndexName("BYCITY");
    EXPECT_EQ(BrowseOrder(*t).size(), 66u);
    t->SetIndexName("city.ndx");
    EXPECT_EQ(BrowseOrder(*t).size(), 66u);
  }
  b.Append();
  b.FieldByName("NAME").SetAsString("Last");
  b.FieldByName("CITY").SetAsString("Zurich");
  // The appended K records have blank cities, which sort before any named city, so Zurich comes
  // last in BYCITY, and a must see b's new key.
  b.Post();
  a.SetIndexName("BYCITY");
  a.Last();
  EXPECT_EQ(a.FieldByName("CITY").AsString(), "Zurich");
  a.Close();
  b.Close();
  {
    ASSERT_TRUE(HavePerlXBase()) << kPerlXBaseMissing;
    TDbfTable t;
    t.SetTableName(dir / "cities.dbf");
    t.SetIndexName("BYNAME");
    t.Open();
    // Perl XBase must read the tag written by both openers in the same order as the engine.
    EXPECT_EQ(PerlOrder(dir / "cities.mdx", "BYNAME"), BrowseOrder(t));
  }
}

// In the driver's order the names run [x] 7, @home 6, adam 2, Adam 4, then the accented name 3,
// bob 5, Bob 1.
TEST(IndexCollation, ProductionTagsSortByTheTablesDriver) {
  TempDir dir;
  // DBWINWE0: each letter's lower case just before its upper case, accents after them.
  MakeCities(dir, {{"Bob", "", 0, ""}, {"adam", "", 0, ""}, {"\xe0" "da", "", 0, ""}, {"Adam", "", 0, ""},
                   {"bob", "", 0, ""}, {"@home", "", 0, ""}, {"[x]", "", 0, ""}},
             4, 0x58);
  TDbfTable t;
  t.SetTableName(dir / "cities.dbf");
  t.Exclusive = true;
  t.Open();
  t.MakeIndex("BYNAME", "NAME");
  t.MakeIndex("name.ndx", "NAME");
  t.SetIndexName("BYNAME");
  EXPECT_EQ(BrowseOrder(t), (std::vector<std::int64_t>{7, 6, 2, 4, 3, 5, 1}));
  // Single-index files always sort by bytes.
  t.SetIndexName("name.ndx");
  // By bytes, '@' (0x40) comes before 'A' and 'B', then '[' (0x5B), then 'a' and 'b', and 0xE0
  // last: @home 6, Adam 4, Bob 1, [x] 7, adam 2, bob 5, accented 3.
  EXPECT_EQ(BrowseOrder(t), (std::vector<std::int64_t>{6, 4, 1, 7, 2, 5, 3}));
  t.SetIndexName("BYNAME");
  {
    ASSERT_TRUE(HavePerlXBase()) << kPerlXBaseMissing;
    EXPECT_EQ(PerlOrder(dir / "cities.mdx", "BYNAME"), BrowseOrder(t));
  }
  // In the driver's order, lower-case bob precedes Bob, so the nearest key to "b" is record 5.
  ASSERT_TRUE(t.SearchKey(TVariant::String("b"), TSearchKeyMode::skNearest));
  EXPECT_EQ(t.PhysicalRecNo(), 5);
}

TEST(IndexFiles, NumericKeysBeyondPackedDecimalAreRefused) {
  // Both rows have AGE 1, so each key equals the expression's constant factor.
  Opened o({{"A", "B", 1, ""}, {"C", "D", 1, ""}});
  try {
    // With AGE 1, the key is 1 followed by 209 zeros.
    o.t.MakeIndex("HUGE", "AGE*1" + std::string(209, '0') + ".0");  // 1e209
    FAIL() << "a key beyond the encoding was stored";
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(), "Numeric key out of the range an index can store.");
  }
  std::vector<std::string> names;
  o.t.ListIndexNames(names);
  EXPECT_TRUE(names.empty());
  // A tag whose keys fit today refuses a record whose key would not, before it is written.
  o.t.MakeIndex("BIG", "AGE*AGE*AGE*AGE*AGE*AGE*AGE*1" + std::string(184, '0') + ".0");
  const std::int64_t count = o.t.RecordCount();
  o.t.Append();
  o.t.FieldByName("AGE").SetAsFloat(999.9);  // 999.9^7 * 1e184 is about 1e205
  EXPECT_THROW(o.t.Post(), EDbfError);
  o.t.Cancel();
  // The refused Post and Cancel leave two records, and BIG still holds exactly those two.
  EXPECT_EQ(o.t.RecordCount(), count);
  o.t.SetIndexName("BIG");
  EXPECT_EQ(BrowseOrder(o.t), (std::vector<std::int64_t>{1, 2}));
  // Key texts that would not fit the header are refused rather than cut.
  const std::string long_key = "NAME" + std::string(216, ' ');
  EXPECT_THROW(o.t.MakeIndex("LONGKEY", long_key), EDbfError);
}
