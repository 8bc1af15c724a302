/*
 * Exercises TFileStream's open modes, positioning and in-place overwrite, and a write larger than
 * the buffer between two small ones. Also exercises TMemoryStream's overwrite, its gap filling and
 * a negative seek.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ScratchDir.h"
#include "Stream.h"

TEST(Stream, FileModes) {
  ScratchDir dir;
  const std::string path = dir / "vx_stream_test.bin";
  {
    TFileStream f(path, TFileStream::Mode::CreateNew);
    f.Write("hello world");
    EXPECT_EQ(f.Position(), 11);  // buffered bytes count
    f.Close();
  }
  bool exists = false;
  // With the exists flag a second CreateNew only reports the file; without the flag it throws.
  TFileStream again(path, TFileStream::Mode::CreateNew, &exists);
  EXPECT_TRUE(exists);
  EXPECT_FALSE(again.IsOpen());
  EXPECT_THROW(TFileStream(path, TFileStream::Mode::CreateNew), EStreamError);
  {
    TFileStream rw(path, TFileStream::Mode::OpenReadWrite);
    EXPECT_EQ(rw.Size(), 11);
    rw.Seek(6, TSeekOrigin::soBeginning);
    rw.Write("WORLD");
    // Five bytes before the end of 11 is position 6, where "WORLD" was written. Seek flushes, so
    // the read sees those bytes.
    rw.Seek(-5, TSeekOrigin::soEnd);
    char buf[6] = {};
    EXPECT_EQ(rw.Read(buf, 5), 5u);
    EXPECT_STREQ(buf, "WORLD");
    rw.Close();
  }
  {
    TFileStream t(path, TFileStream::Mode::CreateAlways);
    // CreateAlways truncated the 11-byte file.
    EXPECT_EQ(t.Size(), 0);
  }
  try {
    TFileStream missing(dir / "no/such/dir.bin", TFileStream::Mode::OpenRead);
    FAIL();
  } catch (const EStreamError& e) {
    // The error message names the path that could not be opened.
    EXPECT_NE(std::string(e.what()).find("no/such/dir.bin"), std::string::npos);
  }
  std::remove(path.c_str());
}

TEST(Stream, LargeWritesAndMemoryStreams) {
  ScratchDir dir;
  const std::string path = dir / "vx_stream_large.bin";
  const std::string big(200000, 'x');
  {
    TFileStream f(path, TFileStream::Mode::CreateAlways);
    f.Write("a");
    f.Write(big);
    f.Write("b");
    f.Close();
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // One byte, 200000 bytes and one byte give 200002, so nothing was lost or doubled around the
  // direct write.
  EXPECT_EQ(st.st_size, 200002);
  std::remove(path.c_str());

  TMemoryStream m;
  m.Write("abcdef");
  m.Seek(2, TSeekOrigin::soBeginning);
  m.Write("XY");
  EXPECT_EQ(m.Data(), "abXYef");
  // Seeking to 8, past the 6 bytes held, is allowed; the write then fills the gap with two NUL
  // bytes.
  m.Seek(8, TSeekOrigin::soBeginning);
  m.Write("!");
  EXPECT_EQ(m.Data(), std::string("abXYef\0\0!", 9));
  EXPECT_THROW(m.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
}
