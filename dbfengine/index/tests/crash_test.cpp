// Killed writers: a child process rebuilds indexes, appends records, packs or restructures,
// and is killed with SIGKILL at a random moment. Whatever moment it was, the files left
// behind open, lose no record, and the indexes list every record (at once, or after the next
// open for writing repairs what the crash cut short).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "DbfTable.h"
#include "KillChild.h"
#include "TestUtil.h"

using namespace testutil;

namespace {

constexpr int kRounds = 30;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::string NoteOf(std::int64_t n) { return "note " + std::to_string(n) + std::string(static_cast<std::size_t>(n % 700), 'x'); }

// people.dbf: NAME C(12) "R<n>", N N(8,0) n, NOTE M; every third record deleted when asked;
// a production tag on NAME and name.ndx on N.
std::string MakeTable(const TempDir& dir, int records, bool deleted) {
  TDbfTable t;
  t.SetTableName(dir / "people.dbf");
  TDbfFieldDefs defs(VersionOfLevel(4));
  defs.AddNative("NAME", 'C', 12, 0);
  defs.AddNative("N", 'N', 8, 0);
  defs.AddNative("NOTE", 'M', 10, 0);
  t.CreateTableFile(&defs);
  t.Exclusive = true;
  t.Open();
  for (int n = 1; n <= records; ++n) {
    t.Append();
    t.FieldByName("NAME").SetAsString("R" + std::to_string(n));
    t.FieldByName("N").SetAsInteger(n);
    t.FieldByName("NOTE").SetAsString(NoteOf(n));
    t.Post();
    if (deleted && n % 3 == 0) t.Delete();
  }
  t.MakeIndex("BYNAME", "NAME");
  t.MakeIndex("n.ndx", "N");
  t.Close();
  return dir / "people.dbf";
}

void OpenTable(TDbfTable& t, const std::string& path, bool read_only, bool exclusive = false) {
  t.SetTableName(path);
  t.SetReadOnly(read_only);
  t.Exclusive = exclusive;
  t.IndexDefs.push_back({"n.ndx", "N", {}});
  t.Open();
}

// The N values of the records, checked against their NAME and NOTE; the set of N that every
// index lists, when `indexes` (empty when an index misses or repeats a record).
struct Seen {
  std::set<std::int64_t> physical;
  std::vector<std::set<std::int64_t>> by_index;
  int bad_records = 0;
};

Seen Look(TDbfTable& t, bool indexes) {
  Seen s;
  t.SetIndexName("");
  for (t.First(); !t.Eof(); t.Next()) {
    const std::int64_t n = t.FieldByName("N").AsInteger();
    if (t.FieldByName("NAME").AsString() != "R" + std::to_string(n) || t.FieldByName("NOTE").AsString() != NoteOf(n))
      ++s.bad_records;
    s.physical.insert(n);
  }
  if (!indexes) return s;
  for (const char* index : {"BYNAME", "n.ndx"}) {
    t.SetIndexName(index);
    std::set<std::int64_t> listed;
    std::size_t steps = 0;
    for (t.First(); !t.Eof(); t.Next(), ++steps) listed.insert(t.FieldByName("N").AsInteger());
    if (steps != listed.size()) listed.clear();
    s.by_index.push_back(listed);
  }
  t.SetIndexName("");
  return s;
}

// Runs `work` in a child and kills it after a random delay up to `max_delay`.
void RunAndKill(const std::function<void()>& work, std::chrono::microseconds max_delay, std::mt19937& rng) {
  const pid_t child = fork();
  if (child == 0) {
    try {
      work();
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  const int status = KillAfter(child, std::chrono::microseconds(rng() % static_cast<unsigned>(max_delay.count() + 1)));
  ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "child failed: " << status;
}

std::chrono::microseconds TimeOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

// A rebuild killed at any moment leaves indexes that open and list every record.
TEST(Crash, KilledIndexRebuild) {
  TempDir dir;
  const std::string path = MakeTable(dir, 3000, false);
  std::mt19937 rng(12);
  auto rebuild = [&] {
    TDbfTable t;
    OpenTable(t, path, false, true);
    t.RebuildIndexes();
  };
  const auto took = TimeOf(rebuild);
  std::set<std::int64_t> all;
  for (int n = 1; n <= 3000; ++n) all.insert(n);
  for (int round = 0; round < kRounds; ++round) {
    RunAndKill(rebuild, took * 3 / 2, rng);
    TDbfTable t;
    ASSERT_NO_THROW(OpenTable(t, path, true)) << "round " << round;
    EXPECT_TRUE(t.DamagedIndexes().empty()) << "round " << round;
    const Seen s = Look(t, true);
    EXPECT_EQ(s.physical, all);
    for (const auto& listed : s.by_index) EXPECT_EQ(listed, all) << "round " << round;
  }
}

// Appends killed at any moment: the next open for writing repairs the indexes; a read-only
// open before it tells that an append was cut short whenever an index misses a record.
TEST(Crash, KilledAppend) {
  TempDir dir;
  const std::string path = MakeTable(dir, 50, false);
  std::mt19937 rng(21);
  auto append = [&] {
    TDbfTable t;
    OpenTable(t, path, false, true);
    for (std::int64_t n = t.RecordCount() + 1;; ++n) {
      t.Append();
      t.FieldByName("NAME").SetAsString("R" + std::to_string(n));
      t.FieldByName("N").SetAsInteger(n);
      t.FieldByName("NOTE").SetAsString(NoteOf(n));
      t.Post();
    }
  };
  int cut_short = 0;
  for (int round = 0; round < kRounds; ++round) {
    RunAndKill(append, std::chrono::milliseconds(40), rng);
    {
      TDbfTable r;
      ASSERT_NO_THROW(OpenTable(r, path, true)) << "round " << round;
      const Seen s = Look(r, true);
      bool complete = true;
      for (const auto& listed : s.by_index) complete = complete && listed == s.physical;
      if (!complete) {
        ++cut_short;
        EXPECT_TRUE(r.InterruptedAppend()) << "round " << round << ": an index misses a record unnoticed";
      }
    }
    TDbfTable w;
    ASSERT_NO_THROW(OpenTable(w, path, false, true)) << "round " << round;
    EXPECT_FALSE(w.InterruptedAppend());
    const Seen s = Look(w, true);
    // A killed append may leave its record's memo unwritten; everything before it is whole.
    EXPECT_LE(s.bad_records, 1) << "round " << round;
    std::set<std::int64_t> all;
    for (std::int64_t n = 1; n <= static_cast<std::int64_t>(s.physical.size()); ++n) all.insert(n);
    EXPECT_EQ(s.physical, all) << "round " << round;
    for (const auto& listed : s.by_index) EXPECT_EQ(listed, all) << "round " << round;
    if (s.bad_records > 0) {
      // Make the cut-short record whole again for the next round's checks.
      w.Last();
      w.Edit();
      w.FieldByName("NOTE").SetAsString(NoteOf(w.FieldByName("N").AsInteger()));
      w.FieldByName("NAME").SetAsString("R" + std::to_string(w.FieldByName("N").AsInteger()));
      w.Post();
    }
  }
  std::cout << cut_short << " of " << kRounds << " kills cut an append short\n";
}

// Packs and restructures killed at any moment: the table opens with the records it had
// (packed or not, every kept record whole), the numbered backup, when there is one, is a
// whole copy of the old table, and no half-built table is left under any table-like name.
TEST(Crash, KilledPackAndRestructure) {
  TempDir source;
  const std::string original = MakeTable(source, 2000, true);
  std::set<std::int64_t> kept, all;
  for (int n = 1; n <= 2000; ++n) {
    all.insert(n);
    if (n % 3 != 0) kept.insert(n);
  }
  std::mt19937 rng(34);
  for (const bool restructure : {false, true}) {
    auto work_in = [&](const std::string& path) {
      return [&, path] {
        TDbfTable t;
        if (restructure) {
          t.SetTableName(path);
          t.IndexDefs.push_back({"n.ndx", "N", {}});
          TDbfFile f(path);
          f.Open(TPagedFileMode::pfReadOnly);
          TDbfFieldDefs defs = f.FieldDefs();
          f.Close();
          for (int i = 0; i < defs.Count(); ++i) defs[i].SetCopyFrom(i);
          defs.AddNative("EXTRA", 'C', 5, 0);
          t.ChangeStructure(&defs, false);
        } else {
          OpenTable(t, path, false, true);
          t.PackRecords();
        }
      };
    };
    std::chrono::microseconds took{};
    {
      TempDir dir;
      for (const auto& e : std::filesystem::directory_iterator(source.path()))
        std::filesystem::copy_file(e.path(), dir / e.path().filename().string());
      took = TimeOf(work_in(dir / "people.dbf"));
    }
    for (int round = 0; round < kRounds / 2; ++round) {
      TempDir dir;
      for (const auto& e : std::filesystem::directory_iterator(source.path()))
        std::filesystem::copy_file(e.path(), dir / e.path().filename().string());
      const std::string path = dir / "people.dbf";
      RunAndKill(work_in(path), took * 3 / 2, rng);
      const std::string what = std::string(restructure ? "restructure" : "pack") + " round " + std::to_string(round);
      // A numbered backup is only ever a whole copy of the old table.
      if (Exists(dir / "people_1.dbf")) {
        EXPECT_TRUE(restructure) << what;
        EXPECT_EQ(ReadFileBytes(dir / "people_1.dbf"), ReadFileBytes(original)) << what;
        EXPECT_EQ(ReadFileBytes(dir / "people_1.dbt"), ReadFileBytes(source / "people.dbt")) << what;
      }
      EXPECT_FALSE(Exists(dir / "people_2.dbf")) << what;
      {
        TDbfTable r;  // read-only: as the crash left it
        ASSERT_NO_THROW(OpenTable(r, path, true)) << what;
        r.SetShowDeleted(true);
        const Seen s = Look(r, false);
        EXPECT_TRUE(s.physical == all || s.physical == kept || s.bad_records > 0) << what;
      }
      TDbfTable w;  // for writing: whatever the crash cut short is finished first
      ASSERT_NO_THROW(OpenTable(w, path, false, true)) << what;
      w.SetShowDeleted(true);
      const Seen s = Look(w, false);
      EXPECT_EQ(s.bad_records, 0) << what;
      EXPECT_TRUE(s.physical == all || (!restructure && s.physical == kept)) << what;
      w.Close();
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.find("~tmp") == std::string::npos && name.find("~old") == std::string::npos &&
                    name.find("~new") == std::string::npos)
            << what << ": " << name << " left behind";
      }
    }
  }
}

// A repair of a damaged index killed at any moment: the file is the damaged one still (the
// table opens read-only without it) or the whole new one; the next repair finishes the job.
TEST(Crash, KilledRepairOfADamagedIndex) {
  TempDir dir;
  const std::string path = MakeTable(dir, 3000, false);
  std::string damaged = ReadFileBytes(dir / "n.ndx");
  damaged[12] = damaged[13] = 0;  // key length 0
  auto repair = [&] {
    TDbfTable t;
    t.LeaveDamagedIndexesClosed = true;
    OpenTable(t, path, false, true);
    t.RebuildIndexes();
  };
  WriteFileBytes(dir / "n.ndx", damaged);
  const auto took = TimeOf(repair);
  std::set<std::int64_t> all;
  for (int n = 1; n <= 3000; ++n) all.insert(n);
  std::mt19937 rng(43);
  int repaired = 0;
  for (int round = 0; round < kRounds; ++round) {
    WriteFileBytes(dir / "n.ndx", damaged);
    RunAndKill(repair, took * 3 / 2, rng);
    {
      TDbfTable r;
      ASSERT_NO_THROW(OpenTable(r, path, true)) << "round " << round;
      if (r.DamagedIndexes().empty()) {
        ++repaired;
        const Seen s = Look(r, true);
        for (const auto& listed : s.by_index) EXPECT_EQ(listed, all) << "round " << round;
      } else {
        EXPECT_EQ(ReadFileBytes(dir / "n.ndx"), damaged) << "round " << round;
      }
    }
    ASSERT_NO_THROW(repair()) << "round " << round;
    TDbfTable w;
    ASSERT_NO_THROW(OpenTable(w, path, false, true)) << "round " << round;
    const Seen s = Look(w, true);
    for (const auto& listed : s.by_index) EXPECT_EQ(listed, all) << "round " << round;
  }
  std::cout << repaired << " of " << kRounds << " kills came after the repaired index was in place\n";
}
