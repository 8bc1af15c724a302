// Index files our engine writes, walked by an independent reader: Perl's XBase::Index
// (index_dump from libdbd-xbase-perl) must meet the records in the order the table browses
// them, for every key kind, after a one-pass build and after many single changes.
#include <gtest/gtest.h>

#include <random>

#include "IndexTestUtil.h"

using namespace testutil;
using namespace indextest;

namespace {

std::vector<City> RandomCities(int count, unsigned seed) {
  static const char* const kNames[] = {"smith", "Smith", "adams", "Brown", "clark", "Young", "Zed", "mills", "Olsen", "berg"};
  static const char* const kCities[] = {"Oslo", "Bergen", "Aalborg", "Aarhus", "Turku", "Malmo"};
  static std::vector<std::string> store;
  store.clear();
  store.reserve(static_cast<std::size_t>(count) * 2);
  std::mt19937 rng(seed);
  std::vector<City> rows;
  for (int i = 0; i < count; ++i) {
    store.push_back(std::string(kNames[rng() % 10]) + std::to_string(rng() % 50));
    const char* name = store.back().c_str();
    store.push_back(std::to_string(1950 + rng() % 60) + "0" + std::to_string(1 + rng() % 9) + "1" + std::to_string(rng() % 9));
    const char* born = rng() % 10 == 0 ? "" : store.back().c_str();
    const double age = (static_cast<int>(rng() % 1999) - 999) / 10.0;
    rows.push_back({name, kCities[rng() % 6], age, born});
  }
  return rows;
}

struct Key {
  const char* name;  // tag name; ".ndx" appended for the single-index file
  const char* expression;
  bool descending;
};

const Key kKeys[] = {
    {"NAME", "NAME", false},         {"UPNAME", "UPPER(NAME)", false}, {"CITYNAME", "CITY+NAME", false},
    {"AGE", "AGE", false},           {"BORN", "DTOS(BORN)", false},    {"DNAME", "NAME", true},
    {"DAGE", "AGE", true},
};

class PerlWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HavePerlXBase()) << kPerlXBaseMissing;
  }

  // Each index, as an NDX file and as a tag of the production MDX, walked by Perl.
  void ExpectPerlAgrees(TDbfTable& t, const std::string& when) {
    for (const Key& k : kKeys) {
      for (bool ndx : {false, true}) {
        const std::string name = ndx ? std::string(k.name) + ".ndx" : k.name;
        t.SetIndexName(name);
        const std::vector<std::int64_t> ours = BrowseOrder(t);
        const std::string file = ndx ? dir.path() + "/" + name : dir / "cities.mdx";
        EXPECT_EQ(PerlOrder(file, ndx ? "X" : k.name), ours) << name << " " << when;
      }
    }
    t.SetIndexName("");
  }

  TempDir dir;
};

}  // namespace

TEST_F(PerlWalk, EveryKeyKindAfterBuildAndAfterChanges) {
  MakeCities(dir, RandomCities(3000, 7));
  TDbfTable t;
  t.SetTableName(dir / "cities.dbf");
  t.Exclusive = true;
  t.Open();
  t.SetShowDeleted(true);  // Perl walks every entry, deleted records included
  for (const Key& k : kKeys) {
    t.MakeIndex(k.name, k.expression, TIndexOptions{.Descending = k.descending});
    t.MakeIndex(std::string(k.name) + ".ndx", k.expression, TIndexOptions{.Descending = k.descending});
  }
  ExpectPerlAgrees(t, "after the build");

  // Many single inserts split pages; edits move keys; deletes empty whole pages.
  std::mt19937 rng(11);
  const std::vector<City> more = RandomCities(1500, 12);
  for (const City& c : more) {
    t.Append();
    t.FieldByName("NAME").SetAsString(c.name);
    t.FieldByName("CITY").SetAsString(c.city);
    t.FieldByName("AGE").SetAsFloat(c.age);
    t.Post();
  }
  for (int i = 0; i < 800; ++i) {
    t.SetIndexName("");
    t.First();
    for (int s = static_cast<int>(rng() % 4000); s > 0 && !t.Eof(); --s) t.Next();
    t.Edit();
    t.FieldByName("NAME").SetAsString(more[rng() % more.size()].name);
    t.FieldByName("AGE").SetAsFloat(static_cast<double>(rng() % 100));
    t.Post();
  }
  // Every key of a long run of names goes: pages empty and leave their parents.
  t.SetIndexName("NAME");
  t.First();
  for (int i = 0; i < 1200; ++i) {
    t.Edit();
    t.FieldByName("NAME").SetAsString("zzz" + std::to_string(i));
    t.Post();
    t.First();
  }
  ExpectPerlAgrees(t, "after single changes");
}

namespace {

std::string FromFixture(const TempDir& dir, const std::string& name) {
  const std::string to = dir / name;
  WriteFileBytes(to, ReadFileBytes(std::string(VX_INDEX_TESTDATA) + "/" + name));
  return to;
}

}  // namespace

// people.dbf with name.ndx (C(12)) and amount.ndx (N(8,2)) written by libxbase64's
// dbfutil1; see testdata/make_xbase_ndx.sh.
TEST(ForeignNdx, ReadSearchedAndKeptUpToDate) {
  TempDir dir;
  for (const char* f : {"people.dbf", "name.ndx", "amount.ndx"}) FromFixture(dir, f);
  TDbfTable t;
  t.SetTableName(dir / "people.dbf");
  t.Exclusive = true;
  t.IndexDefs.push_back({"name.ndx", "NAME", {}});
  t.Open();
  t.AttachIndexFile("amount.ndx");
  ASSERT_EQ(t.RecordCount(), 23);
  for (const char* index : {"name.ndx", "amount.ndx"}) {
    t.SetIndexName(index);
    const std::vector<std::int64_t> ours = BrowseOrder(t);
    ASSERT_EQ(ours.size(), 23u) << index;
    {
      ASSERT_TRUE(HavePerlXBase()) << kPerlXBaseMissing;
      EXPECT_EQ(PerlOrder(dir / index, "X"), ours) << index;
    }
    // In order by the table's own values.
    for (std::size_t i = 1; i < ours.size(); ++i) {
      TVariant a, b;
      const int field = std::string(index) == "name.ndx" ? 0 : 1;
      t.GetFieldValueOf(ours[i - 1], field, a);
      t.GetFieldValueOf(ours[i], field, b);
      if (field == 0) {
        EXPECT_LE(a.str(), b.str()) << i;
      } else {
        EXPECT_LE(a.real(), b.real()) << i;
      }
    }
    // Each record's key finds a record with that key.
    for (std::int64_t n : ours) {
      TVariant v;
      t.GetFieldValueOf(n, std::string(index) == "name.ndx" ? 0 : 1, v);
      ASSERT_TRUE(t.SearchKey(v)) << index << " " << n << " [" << (v.kind() == TVariant::Kind::String ? v.str() : std::to_string(v.real())) << "]";
      TVariant found;
      t.GetFieldValue(std::string(index) == "name.ndx" ? 0 : 1, found);
      EXPECT_EQ(found.IsNull() ? std::string() : (found.kind() == TVariant::Kind::String ? found.str() : std::to_string(found.real())),
                v.kind() == TVariant::Kind::String ? v.str() : std::to_string(v.real()));
    }
  }
  // Appending past the page's room splits the foreign file's one page; Perl still agrees.
  for (int i = 0; i < 6; ++i) {
    t.Append();
    t.FieldByName("NAME").SetAsString("Added" + std::to_string(i));
    t.FieldByName("AMOUNT").SetAsFloat(100.25 * i - 300);
    t.Post();
  }
  for (const char* index : {"name.ndx", "amount.ndx"}) {
    t.SetIndexName(index);
    const std::vector<std::int64_t> ours = BrowseOrder(t);
    EXPECT_EQ(ours.size(), 29u);
    {
      ASSERT_TRUE(HavePerlXBase()) << kPerlXBaseMissing;
      EXPECT_EQ(PerlOrder(dir / index, "X"), ours) << index;
    }
  }
}
