// Rebuilding indexes in one sorted pass: equal keys keep record order for every key kind,
// and a rebuild of a shared file never shows a reader in another program a tree that is
// half written or cut short.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <set>

#include "IndexFile.h"
#include "IndexTestUtil.h"

using namespace testutil;
using namespace indextest;

namespace {

std::int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Few distinct values, so that long runs of equal keys and of equal first bytes meet the sort.
std::vector<City> Crowded(int count, unsigned seed) {
  static const char* const kCities[] = {"Oslo", "Bergen", "Aalborg", "Aarhus", "Turku"};
  static std::vector<std::string> store;
  store.clear();
  store.reserve(static_cast<std::size_t>(count) * 2);
  std::mt19937 rng(seed);
  std::vector<City> rows;
  for (int i = 0; i < count; ++i) {
    // "Customer" fills the first eight bytes of every name; some names are shorter.
    store.push_back(rng() % 8 == 0 ? std::string("Cust") + "ab"[rng() % 2]
                                   : "Customer" + std::to_string(rng() % 40));
    const char* name = store.back().c_str();
    store.push_back(std::to_string(1990 + rng() % 3) + "0" + std::to_string(1 + rng() % 2) + "1" + std::to_string(rng() % 2));
    const char* born = store.back().c_str();
    rows.push_back({name, kCities[rng() % 5], static_cast<double>(static_cast<int>(rng() % 21) - 10) / 2, born});
  }
  return rows;
}

// The weights of a text key as the rows spell it: bytes, or for DBWINWE0 the order of the
// characters these rows use (space, then digits, then letters alphabetically, each lower
// case just before its upper case).
std::vector<int> TextWeights(const std::string& expression, const City& row, bool collated) {
  auto padded = [](const char* s) { return std::string(s) + std::string(12 - std::strlen(s), ' '); };
  const std::string text = expression == "DTOS(BORN)" ? std::string(row.born)
                           : expression == "NAME"     ? padded(row.name)
                                                      : padded(row.city) + padded(row.name);
  std::vector<int> w;
  for (const unsigned char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    w.push_back(!collated || !letter ? c : 256 + ((c | 0x20) - 'a') * 2 + (c < 'a' ? 1 : 0));
  }
  return w;
}

struct KeyCase {
  const char* name;  // tag name, or a file name ending in .ndx
  const char* expression;
  bool descending;
};

const KeyCase kKeyCases[] = {
    {"NAME", "NAME", false},          {"name.ndx", "NAME", false},        {"DNAME", "NAME", true},
    {"CITYNAME", "CITY+NAME", false}, {"cityname.ndx", "CITY+NAME", true}, {"BORN", "DTOS(BORN)", false},
    {"AGE", "AGE", false},            {"age.ndx", "AGE", false},           {"DAGE", "AGE", true},
};

}  // namespace

// The one-pass build must give the order a plain stable sort of the table's keys gives:
// equal keys in record order, also for keys that share their first bytes and for the
// collation of a language driver.
TEST(IndexRebuild, EqualKeysKeepRecordOrderForEveryKeyKind) {
  for (int language : {0x57, 0x58}) {
    TempDir dir;
    const std::vector<City> rows = Crowded(6000, 3);
    MakeCities(dir, rows, 4, language);
    TDbfTable t;
    t.SetTableName(dir / "cities.dbf");
    t.Exclusive = true;
    t.Open();
    for (const KeyCase& k : kKeyCases) t.MakeIndex(k.name, k.expression, TIndexOptions{.Descending = k.descending});
    for (const KeyCase& k : kKeyCases) {
      t.SetIndexName(k.name);
      // Ordered by the test's own reading of each key from the rows it wrote, never by the
      // index's encoding or comparison: a stable sort keeps equal keys in record order.
      const bool collated = language == 0x58 && std::string(k.name).find(".ndx") == std::string::npos;
      const std::string e = k.expression;
      std::vector<std::int64_t> want(rows.size());
      std::iota(want.begin(), want.end(), 1);
      std::stable_sort(want.begin(), want.end(), [&](std::int64_t a, std::int64_t b) {
        const City& x = rows[static_cast<std::size_t>(a - 1)];
        const City& y = rows[static_cast<std::size_t>(b - 1)];
        if (e == "AGE") return k.descending ? y.age < x.age : x.age < y.age;
        const std::vector<int> kx = TextWeights(e, x, collated), ky = TextWeights(e, y, collated);
        return k.descending ? ky < kx : kx < ky;
      });
      EXPECT_EQ(BrowseOrder(t), want) << k.name << " language " << language;
    }
  }
}

// A second program walks and searches the indexes of a shared table without any lock while
// this one rebuilds them again and again. It must always see every record, in order, and
// every search must find its key: it sees either the whole old tree or the whole new one.
TEST(IndexRebuild, SharedRebuildNeverShowsReadersAPartialTree) {
  TempDir dir;
  const std::vector<City> rows = Crowded(1000, 9);
  const std::string table = MakeCities(dir, rows);
  {
    TDbfTable t;
    t.SetTableName(table);
    t.Exclusive = true;
    t.Open();
    t.MakeIndex("NAME", "NAME");
    t.MakeIndex("AGE", "AGE");
    t.MakeIndex("name.ndx", "NAME");
    t.RebuildIndexes();  // as compact as a rebuild with the table to itself makes them
  }
  const std::string mdx = dir / "cities.mdx";
  const std::string ndx = dir / "name.ndx";
  const std::int64_t compact_mdx = FileSize(mdx);
  const std::int64_t compact_ndx = FileSize(ndx);
  const char* const kIndexes[] = {"NAME", "AGE", "name.ndx"};

  // The reader tells of each round of walks through `walked`; the writer closes `stop` when
  // it has done enough rebuilds.
  int walked[2], stop[2];
  ASSERT_EQ(pipe(walked), 0);
  ASSERT_EQ(pipe(stop), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(walked[0]);
    close(stop[1]);
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    // Exit codes: 0 all well, 2 an error, 3 a walk that missed records, 4 a search that
    // failed, 5 trees that never changed under the reader.
    int code = 0;
    std::set<std::uint32_t> roots;
    try {
      TDbfTable r;
      r.SetTableName(table);
      r.IndexDefs.push_back({"name.ndx", "NAME", {}});
      r.Open();
      std::mt19937 rng(5);
      char c;
      // Also stops by itself should the writer never finish.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (code == 0 && read(stop[0], &c, 1) != 0 && std::chrono::steady_clock::now() < give_up) {
        for (const char* index : kIndexes) {
          r.SetIndexName(index);
          std::vector<std::int64_t> seen = BrowseOrder(r);
          roots.insert(r.ActiveIndex()->Root());
          std::sort(seen.begin(), seen.end());
          std::vector<std::int64_t> all(rows.size());
          std::iota(all.begin(), all.end(), 1);
          if (seen != all) code = 3;
          const City& row = rows[rng() % rows.size()];
          const bool found = std::string(index) == "AGE" ? r.SearchKey(TVariant::Float(row.age))
                                                         : r.SearchKey(TVariant::String(row.name));
          if (!found) code = 4;
        }
        if (write(walked[1], "r", 1) != 1) break;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "reader: %s\n", e.what());
      code = 2;
    }
    std::fprintf(stderr, "reader: %zu different roots\n", roots.size());
    _exit(code != 0 ? code : roots.size() > std::size(kIndexes) ? 0 : 5);
  }
  close(walked[1]);
  close(stop[0]);
  {
    TDbfTable w;
    w.SetTableName(table);
    w.IndexDefs.push_back({"name.ndx", "NAME", {}});
    w.Open();
    // Rebuilds while the reader walks: at least 20, and on until it has made 8 rounds.
    char c;
    ASSERT_EQ(read(walked[0], &c, 1), 1);
    fcntl(walked[0], F_SETFL, O_NONBLOCK);
    int rounds = 0;
    int rebuilds = 0;
    for (; rebuilds < 400 && (rebuilds < 20 || rounds < 8); ++rebuilds) {
      w.RebuildIndexes();
      while (read(walked[0], &c, 1) == 1) ++rounds;
    }
    close(stop[1]);
    int status = 0;
    waitpid(child, &status, 0);
    close(walked[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "after " << rebuilds << " rebuilds; 2: the reader met an error, 3: a walk "
                                      << "lost records, 4: a search failed, 5: the reader never saw a tree change";
    // The old trees stay where they were: the files grew instead of being rewritten.
    EXPECT_GT(FileSize(mdx), compact_mdx);
    EXPECT_GT(FileSize(ndx), compact_ndx);
    for (const char* index : kIndexes) {
      w.SetIndexName(index);
      EXPECT_EQ(BrowseOrder(w).size(), rows.size()) << index;
    }
    {
      ASSERT_TRUE(HavePerlXBase()) << kPerlXBaseMissing;
      w.SetIndexName("NAME");
      EXPECT_EQ(PerlOrder(mdx, "NAME"), BrowseOrder(w));
      w.SetIndexName("AGE");
      EXPECT_EQ(PerlOrder(mdx, "AGE"), BrowseOrder(w));
      w.SetIndexName("name.ndx");
      EXPECT_EQ(PerlOrder(ndx, "X"), BrowseOrder(w));
    }
  }
  // With the table to itself a rebuild starts the files over.
  TDbfTable t;
  t.SetTableName(table);
  t.Exclusive = true;
  t.IndexDefs.push_back({"name.ndx", "NAME", {}});
  t.Open();
  t.RebuildIndexes();
  t.Close();
  EXPECT_EQ(FileSize(mdx), compact_mdx);
  EXPECT_EQ(FileSize(ndx), compact_ndx);
}
