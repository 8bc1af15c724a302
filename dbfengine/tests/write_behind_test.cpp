// Gathered writes of a file built where no one else looks: the object always sees its own
// writes, the bytes on disk end up as if every write had been made at once, write errors are
// not lost, and shared files never gather.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "DbfError.h"
#include "PagedFile.h"
#include "TestUtil.h"

using namespace testutil;

namespace {

// Random writes (at the end, over earlier bytes, past the end) and reads, checked against a
// plain copy of what the file must hold; a small gathering size makes it flush on its own too.
TEST(WriteBehind, TheFileEndsAsIfEveryWriteWasMadeAtOnce) {
  TempDir dir;
  const std::string path = dir / "w.bin";
  std::mt19937 rng(7);
  for (std::size_t gather : {std::size_t{1}, std::size_t{37}, std::size_t{4096}}) {
    TPagedFile f(path);
    f.OpenFile(TPagedFileMode::pfExclusiveCreate);
    f.SetWriteBehind(gather);
    ASSERT_TRUE(f.WritesBehind());
    std::string model;
    for (int step = 0; step < 3000; ++step) {
      const int what = static_cast<int>(rng() % 10);
      if (what < 6) {  // mostly appends, as a table build makes them
        const std::string bytes(1 + rng() % 50, static_cast<char>('a' + step % 26));
        f.WriteAt(static_cast<std::int64_t>(model.size()), bytes.data(), bytes.size());
        model += bytes;
      } else if (what < 8) {
        const std::size_t at = model.empty() ? 0 : rng() % (model.size() + 10);
        const std::string bytes(1 + rng() % 20, static_cast<char>('A' + step % 26));
        f.WriteAt(static_cast<std::int64_t>(at), bytes.data(), bytes.size());
        if (model.size() < at + bytes.size()) model.resize(at + bytes.size(), '\0');
        model.replace(at, bytes.size(), bytes);
      } else if (!model.empty()) {
        const std::size_t at = rng() % model.size();
        const std::size_t want = 1 + rng() % 64;
        std::string got(want, '?');
        got.resize(f.ReadAt(static_cast<std::int64_t>(at), got.data(), got.size()));
        ASSERT_EQ(got, model.substr(at, want)) << "read at " << at << ", step " << step;
      }
      ASSERT_EQ(f.FileSize(), static_cast<std::int64_t>(model.size())) << "step " << step;
    }
    f.CloseFile();
    EXPECT_EQ(ReadFileBytes(path), model) << "gathering " << gather << " bytes";
  }
}

// Another program would see records without a header that counts them: only exclusive opens
// gather, whatever is asked.
TEST(WriteBehind, SharedAndReadOnlyOpensWriteThrough) {
  TempDir dir;
  const std::string path = dir / "s.bin";
  TPagedFile f(path);
  f.OpenFile(TPagedFileMode::pfReadWriteCreate);
  f.SetWriteBehind(1 << 20);
  EXPECT_FALSE(f.WritesBehind());
  f.WriteAt(0, "abc", 3);
  EXPECT_EQ(ReadFileBytes(path), "abc");  // on disk at once, for the other programs
  f.CloseFile();
  f.OpenFile(TPagedFileMode::pfReadOnly);
  f.SetWriteBehind(1 << 20);
  EXPECT_FALSE(f.WritesBehind());
}

// A write that fails when the gathered bytes go out is reported by the close (or the explicit
// flush), and the file is closed all the same.
TEST(WriteBehind, AFailedWriteOfGatheredBytesIsReportedByTheClose) {
  TPagedFile full("/dev/full");  // every write fails with "no space left"
  full.OpenFile(TPagedFileMode::pfExclusiveOpen);
  full.SetWriteBehind(1 << 20);
  ASSERT_TRUE(full.WritesBehind());
  EXPECT_NO_THROW(full.WriteAt(0, "record", 6));
  EXPECT_THROW(full.CloseFile(), EDbfWriteError);
  EXPECT_FALSE(full.IsOpen());

  full.OpenFile(TPagedFileMode::pfExclusiveOpen);
  full.SetWriteBehind(1 << 20);
  full.WriteAt(0, "record", 6);
  EXPECT_THROW(full.FlushWrites(), EDbfWriteError);
  EXPECT_NO_THROW(full.CloseFile());  // reported once, not again

  full.OpenFile(TPagedFileMode::pfExclusiveOpen);
  EXPECT_THROW(full.WriteAt(0, "record", 6), EDbfWriteError);  // without gathering: at once
  full.CloseFile();
}

}  // namespace
