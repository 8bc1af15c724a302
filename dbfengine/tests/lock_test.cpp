// Byte-range locks: offsets, conflicts between opens in one process and across processes,
// timeouts, and share modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "DbfError.h"
#include "DbfFile.h"
#include "TestUtil.h"

using namespace testutil;

namespace {

// Every test gets a fresh xBase IV table with number and memo fields and a 300 ms lock timeout.
// TearDown restores the old timeout, because the setting is static and shared by the whole
// process.
class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = TPagedFile::LockTimeoutMs();
    TPagedFile::SetLockTimeoutMs(300);
    path_ = dir_ / "l.dbf";
    TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
    defs.AddNative("WHO", 'N', 4, 0);
    defs.AddNative("SEQ", 'N', 6, 0);
    defs.AddNative("NOTE", 'M', 10, 0);
    TDbfFile f(path_);
    // The table is created and closed here, so each test opens it in the mode it needs.
    f.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseIV, defs, 0x57);
  }
  void TearDown() override { TPagedFile::SetLockTimeoutMs(saved_); }

  // True when another open file description would conflict with a write lock on the range.
  bool Locked(off_t start, off_t len = 1) {
    // A fresh descriptor is opened for every query, so F_OFD_GETLK reports conflicts with locks
    // held by any other open file description, including those of this process. The probed lock is
    // never taken.
    const int fd = ::open(path_.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &fl), 0);
    ::close(fd);
    // F_OFD_GETLK sets l_type to F_UNLCK when nothing conflicts; otherwise it describes the
    // conflicting lock.
    return fl.l_type != F_UNLCK;
  }

  TempDir dir_;
  std::string path_;
  int saved_ = 0;
};

// Record numbers map to bytes counting down from a fixed offset: record 1 locks 0xEFFFFFFD and
// record 0 locks 0xEFFFFFFE. Locking record 1 leaves record 0's byte free.
TEST_F(LockTest, RecordsAndHeaderLockTheirVirtualBytes) {
  TDbfFile a(path_);
  ASSERT_TRUE(a.Open(TPagedFileMode::pfReadWriteOpen));
  ASSERT_TRUE(a.LockRecord(1, false));
  EXPECT_TRUE(Locked(0xEFFFFFFD));
  EXPECT_FALSE(Locked(0xEFFFFFFE));
  ASSERT_TRUE(a.LockRecord(0, false));
  EXPECT_TRUE(Locked(0xEFFFFFFE));
  a.UnlockRecord(1);
  a.UnlockRecord(0);
  // The two-byte probe from 0xEFFFFFFD covers both bytes, so neither lock may survive its unlock.
  EXPECT_FALSE(Locked(0xEFFFFFFD, 2));
  ASSERT_TRUE(a.LockAllPages(false));
  // LockAllPages holds one range of 1000000002 bytes starting at 0xB46535FE. Both end bytes are
  // held and the byte on each side is free. The last byte, 0xB46535FE + 1000000001, is 0xEFFFFFFF,
  // just above record 0's byte.
  EXPECT_TRUE(Locked(0xB46535FE));
  EXPECT_TRUE(Locked(0xB46535FELL + 1000000001));
  EXPECT_FALSE(Locked(0xB46535FD));
  EXPECT_FALSE(Locked(0xB46535FELL + 1000000002));
}

// Locks belong to each open, not to the process: b is refused a's record 5 although both are in
// this process, while record 6 is free.
TEST_F(LockTest, TwoOpensInOneProcessConflictAndClosingAnotherKeepsLocks) {
  TDbfFile a(path_), b(path_);
  ASSERT_TRUE(a.Open(TPagedFileMode::pfReadWriteOpen));
  ASSERT_TRUE(b.Open(TPagedFileMode::pfReadWriteOpen));
  ASSERT_TRUE(a.LockRecord(5, false));
  EXPECT_FALSE(b.LockRecord(5, false));
  EXPECT_TRUE(b.LockRecord(6, false));
  {
    // Another reader of the same file (a header peek, say) opens and closes it.
    TDbfFile peek(path_);
    // Closing another descriptor must not drop a's lock, as closing any descriptor would for
    // classic process-owned fcntl locks. The check after this block confirms that record 5 is
    // still held.
    ASSERT_TRUE(peek.Open(TPagedFileMode::pfReadOnly));
    const int fd = ::open(path_.c_str(), O_RDONLY);
    ::close(fd);
  }
  EXPECT_FALSE(b.LockRecord(5, false));
  a.UnlockRecord(5);
  // Only a's own unlock frees record 5 for b.
  EXPECT_TRUE(b.LockRecord(5, false));
}

// Passing true asks to wait, whereas false returns false at once on conflict. With the 300 ms
// fixture timeout, b's wait must throw after at least 300 ms and well under 3 s.
TEST_F(LockTest, WaitingForALockEndsWithAnErrorAfterTheTimeout) {
  TDbfFile a(path_), b(path_);
  ASSERT_TRUE(a.Open(TPagedFileMode::pfReadWriteOpen));
  ASSERT_TRUE(b.Open(TPagedFileMode::pfReadWriteOpen));
  ASSERT_TRUE(a.LockRecord(0, true));
  const auto start = std::chrono::steady_clock::now();
  try {
    b.LockRecord(0, true);
    FAIL() << "waited forever or got a held lock";
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(), "Timed out waiting for a lock.");
    // The error names the table's path.
    EXPECT_EQ(e.FileName(), path_);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 3000);
  // An append needs the header lock, so it fails the same way instead of hanging.
  std::vector<char> rec(static_cast<std::size_t>(b.RecordLength()));
  b.InitRecord(rec.data());
  EXPECT_THROW(b.AppendRecord(rec.data()), EDbfError);
}

TEST_F(LockTest, MemoAppendWaitsForTheMemoHeaderWithATimeout) {
  TDbfFile a(path_), b(path_);
  ASSERT_TRUE(a.Open(TPagedFileMode::pfReadWriteOpen));
  ASSERT_TRUE(b.Open(TPagedFileMode::pfReadWriteOpen));
  // a holds memo page 0, so b's WriteMemo throws after the timeout. After the unlock, the same
  // write succeeds and lands in block 1.
  ASSERT_TRUE(a.MemoFile()->LockPage(0, false));
  EXPECT_THROW(b.MemoFile()->WriteMemo(0, "value"), EDbfError);
  a.MemoFile()->UnlockPage(0);
  EXPECT_EQ(b.MemoFile()->WriteMemo(0, "value"), 1u);
}

// While an exclusive open is held, a read-write open throws but read-only still opens. After it
// closes, two read-write opens coexist and an exclusive open throws.
TEST_F(LockTest, ExclusiveAndSharedWritersExcludeEachOtherReadersDoNot) {
  {
    TDbfFile ex(path_);
    ASSERT_TRUE(ex.Open(TPagedFileMode::pfExclusiveOpen));
    TDbfFile rw(path_), ro(path_);
    EXPECT_THROW(rw.Open(TPagedFileMode::pfReadWriteOpen), EDbfError);
    EXPECT_TRUE(ro.Open(TPagedFileMode::pfReadOnly));
  }
  TDbfFile rw1(path_), rw2(path_), ex(path_);
  ASSERT_TRUE(rw1.Open(TPagedFileMode::pfReadWriteOpen));
  ASSERT_TRUE(rw2.Open(TPagedFileMode::pfReadWriteOpen));
  EXPECT_THROW(ex.Open(TPagedFileMode::pfExclusiveOpen), EDbfError);
  // Creating cuts the file: not while another program has it open, even in a shared mode.
  const auto size = ReadFileBytes(path_).size();
  TPagedFile again(path_);
  // A bare TPagedFile asking to create over the table is refused while rw1 and rw2 hold it. The
  // size check shows the file was not cut before the refusal.
  EXPECT_THROW(again.OpenFile(TPagedFileMode::pfReadWriteCreate), EDbfError);
  EXPECT_EQ(ReadFileBytes(path_).size(), size);
}

TEST_F(LockTest, TemporaryExclusiveAccessWaitsForOtherWritersToLeave) {
  TDbfFile a(path_);
  ASSERT_TRUE(a.Open(TPagedFileMode::pfReadWriteOpen));
  {
    TDbfFile b(path_);
    ASSERT_TRUE(b.Open(TPagedFileMode::pfReadWriteOpen));
    // TryExclusive succeeds only when no other writer has the file open. On failure, a stays in
    // shared mode and its locking still works.
    EXPECT_FALSE(a.TryExclusive());
    EXPECT_EQ(a.Mode(), TPagedFileMode::pfReadWriteOpen);
    EXPECT_TRUE(a.LockRecord(1, false));
  }
  // b closed at the end of the block, so the upgrade now succeeds. It keeps c out until
  // EndExclusive returns a to shared mode.
  ASSERT_TRUE(a.TryExclusive());
  EXPECT_EQ(a.Mode(), TPagedFileMode::pfExclusiveOpen);
  TDbfFile c(path_);
  EXPECT_THROW(c.Open(TPagedFileMode::pfReadWriteOpen), EDbfError);
  a.EndExclusive();
  EXPECT_EQ(a.Mode(), TPagedFileMode::pfReadWriteOpen);
  EXPECT_TRUE(c.Open(TPagedFileMode::pfReadWriteOpen));
}

TEST_F(LockTest, ProcessesAppendingTogetherGetDistinctRecords) {
  // The longer timeout is set before fork, so both children inherit it.
  TPagedFile::SetLockTimeoutMs(10000);
  constexpr int kEach = 150;
  pid_t kids[2];
  for (int who = 0; who < 2; ++who) {
    kids[who] = fork();
    ASSERT_GE(kids[who], 0);
    // Each child appends 150 records and reports any exception through its exit status.
    if (kids[who] == 0) {
      int rc = 0;
      try {
        TDbfFile f(path_);
        f.Open(TPagedFileMode::pfReadWriteOpen);
        std::vector<char> rec(static_cast<std::size_t>(f.RecordLength()));
        for (int i = 0; i < kEach; ++i) {
          f.InitRecord(rec.data());
          f.SetFieldData(0, rec.data(), TVariant::Integer(who));
          f.SetFieldData(1, rec.data(), TVariant::Integer(i));
          // The memo length grows with i, from 100 to 249 bytes, and the letter marks the child. A
          // memo overwritten by the other process would show a wrong length or letter.
          f.SetFieldData(2, rec.data(), TVariant::String(std::string(100 + i, static_cast<char>('a' + who))));
          f.AppendRecord(rec.data());
        }
      } catch (...) {
        rc = 1;
      }
      // _exit ends the child without running the parent's gtest teardown or exit handlers.
      _exit(rc);
    }
  }
  for (pid_t k : kids) {
    int st = 0;
    waitpid(k, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  TDbfFile f(path_);
  ASSERT_TRUE(f.Open(TPagedFileMode::pfReadOnly));
  ASSERT_EQ(f.RecordCount(), 2 * kEach);
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  std::vector<char> rec(static_cast<std::size_t>(f.RecordLength()));
  TVariant who, seq, note;
  for (std::int64_t n = 1; n <= f.RecordCount(); ++n) {
    ASSERT_TRUE(f.ReadRecord(n, rec.data()));
    f.GetFieldData(0, rec.data(), who);
    f.GetFieldData(1, rec.data(), seq);
    f.GetFieldData(2, rec.data(), note);
    EXPECT_EQ(note.str(), std::string(static_cast<std::size_t>(100 + seq.integer()), static_cast<char>('a' + who.integer())));
    seen.emplace(who.integer(), seq.integer());
  }
  // 300 distinct (who, seq) pairs mean no record was lost or written twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(2 * kEach));
  const std::string bytes = ReadFileBytes(path_);
  // Bytes 4 and 5 of the file are read little-endian and must equal 300, the same count that
  // RecordCount reported.
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]) | (static_cast<unsigned char>(bytes[5]) << 8), 2 * kEach);
}

}  // namespace
