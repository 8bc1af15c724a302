// Index builds within a memory budget: keys beyond it are sorted in runs on temporary files
// and merged. With a budget far below the keys, every kind of index comes out exactly as the
// build that holds all keys in memory, and as Perl's XBase::Index reads it.
#include <gtest/gtest.h>

#include "IndexTestUtil.h"

using namespace testutil;
using namespace indextest;

namespace {

struct BudgetScope {
  explicit BudgetScope(std::size_t bytes) { TIndexFile::SetBuildBudget(bytes); }
  ~BudgetScope() { TIndexFile::SetBuildBudget(0); }
};

std::vector<std::vector<std::int64_t>> Orders(const std::string& table, const std::vector<const char*>& names) {
  TDbfTable t;
  t.SetTableName(table);
  t.IndexDefs.push_back({"name.ndx", "NAME", {}});
  t.Open();
  std::vector<std::vector<std::int64_t>> out;
  for (const char* n : names) {
    t.SetIndexName(n);
    out.push_back(BrowseOrder(t));
  }
  return out;
}

}  // namespace

TEST(BoundedBuild, RunsMergedFromTemporaryFilesGiveTheSameIndexes) {
  static std::vector<std::string> names;
  names.clear();
  const int kRecords = 5000;
  for (int i = 0; i < kRecords; ++i) names.push_back("K" + std::to_string((i * 7919) % 1300));
  std::vector<City> rows;
  for (int i = 0; i < kRecords; ++i) rows.push_back({names[static_cast<std::size_t>(i)].c_str(), i % 2 ? "B" : "A", (i * 37) % 211 - 100.5, ""});
  const std::vector<const char*> indexes = {"name.ndx", "BYAGE", "BYCITY", "UNAME"};

  std::vector<std::vector<std::int64_t>> whole, bounded;
  for (const bool small : {false, true}) {
    TempDir dir;
    MakeCities(dir, rows);
    BudgetScope budget(small ? 4096 : 0);  // a few dozen keys per run: many runs
    MakeIndexes(dir / "cities.dbf", {{"name.ndx", "NAME"}, {"BYAGE", "AGE"}, {"BYCITY", "CITY+NAME"}});
    {
      TDbfTable t;
      t.SetTableName(dir / "cities.dbf");
      t.Exclusive = true;
      t.Open();
      t.MakeIndex("UNAME", "NAME", TIndexOptions{false, true, false, false});
      t.RebuildIndexes();  // all tags of the production file together
    }
    auto orders = Orders(dir / "cities.dbf", indexes);
    for (std::size_t i = 0; i + 1 < orders.size(); ++i) EXPECT_EQ(orders[i].size(), static_cast<std::size_t>(kRecords)) << indexes[i];
    EXPECT_EQ(orders.back().size(), 1300u);  // unique: one record per key
    ASSERT_TRUE(HavePerlXBase()) << kPerlXBaseMissing;
    EXPECT_EQ(PerlOrder(dir / "name.ndx", ""), orders[0]);
    EXPECT_EQ(PerlOrder(dir / "cities.mdx", "BYAGE"), orders[1]);
    (small ? bounded : whole) = orders;
    if (small) {
      // A distinct index over duplicates still names the duplicate when the runs are merged.
      TDbfTable t;
      t.SetTableName(dir / "cities.dbf");
      t.Exclusive = true;
      t.Open();
      try {
        t.MakeIndex("DNAME", "NAME", TIndexOptions{false, true, true, false});
        ADD_FAILURE() << "duplicates accepted";
      } catch (const EDbfKeyViolation& e) {
        EXPECT_NE(e.Message().find("cannot be rebuilt"), std::string::npos) << e.Message();
      }
    }
  }
  EXPECT_EQ(bounded, whole);
}
