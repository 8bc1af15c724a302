// Reading never writes: a table written by an independent program, opened in any mode,
// browsed, filtered, walked by an index and closed without an edit, leaves every byte and the
// modification time of its table, memo and index files as they were. An index rebuild that
// died leaves a copy that the next open removes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "DbfError.h"
#include "DbfTable.h"
#include "TestUtil.h"

using namespace testutil;

namespace {

struct FileState {
  std::string bytes;
  std::int64_t mtime_ns;
  bool operator==(const FileState&) const = default;
};

// Every file of the folder with its bytes and modification time.
std::map<std::string, FileState> Snapshot(const TempDir& dir) {
  std::map<std::string, FileState> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) != 0) continue;
    out[e.path().filename().string()] = {ReadFileBytes(e.path().string()),
                                         std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// An old time stamp on every file: any write moves it to now, whatever the clock's grain.
void AgeFiles(const TempDir& dir) {
  const struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), old, 0), 0);
}

// Reads every field of every record the table shows, memos included.
int Browse(TDbfTable& t) {
  int rows = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    for (int i = 0; i < t.FieldCount(); ++i) (void)t.Fields(i).AsString();
    ++rows;
  }
  return rows;
}

enum class Mode { ReadOnly, Shared, Exclusive };

struct Case {
  const char* table;
  const char* memo;  // companion file of the fixture, or nullptr
  const char* key;   // an index expression for an index made before the check, or nullptr
  const char* filter;
};

class Untouched : public ::testing::TestWithParam<std::tuple<Case, Mode>> {};

TEST_P(Untouched, OpenBrowseFilterWalkCloseWritesNothing) {
  const auto& [c, mode] = GetParam();
  TempDir dir;
  const std::string path = CopyFixture(c.table, dir);
  if (c.memo) CopyFixture(c.memo, dir);
  if (c.key) {
    TDbfTable maker;
    maker.SetTableName(path);
    maker.Exclusive = true;
    maker.Open();
    maker.MakeIndex("K", c.key);
    maker.Close();
  }
  AgeFiles(dir);
  const auto before = Snapshot(dir);

  TDbfTable t;
  t.SetTableName(path);
  t.SetReadOnly(mode == Mode::ReadOnly);
  t.Exclusive = mode == Mode::Exclusive;
  t.Open();
  const int all = Browse(t);
  EXPECT_GT(all, 0);
  t.SetFilter(c.filter);
  t.SetFiltered(true);
  EXPECT_LT(Browse(t), all) << c.filter;
  t.SetFiltered(false);
  if (c.key) {
    t.SetIndexName("K");
    EXPECT_EQ(Browse(t), all);
    t.Last();
    while (!t.Bof()) t.Prior();
    t.SetIndexName("");
  }
  t.Close();

  const auto after = Snapshot(dir);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, state] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(after.at(name).bytes == state.bytes) << name << " changed its bytes";
    EXPECT_EQ(after.at(name).mtime_ns, state.mtime_ns) << name << " has a new modification time";
  }
}

// Each fixture comes from an independent writer (testdata/make_fixtures.sh): python3-dbf
// (p3, fp2, vfp, cyr), LibreOffice (lo: a dBase III memo file whose version byte is 0),
// Perl XBase (xb3; xb4 and xb4nm with the dBase IV byte 0x8B, xb4nm without memo fields),
// GDAL and shapelib.
const Case kCases[] = {
    {"p3.dbf", "p3.dbt", "NAME", "AGE > 0"},
    {"p3.dbf", "p3.dbt", nullptr, "OK"},
    {"lo.dbf", "lo.dbt", "NAME", "AMT > 0"},
    {"lo.dbf", "lo.dbt", nullptr, "OK"},
    {"xb3.dbf", "xb3.dbt", "NAME", "NAME = 'alpha'"},
    {"xb4.dbf", "xb4.dbt", "NAME", "AMT < 0"},
    {"xb4.dbf", "xb4.dbt", nullptr, "AMT < 0"},
    {"xb4nm.dbf", nullptr, nullptr, "AMT < 0"},
    {"xb4ld0.dbf", "xb4ld0.dbt", nullptr, "AMT > 0"},
    {"fp2.dbf", "fp2.fpt", nullptr, "QTY > 10"},
    {"vfp.dbf", "vfp.fpt", nullptr, "N > 0"},
    {"gdal.dbf", nullptr, "LABEL", "ID > 1"},
    {"shp.dbf", nullptr, nullptr, "COUNT > 0"},
};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Untouched,
    ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(Mode::ReadOnly, Mode::Shared, Mode::Exclusive)),
    [](const auto& info) {
      const Case& c = std::get<0>(info.param);
      std::string name = std::filesystem::path(c.table).stem().string() + (c.key ? "_indexed" : "");
      switch (std::get<1>(info.param)) {
        case Mode::ReadOnly: return name + "_ReadOnly";
        case Mode::Shared: return name + "_Shared";
        case Mode::Exclusive: return name + "_Exclusive";
      }
      return name;
    });

// A rebuild killed while it builds the new index aside leaves "NAME~idx.mdx". The next
// writable open can tell it is dead (its table is open for writing, so no rebuild of it
// runs, and nobody holds the copy) and removes it; the index itself still works. A copy that
// a live rebuild holds stays.
TEST(DeadIndexCopy, RemovedByTheNextOpen) {
  TempDir dir;
  const std::string path = CopyFixture("p3.dbf", dir);
  CopyFixture("p3.dbt", dir);
  {
    TDbfTable t;
    t.SetTableName(path);
    t.Exclusive = true;
    t.Open();
    t.MakeIndex("NAME", "NAME");
    t.Close();
  }
  const std::string copy = dir / "p3~idx.mdx";
  // The child rebuilds until the copy exists, then dies as a crash would.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TDbfTable t;
    t.SetTableName(path);
    t.Exclusive = true;
    t.OnProgress = [&](std::int64_t, std::int64_t) {
      if (::access(copy.c_str(), F_OK) == 0) ::_exit(9);
      return true;
    };
    t.Open();
    t.RebuildIndexes();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the rebuild ended before its copy existed";
  ASSERT_TRUE(std::filesystem::exists(copy));

  // Read-only opens write nothing, so they leave it.
  TDbfTable reader;
  reader.SetTableName(path);
  reader.SetReadOnly(true);
  reader.Open();
  reader.Close();
  EXPECT_TRUE(std::filesystem::exists(copy));

  // Held by someone alive: it stays.
  {
    TPagedFile holder(copy);
    holder.OpenFile(TPagedFileMode::pfExclusiveOpen);
    TDbfTable t;
    t.SetTableName(path);
    t.Open();
    t.Close();
    EXPECT_TRUE(std::filesystem::exists(copy));
  }

  TDbfTable t;
  t.SetTableName(path);
  t.Open();
  EXPECT_FALSE(std::filesystem::exists(copy));
  t.SetIndexName("NAME");
  t.First();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "");
  t.Next();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "M\u00fcller");
  t.Close();
}

}  // namespace
