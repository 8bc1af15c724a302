// Memo files: block use, the value layouts, malformed memo files and blob streams.
#include <gtest/gtest.h>

#include <cstring>

#include "DbfError.h"
#include "DbfFile.h"
#include "TestUtil.h"

using namespace testutil;

namespace {

// Builds a table with ID, a NOTE memo and a binary field (G at level 25, B otherwise), with a
// chosen memo block size and language driver, and prepares one blank record buffer.
struct MemoTable {
  TempDir dir;
  TDbfFile file;
  std::vector<char> rec;
  MemoTable(int level, int block_size = 512, int ldid = 0x57) : file(dir / "m.dbf") {
    TDbfFieldDefs defs(VersionOfLevel(level));
    defs.AddNative("ID", 'N', 4, 0);
    defs.AddNative("NOTE", 'M', 0, 0);
    defs.AddNative("PIC", level == 25 ? 'G' : 'B', 0, 0);
    file.Create(TPagedFileMode::pfExclusiveCreate, VersionOfLevel(level), defs, ldid, block_size);
    rec.assign(static_cast<std::size_t>(file.RecordLength()), ' ');
    file.InitRecord(rec.data());
  }
  TMemoFile& memo() { return *file.MemoFile(); }
  std::string memo_path() const { return file.MemoFile()->FileName(); }
  std::string Read(std::uint64_t block) {
    std::string s;
    memo().ReadMemo(block, s);
    return s;
  }
  // Copies the first four memo bytes in host byte order. The tests use it only on dBase memo
  // files, whose counter is little-endian; the FoxPro header is big-endian.
  std::uint32_t NextFreeLe() {
    const std::string b = ReadFileBytes(memo_path());
    std::uint32_t v;
    std::memcpy(&v, b.data(), 4);
    return v;
  }
};

TEST(MemoBlocks, FirstFreeBlockOfANewFile) {
  // The first data block is the first one past a 512-byte header. 512/64 gives 8 and 512/512 gives
  // 1. A 1024-byte block 0 holds the header, so data starts at 1. With 100-byte blocks, 512/100
  // rounded up gives 6.
  for (auto [bs, first] : {std::pair{64, 8}, {512, 1}, {1024, 1}, {100, 6}}) {
    MemoTable t(4, bs);
    EXPECT_EQ(t.memo().BlockSize(), bs);
    EXPECT_EQ(t.memo().WriteMemo(0, "x"), static_cast<std::uint64_t>(first)) << bs;
  }
}

TEST(MemoBlocks, DbaseIvValueOfBlockSizeLessEightFillsOneBlock) {
  MemoTable t(4);
  // A dBase IV value carries an 8-byte block header, so 504 bytes fill one 512-byte block exactly
  // and the next free block is 2. 505 bytes spill into a second block, so the next free block is
  // 4.
  EXPECT_EQ(t.memo().WriteMemo(0, std::string(504, 'a')), 1u);
  EXPECT_EQ(t.NextFreeLe(), 2u);
  EXPECT_EQ(t.memo().WriteMemo(0, std::string(505, 'b')), 2u);
  EXPECT_EQ(t.NextFreeLe(), 4u);
  EXPECT_EQ(t.Read(1), std::string(504, 'a'));
  EXPECT_EQ(t.Read(2), std::string(505, 'b'));
  const std::string bytes = ReadFileBytes(t.memo_path());
  EXPECT_EQ(bytes.substr(512, 8), std::string("\xff\xff\x08\x00\x00\x02\x00\x00", 8));  // 504 + 8
}

// A dBase III value ends with two 0x1A bytes, so 512 bytes need two blocks. The file becomes three
// blocks (header plus two), and the next free block is 3.
TEST(MemoBlocks, DbaseIiiValueOf512BytesTakesTwoBlocks) {
  MemoTable t(3);
  EXPECT_EQ(t.memo().WriteMemo(0, std::string(512, 'z')), 1u);
  const std::string bytes = ReadFileBytes(t.memo_path());
  ASSERT_EQ(bytes.size(), 3u * 512);
  // The terminator opens block 2 and is followed by space fill.
  EXPECT_EQ(bytes.substr(1024, 3), "\x1a\x1a ");
  EXPECT_EQ(static_cast<unsigned char>(bytes[16]), 3);  // memo version
  EXPECT_EQ(t.NextFreeLe(), 3u);
  EXPECT_EQ(t.Read(1), std::string(512, 'z'));
}

// The memo file's version byte is set with the next memo written, never by an open alone.
TEST(MemoBlocks, DbaseIiiVersionByteIsWrittenWithTheNextMemo) {
  MemoTable t(3);
  t.file.Close();
  const std::string memo = t.dir / "m.dbt";
  std::string bytes = ReadFileBytes(memo);
  // The version byte is cleared so any rewrite would show. None of the opens below may change it
  // or any other byte.
  bytes[16] = 0;
  WriteFileBytes(memo, bytes);
  {
    TDbfFile file(t.dir / "m.dbf");
    ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  }
  EXPECT_EQ(ReadFileBytes(memo)[16], 0);
  for (const TPagedFileMode mode : {TPagedFileMode::pfReadWriteOpen, TPagedFileMode::pfExclusiveOpen}) {
    TDbfFile file(t.dir / "m.dbf");
    ASSERT_TRUE(file.Open(mode));
  }
  EXPECT_EQ(ReadFileBytes(memo), bytes);
  {
    TDbfFile file(t.dir / "m.dbf");
    ASSERT_TRUE(file.Open(TPagedFileMode::pfReadWriteOpen));
    // Writing a memo is what sets the version byte back to 3.
    file.MemoFile()->WriteMemo(0, "a new memo");
  }
  EXPECT_EQ(ReadFileBytes(memo)[16], 3);
}

// In this hand-built memo, block 1 is 511 'a' bytes plus one 0x1A, and block 2 starts with the
// second 0x1A. The reader must match the terminator across the block edge and return exactly the
// 511 bytes.
TEST(MemoBlocks, TerminatorSplitAcrossBlocks) {
  MemoTable t(3);
  t.file.Close();
  std::string bytes(512, '\0');
  bytes[0] = 3;
  bytes += std::string(511, 'a') + "\x1a";
  bytes += std::string("\x1a", 1) + std::string(511, ' ');
  WriteFileBytes(t.dir / "m.dbt", bytes);
  TDbfFile file(t.dir / "m.dbf");
  ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
  std::string v;
  file.MemoFile()->ReadMemo(1, v);
  EXPECT_EQ(v, std::string(511, 'a'));
}

TEST(MemoBlocks, GrowingAppendsShrinkingStaysInPlaceEmptyWritesNothing) {
  // At each level, a value that outgrows its blocks moves to a new block at the end. One that
  // shrinks keeps its block. An empty value returns block 0 and leaves the memo file untouched.
  for (int level : {3, 4, 25}) {
    MemoTable t(level);
    const std::uint64_t first = t.memo().WriteMemo(0, std::string(10, 'a'));
    const std::uint64_t grown = t.memo().WriteMemo(first, std::string(1000, 'b'));
    EXPECT_GT(grown, first);
    EXPECT_EQ(t.Read(grown), std::string(1000, 'b'));
    const std::uint64_t shrunk = t.memo().WriteMemo(grown, "short");
    EXPECT_EQ(shrunk, grown);
    EXPECT_EQ(t.Read(shrunk), "short");
    const std::string before = ReadFileBytes(t.memo_path());
    EXPECT_EQ(t.memo().WriteMemo(shrunk, ""), 0u);
    EXPECT_EQ(ReadFileBytes(t.memo_path()), before);
    // An old value is not reused when a newer one follows it: the next append goes after.
    const std::uint64_t later = t.memo().WriteMemo(0, std::string(600, 'c'));
    EXPECT_GT(later, grown);
  }
}

// Values end at two 0x1A bytes. So a value holding that pair is refused, and so is one ending in a
// single 0x1A, which the terminator would extend into three. A lone 0x1A inside a value is kept.
TEST(MemoBlocks, TerminatedLayoutRefusesItsOwnTerminator) {
  MemoTable t(3);
  EXPECT_THROW(t.memo().WriteMemo(0, std::string("a\x1a\x1a" "b", 4)), EDbfError);
  EXPECT_THROW(t.memo().WriteMemo(0, std::string("ab\x1a", 3)), EDbfError);
  EXPECT_EQ(t.Read(t.memo().WriteMemo(0, std::string("a\x1a" "b", 3))), std::string("a\x1a" "b", 3));
}

TEST(MemoBlocks, FoxProHeaderIsBigEndian) {
  MemoTable t(25, 64);
  // With 64-byte blocks, the first free block is 512/64 = 8, so the value sits at byte 8 * 64 =
  // 512. The header then stores the next free block 9 and the block size 0x40, both big-endian,
  // and the value's block starts with a big-endian 1 and the length 5.
  EXPECT_EQ(t.memo().WriteMemo(0, "hello"), 8u);
  const std::string bytes = ReadFileBytes(t.memo_path());
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x00\x00\x00\x09\x00\x00\x00\x40", 8));
  EXPECT_EQ(bytes.substr(512, 13), std::string("\x00\x00\x00\x01\x00\x00\x00\x05hello", 13));
}

// ---- malformed memo files -----------------------------------------------------------------

// A table with one memo value, whose memo file is then replaced by `memo`.
std::string Damaged(const TempDir& dir, int level, const std::string& memo, std::uint64_t block) {
  const std::string path = dir / "d.dbf";
  {
    TDbfFieldDefs defs(VersionOfLevel(level));
    defs.AddNative("NOTE", 'M', 10, 0);
    TDbfFile file(path);
    file.Create(TPagedFileMode::pfExclusiveCreate, VersionOfLevel(level), defs, level == 25 ? 3 : 0x57);
    std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
    file.InitRecord(rec.data());
    // The record points straight at block, so the read goes wherever the case says.
    file.SetMemoBlock(0, rec.data(), block);
    file.AppendRecord(rec.data());
  }
  // Overwrites the memo file that Create wrote with the given bytes.
  WriteFileBytes(dir / (level == 25 ? "d.fpt" : "d.dbt"), memo);
  return path;
}

// Builds a 512-byte memo header and writes only the low byte of next. FoxPro puts it in byte 3 of
// a big-endian word, with the block size big-endian at 6 and 7. dBase puts it at byte 0, with the
// block size little-endian at 20 and 21.
std::string Header(int level, std::uint32_t next, int bs) {
  std::string h(512, '\0');
  if (level == 25) {
    h[3] = static_cast<char>(next);
    h[6] = static_cast<char>(bs >> 8);
    h[7] = static_cast<char>(bs);
  } else {
    h[0] = static_cast<char>(next);
    h[20] = static_cast<char>(bs);
    h[21] = static_cast<char>(bs >> 8);
  }
  return h;
}

// Each case must throw an EDbfError naming the memo file. on_open says whether the throw comes
// from Open (bad block size) or from reading the memo field.
TEST(MalformedMemo, EveryFaultIsAnErrorNamingTheMemoFile) {
  struct Case {
    const char* name;
    int level;
    std::string memo;
    std::uint64_t block;
    bool on_open;
  };
  // A dBase IV block header whose length field points far past the file's end.
  const std::string huge_len("\xff\xff\x08\x00\xff\xff\xff\x7f", 8);
  const Case cases[] = {
      {"DbaseLengthPastEnd", 4, Header(4, 2, 512) + huge_len + std::string(504, ' '), 1, false},
      {"DbaseLengthBelowEight", 4, Header(4, 2, 512) + std::string("\xff\xff\x08\x00\x03\x00\x00\x00", 8) + std::string(504, ' '), 1, false},
      {"FoxLengthPastEnd", 25, Header(25, 2, 512) + std::string("\x00\x00\x00\x01\x7f\xff\xff\xff", 8) + std::string(504, ' '), 1, false},
      {"BlockPastEnd", 25, Header(25, 2, 512), 9999999, false},
      {"NoTerminator", 3, Header(3, 2, 512) + std::string(512, 'q'), 1, false},
      {"FoxBlockSizeBelowEight", 25, Header(25, 2, 4) + std::string(64, ' '), 1, true},
      {"DbaseBlockSizeBelowEight", 4, Header(4, 2, 7) + std::string(64, ' '), 1, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = Damaged(dir, c.level, c.memo, c.block);
    TDbfFile file(path);
    try {
      ASSERT_TRUE(file.Open(TPagedFileMode::pfReadOnly));
      // Reaching this line in an on_open case means Open succeeded where it should have thrown.
      ASSERT_FALSE(c.on_open) << c.name << ": opened";
      std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
      ASSERT_TRUE(file.ReadRecord(1, rec.data()));
      TVariant v;
      file.GetFieldData(0, rec.data(), v);
      ADD_FAILURE() << c.name << ": read without an error";
    } catch (const EDbfError& e) {
      // Only the last six characters are compared, because the temporary directory differs on
      // every run.
      EXPECT_EQ(e.FileName().substr(e.FileName().size() - 6), c.level == 25 ? "/d.fpt" : "/d.dbt") << c.name;
    }
  }
}

TEST(MalformedMemo, NextFreeCounterBehindTheEndDoesNotOverwriteValues) {
  TempDir dir;
  std::string memo = Header(4, 0, 512);
  // The length 13 counts the 8-byte block header plus the five text bytes.
  memo += std::string("\xff\xff\x08\x00\x0d\x00\x00\x00" "first", 13) + std::string(499, ' ');
  const std::string path = Damaged(dir, 4, memo, 1);
  TDbfFile file(path);
  ASSERT_TRUE(file.Open(TPagedFileMode::pfExclusiveOpen));
  // The header says the next free block is 0 while block 1 holds "first". The new value must still
  // go to block 2 and leave "first" intact.
  const std::uint64_t b = file.MemoFile()->WriteMemo(0, std::string(600, 'n'));
  EXPECT_EQ(b, 2u);
  std::string v;
  file.MemoFile()->ReadMemo(1, v);
  EXPECT_EQ(v, "first");
}

TEST(MalformedMemo, NextFreeCounterFarPastTheEndIsRefused) {
  TempDir dir;
  const std::string path = Damaged(dir, 25, Header(25, 0, 512) + std::string("\x00\x00\x00\x01\x00\x00\x00\x01x", 9), 1);
  std::string bytes = ReadFileBytes(dir / "d.fpt");
  // Byte 0 is the high byte of FoxPro's big-endian next-free counter, so 0x7F sends the counter
  // far past the file's end and the write must throw.
  bytes[0] = '\x7f';
  WriteFileBytes(dir / "d.fpt", bytes);
  TDbfFile file(path);
  ASSERT_TRUE(file.Open(TPagedFileMode::pfExclusiveOpen));
  EXPECT_THROW(file.MemoFile()->WriteMemo(0, "y"), EDbfError);
}

// ---- blob streams -------------------------------------------------------------------------

TEST(BlobStream, ConvertsTextMemosAsWholeValues) {
  // Shift-JIS text longer than 512 bytes, with a character across the 512th byte.
  std::string text = "a";
  for (int i = 0; i < 400; ++i) text += "\xe6\x97\xa5";  // 2 bytes each in code page 932
  // Language driver 0x13 with 64-byte blocks at FoxPro level.
  MemoTable t(25, 64, 0x13);
  TDbfBlobStream s(1);
  s.Write(text.data(), text.size());
  t.file.CommitBlob(1, t.rec.data(), s);
  // Committing clears the stream's modified flag.
  EXPECT_FALSE(s.Modified());
  const std::uint64_t block = t.file.GetMemoBlock(1, t.rec.data());
  // 1 + 400 * 2 = 801 bytes are stored for 1201 bytes of UTF-8. The whole value was converted at
  // once, so the character crossing byte 512 stays intact.
  EXPECT_EQ(t.Read(block).size(), 801u);
  TDbfBlobStream back(1);
  t.file.ReadBlob(1, t.rec.data(), back);
  EXPECT_EQ(back.Data(), text);
  EXPECT_EQ(back.BlockNo(), block);
  // After the read, the stream records the block and the stored size.
  EXPECT_EQ(back.OldSize(), 801u);
}

TEST(BlobStream, BinaryValuesAreNotConvertedAndCutAtThePosition) {
  MemoTable t(4);
  const std::string bin("\x00\x80\xff\x1a\x1a", 5);
  TDbfBlobStream s(2);
  s.Write(bin.data(), bin.size());
  s.Write("tail", 4);
  // Seeking back to 5 drops "tail": only the bytes before the stream position are committed.
  s.Seek(5);
  t.file.CommitBlob(2, t.rec.data(), s);
  TVariant v;
  ASSERT_TRUE(t.file.GetFieldData(2, t.rec.data(), v));
  EXPECT_EQ(v.kind(), TVariant::Kind::Bytes);
  // The binary field keeps 0x00, 0xFF and the 0x1A pair as they are and comes back as a Bytes
  // value.
  EXPECT_EQ(v.str(), bin);
}

// ReadBlob skips the read while the record's block matches the one the stream holds. Forget clears
// that, so the next ReadBlob fetches the memo again.
TEST(BlobStream, RereadsOnlyWhenTheBlockChanges) {
  MemoTable t(4);
  t.file.SetFieldData(1, t.rec.data(), TVariant::String("one"));
  TDbfBlobStream s(1);
  t.file.ReadBlob(1, t.rec.data(), s);
  EXPECT_EQ(s.Data(), "one");
  s.Assign("stale");  // what the cache holds is kept while the block is the same
  t.file.ReadBlob(1, t.rec.data(), s);
  EXPECT_EQ(s.Data(), "stale");
  s.Forget();
  t.file.ReadBlob(1, t.rec.data(), s);
  EXPECT_EQ(s.Data(), "one");
}

}  // namespace
