// Index files that another program wrote or that were damaged: walks follow the keys the
// file stores, an index whose keys cannot be computed here is still read, a walk never
// loops, and a damaged index never keeps a read-only table from opening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "IndexTestUtil.h"

using namespace testutil;
using namespace indextest;

namespace {

constexpr int kRecords = 300;

// cities.dbf with kRecords records, name.ndx on NAME and born.ndx on DTOS(BORN).
struct Foreign {
  TempDir dir;
  Foreign() {
    static std::vector<std::string> names, dates;
    names.clear();
    dates.clear();
    for (int i = 0; i < kRecords; ++i) {
      names.push_back("N" + std::to_string((i * 7919) % 1000));
      dates.push_back(std::to_string(1950 + (i * 37) % 60) + "0" + std::to_string(1 + i % 9) + "1" + std::to_string(i % 9));
    }
    std::vector<City> rows;
    for (int i = 0; i < kRecords; ++i)
      rows.push_back({names[static_cast<std::size_t>(i)].c_str(), "C", 1.0 * i, dates[static_cast<std::size_t>(i)].c_str()});
    MakeCities(dir, rows);
    MakeIndexes(dir / "cities.dbf", {{"name.ndx", "NAME"}, {"born.ndx", "DTOS(BORN)"}});
  }
  std::string Table() const { return dir / "cities.dbf"; }
  // Rewrites the NAME of physical record n in the table file alone, as another program that
  // computes keys differently leaves it: the index keeps the key it had.
  void SetStoredName(int n, const char* name) {
    std::string b = ReadFileBytes(Table());
    const std::size_t header = static_cast<unsigned char>(b[8]) | static_cast<unsigned char>(b[9]) << 8;
    const std::size_t length = static_cast<unsigned char>(b[10]) | static_cast<unsigned char>(b[11]) << 8;
    std::string field(12, ' ');
    std::memcpy(field.data(), name, std::strlen(name));
    b.replace(header + static_cast<std::size_t>(n - 1) * length + 1, 12, field);
    WriteFileBytes(Table(), b);
  }
};

struct Walks {
  std::vector<std::int64_t> forward, backward;
};

// Both walks of the index, each stopped after far more steps than a sound walk takes.
Walks WalkBothWays(TDbfTable& t) {
  Walks w;
  for (t.First(); !t.Eof() && w.forward.size() < 3 * kRecords; t.Next()) w.forward.push_back(t.PhysicalRecNo());
  for (t.Last(); !t.Bof() && w.backward.size() < 3 * kRecords; t.Prior()) w.backward.push_back(t.PhysicalRecNo());
  return w;
}

void Open(TDbfTable& t, const std::string& path, const char* index, bool read_only, bool exclusive) {
  t.SetTableName(path);
  t.SetReadOnly(read_only);
  t.Exclusive = exclusive;
  t.IndexDefs.push_back({"name.ndx", "NAME", {}});
  t.IndexDefs.push_back({"born.ndx", "DTOS(BORN)", {}});
  t.Open();
  t.SetIndexName(index);
}

}  // namespace

// Keys computed differently by another program: every open mode walks the index as stored,
// as the independent reader does.
TEST(ForeignIndex, WalksFollowTheStoredKeysInEveryMode) {
  Foreign f;
  for (int n : {1, 17, 150, kRecords}) f.SetStoredName(n, n % 2 ? "zzzz" : "A");
  std::vector<std::int64_t> expected;
  {
    TDbfTable t;
    Open(t, f.Table(), "name.ndx", false, true);
    expected = BrowseOrder(t);
  }
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kRecords));
  ASSERT_TRUE(HavePerlXBase()) << kPerlXBaseMissing;
  EXPECT_EQ(PerlOrder(f.dir / "name.ndx", ""), expected);
  std::vector<std::int64_t> reversed(expected.rbegin(), expected.rend());
  for (const bool read_only : {true, false}) {
    TDbfTable t;
    Open(t, f.Table(), "name.ndx", read_only, false);
    const Walks w = WalkBothWays(t);
    EXPECT_EQ(w.forward, expected) << "read-only " << read_only;
    EXPECT_EQ(w.backward, reversed) << "read-only " << read_only;
    ASSERT_TRUE(t.SearchKey(TVariant::String("N5"), TSearchKeyMode::skNearest));
    const std::int64_t at = t.PhysicalRecNo();
    const auto place = std::find(expected.begin(), expected.end(), at) - expected.begin();
    EXPECT_EQ(t.RecNo(), place + 1);
    t.Next();
    ASSERT_FALSE(t.Eof());
    EXPECT_EQ(t.PhysicalRecNo(), expected[static_cast<std::size_t>(place + 1)]);
  }
}

// A record whose computed key is not where the index has it, reached by a jump (a bookmark):
// stepping from it ends, both ways, and never repeats a record forever.
TEST(ForeignIndex, StepsFromARecordWhoseKeyIsNotFoundEnd) {
  Foreign f;
  {
    TDbfTable t;
    Open(t, f.Table(), "name.ndx", false, true);
    t.Last();
    const int last = static_cast<int>(t.PhysicalRecNo());
    t.First();
    const int first = static_cast<int>(t.PhysicalRecNo());
    t.Close();
    f.SetStoredName(last, "A");      // below every key, yet last in the index
    f.SetStoredName(first, "zzzz");  // above every key, yet first
    f.SetStoredName(1, "zzzz");
    f.SetStoredName(2, "A");
  }
  for (const bool read_only : {true, false}) {
    TDbfTable t;
    Open(t, f.Table(), "name.ndx", read_only, false);
    for (std::int64_t n : {1, 2, 17, 150, kRecords - 1, kRecords}) {
      for (const int step : {1, -1}) {
        t.GotoBookmark(n);
        int steps = 0;
        try {
          while (!(step > 0 ? t.Eof() : t.Bof()) && steps <= 3 * kRecords) {
            step > 0 ? t.Next() : t.Prior();
            ++steps;
          }
        } catch (const EDbfError& e) {
          EXPECT_EQ(e.Message(), "Index file is damaged.");
        }
        EXPECT_LE(steps, kRecords + 1) << "record " << n << " step " << step << " read-only " << read_only;
      }
    }
  }
}

// born.ndx rewritten as another program stores a date index: the expression is the date
// field itself, its keys eight characters. This engine cannot compute such keys, yet a
// read-only table walks and searches the index; only writing through it is refused.
TEST(ForeignIndex, AnIndexThatCannotBeMaintainedIsReadOnARead_OnlyTable) {
  Foreign f;
  std::vector<std::int64_t> expected;
  {
    TDbfTable t;
    Open(t, f.Table(), "born.ndx", false, true);
    expected = BrowseOrder(t);
  }
  std::string ndx = ReadFileBytes(f.dir / "born.ndx");
  ASSERT_EQ(ndx.compare(24, 10, "DTOS(BORN)"), 0);
  ndx.replace(24, 10, std::string("BORN\0\0\0\0\0\0", 10));
  WriteFileBytes(f.dir / "born.ndx", ndx);

  TDbfTable t;
  Open(t, f.Table(), "born.ndx", true, false);
  EXPECT_FALSE(t.CanModify());
  const Walks w = WalkBothWays(t);
  EXPECT_EQ(w.forward, expected);
  EXPECT_EQ(w.backward, std::vector<std::int64_t>(expected.rbegin(), expected.rend()));
  ASSERT_TRUE(t.SearchKey(TVariant::String("19"), TSearchKeyMode::skNearest, true));
  EXPECT_EQ(t.PhysicalRecNo(), expected[0]);
  t.GotoBookmark(expected[100]);
  EXPECT_EQ(t.RecNo(), 101);
  t.Next();
  EXPECT_EQ(t.PhysicalRecNo(), expected[101]);

  // Opened for writing, the table cannot change (the index would go stale) and the index
  // cannot be chosen for writing through.
  TDbfTable writable;
  Open(writable, f.Table(), "", false, false);
  EXPECT_FALSE(writable.CanModify());
}

// Damaged headers (as a killed rebuild could leave): a read-only open leaves the index out
// and says so; the records all read, and the other index still works.
TEST(ForeignIndex, ADamagedIndexNeverKeepsARead_OnlyTableFromOpening) {
  Foreign f;
  const std::string good = ReadFileBytes(f.dir / "name.ndx");
  const std::string cases[] = {good.substr(0, 12) + std::string(2, '\0') + good.substr(14),  // key length 0
                               good.substr(0, 300), ""};
  for (const std::string& damaged : cases) {
    WriteFileBytes(f.dir / "name.ndx", damaged);
    {
      TDbfTable t;
      EXPECT_THROW(Open(t, f.Table(), "name.ndx", false, false), EDbfError);  // for writing: refused
    }
    TDbfTable t;
    ASSERT_NO_THROW(Open(t, f.Table(), "", true, false)) << damaged.size();
    t.SetIndexName("");
    ASSERT_EQ(t.DamagedIndexes().size(), 1u);
    EXPECT_EQ(t.DamagedIndexes()[0].FileName, f.dir / "name.ndx");
    EXPECT_FALSE(t.DamagedIndexes()[0].Message.empty());
    EXPECT_EQ(BrowseOrder(t).size(), static_cast<std::size_t>(kRecords));
    t.SetIndexName("born.ndx");
    EXPECT_EQ(BrowseOrder(t).size(), static_cast<std::size_t>(kRecords));
    EXPECT_THROW(t.SetIndexName("name.ndx"), EDbfError);
    t.Close();
    // Asked for by name on open, the damaged index leaves the table in physical order.
    TDbfTable u;
    u.SetIndexName("name.ndx");
    u.SetReadOnly(true);
    u.SetTableName(f.Table());
    u.IndexDefs.push_back({"name.ndx", "NAME", {}});
    ASSERT_NO_THROW(u.Open());
    EXPECT_EQ(u.IndexName(), "");
    EXPECT_EQ(u.RecNo(), 1);
  }
}

// Damaged index files repaired: the table opened for writing with the damaged files left
// closed, and RebuildIndexes builds each anew from what its headers still tell (or from the
// table's list of indexes), in a file that replaces it. The rebuilt files are walked by Perl
// XBase and by the engine in the order of an independent sort of the names.
TEST(ForeignIndex, ADamagedIndexIsRebuiltFromWhatItStillTells) {
  const auto set16 = [](std::string b, std::size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
    return b;
  };
  // The production tag BYNAME's header page (its first block, from the tag table).
  const auto tag_header = [](const std::string& mdx) {
    const auto* p = reinterpret_cast<const unsigned char*>(mdx.data()) + 544;
    return std::size_t{512} * (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::size_t>(p[3]) << 24);
  };
  struct Case {
    const char* what;
    const char* file;  // in the table's folder
    std::function<std::string(const std::string&)> damage;
    bool listed_expression;  // IndexDefs gives the file's key
    bool repairs;
  };
  const Case cases[] = {
      {"key length 0", "name.ndx", [&](const std::string& b) { return set16(b, 12, 0); }, true, true},
      {"cut after its header", "name.ndx", [](const std::string& b) { return b.substr(0, 300); }, true, true},
      {"empty, key from the list", "name.ndx", [](const std::string&) { return std::string(); }, true, true},
      {"empty, key unknown", "name.ndx", [](const std::string&) { return std::string(); }, false, false},
      {"tag key length 0", "cities.mdx", [&](const std::string& b) { return set16(b, tag_header(b) + 12, 0); }, false, true},
      {"tag entry length 0", "cities.mdx", [](std::string b) { b[26] = 0; return b; }, false, true},
      {"tag count too high", "cities.mdx", [&](const std::string& b) { return set16(b, 28, 900); }, false, true},
  };
  // The independent order: records by name as bytes (names are unique).
  std::vector<std::pair<std::string, std::int64_t>> by_name;
  for (int i = 0; i < kRecords; ++i) by_name.push_back({"N" + std::to_string((i * 7919) % 1000), i + 1});
  std::sort(by_name.begin(), by_name.end());
  std::vector<std::int64_t> expected;
  for (const auto& [name, n] : by_name) expected.push_back(n);
  ASSERT_TRUE(HavePerlXBase()) << kPerlXBaseMissing;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Foreign f;
    MakeIndexes(f.Table(), {{"BYNAME", "NAME"}});
    const std::string damaged_path = f.dir / c.file;
    const std::string damaged = c.damage(ReadFileBytes(damaged_path));
    WriteFileBytes(damaged_path, damaged);
    const auto open = [&](TDbfTable& t, bool repair) {
      t.SetTableName(f.Table());
      t.Exclusive = true;
      t.LeaveDamagedIndexesClosed = repair;
      t.IndexDefs.push_back({"name.ndx", c.listed_expression ? "NAME" : "", {}});
      t.IndexDefs.push_back({"born.ndx", "DTOS(BORN)", {}});
      t.Open();
    };
    {
      TDbfTable plain;
      EXPECT_THROW(open(plain, false), EDbfError);  // for writing: refused as before
    }
    TDbfTable t;
    ASSERT_NO_THROW(open(t, true));
    ASSERT_EQ(t.DamagedIndexes().size(), 1u);
    EXPECT_EQ(t.DamagedIndexes()[0].FileName, damaged_path);
    EXPECT_FALSE(t.CanModify());  // the left-out index would go stale
    EXPECT_EQ(BrowseOrder(t).size(), static_cast<std::size_t>(kRecords));
    if (!c.repairs) {
      EXPECT_THROW(t.RebuildIndexes(), EDbfError);
      EXPECT_EQ(ReadFileBytes(damaged_path), damaged);  // left as it was
      EXPECT_EQ(t.DamagedIndexes().size(), 1u);
      EXPECT_FALSE(std::filesystem::exists(f.dir / "name~idx.ndx"));
      continue;
    }
    ASSERT_NO_THROW(t.RebuildIndexes());
    EXPECT_TRUE(t.DamagedIndexes().empty());
    EXPECT_TRUE(t.CanModify());
    t.Close();
    for (const char* leftover : {"name~idx.ndx", "cities~idx.mdx", "born~idx.ndx"})
      EXPECT_FALSE(std::filesystem::exists(f.dir / leftover)) << leftover;

    EXPECT_EQ(PerlOrder(f.dir / "name.ndx", ""), expected);
    EXPECT_EQ(PerlOrder(f.dir / "cities.mdx", "BYNAME"), expected);
    TDbfTable u;
    ASSERT_NO_THROW(open(u, false));  // opens for writing again, nothing left out
    EXPECT_TRUE(u.DamagedIndexes().empty());
    for (const char* index : {"name.ndx", "BYNAME"}) {
      u.SetIndexName(index);
      EXPECT_EQ(BrowseOrder(u), expected) << index;
    }
  }
}
