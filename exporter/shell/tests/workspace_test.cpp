// The workspace file: its layout, whole texts (not half of them), no passwords, damaged files
// that change nothing and are kept, kill -9 during a save.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "KillChild.h"
#include "Language.h"
#include "ScratchDir.h"
#include "Workspace.h"

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // Unlike the WriteBytes in startup_test, no folders are created, so callers write only to
  // existing folders.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Adding a NUL after each byte gives little-endian UTF-16, which is correct only for ASCII input.
std::string Utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The password appears both inside the connection string and as a separate field; the layout test
// checks that neither reaches the file.
void Fill(TmoxDBInfoList& list) {
  list.AddItem("/data/sales", "", "", "", "", TDBInfoNameType::dntFolder, TDBInfoBaseType::dbtMox);
  list.AddItem("shop", "Driver={PostgreSQL Unicode};Server=db;Database=shop;UID=bob;PWD=s3cret-1", "bob",
               "s3cret-2", "", TDBInfoNameType::dntConString, TDBInfoBaseType::dbtADO);
}

TEST(Workspace, LayoutAndRoundTrip) {
  ScratchDir dir;
  const std::string path = dir / "data/Vandrel/vandrex.dat";
  TmoxDBInfoList list;
  Fill(list);
  // Counted in UTF-16 units, "/home/ü/日本/" is 11 and " data" is 5, making 16, and the emoji needs
  // a surrogate pair, giving 18.
  const std::string folder = "/home/ü/日本/\xF0\x9F\x98\x80 data";  // a character beyond 16 bits too
  TWorkspaceFile(path).Save(folder, list);

  const std::string bytes = ReadBytes(path);
  const std::string header = WorkspaceHeaderText();
  ASSERT_EQ(header.rfind("VANDREL", 0), 0u);
  // n, then n whole UTF-16 characters.
  EXPECT_EQ(bytes.substr(0, 4), std::string(1, static_cast<char>(header.size())) + std::string(3, '\0'));
  EXPECT_EQ(bytes.substr(4, 2 * header.size()), Utf16(header));
  std::size_t at = 4 + 2 * header.size();
  // The folder count follows the header; here it is 1, and the length of the folder text comes
  // next.
  EXPECT_EQ(bytes.substr(at, 4), std::string("\1\0\0\0", 4));
  EXPECT_EQ(bytes[at + 4], 18);  // 16 characters below 0x10000 and one pair of surrogates
  EXPECT_EQ(bytes.find("s3cret"), std::string::npos);

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TmoxDBInfoList read;
  std::string read_folder;
  EXPECT_EQ(TWorkspaceFile(path).Load(read_folder, read), "");
  EXPECT_EQ(read_folder, folder);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.Items(0).Name, "/data/sales");
  EXPECT_EQ(read.Items(1).UserID(), "bob");
  // The user ID is kept, but the password is not stored and reads back empty.
  EXPECT_EQ(read.Items(1).Password(), "");
}

TEST(Workspace, MissingFileIsNoError) {
  ScratchDir dir;
  TmoxDBInfoList list;
  std::string folder = "unchanged";
  EXPECT_EQ(TWorkspaceFile(dir / "vandrex.dat").Load(folder, list), "");
  // A missing file leaves the folder untouched.
  EXPECT_EQ(folder, "unchanged");
}

TEST(Workspace, CutAtEveryByteChangesNothingAndWarns) {
  ScratchDir dir;
  const std::string path = dir / "vandrex.dat";
  TmoxDBInfoList list;
  Fill(list);
  TWorkspaceFile(path).Save("/data", list);
  const std::string whole = ReadBytes(path);
  // The file is cut to every length from empty up to two bytes short of the whole.
  for (std::size_t cut = 0; cut + 1 < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    WriteBytes(path, whole.substr(0, cut));
    TmoxDBInfoList read;
    read.AddItem("/kept", "", "", "", "", TDBInfoNameType::dntFolder, TDBInfoBaseType::dbtMox);
    std::string folder = "kept";
    const std::string warning = TWorkspaceFile(path).Load(folder, read);
    // Each warning carries text 2202 and the path, and the folder and list passed in stay exactly
    // as they were.
    EXPECT_NE(warning.find(Msg(2202)), std::string::npos);
    EXPECT_NE(warning.find(path), std::string::npos);
    EXPECT_EQ(folder, "kept");
    ASSERT_EQ(read.Count(), 1);
    EXPECT_EQ(read.Items(0).Name, "/kept");
    // The loop stops at the first failing cut rather than repeating the same failure for every
    // length.
    if (HasFailure()) break;
  }
}

TEST(Workspace, GarbageAndOutOfRangeCountsAreRefused) {
  ScratchDir dir;
  const std::string path = dir / "vandrex.dat";
  const std::string cases[] = {
      std::string("\xFF\xFF\xFF\x7F", 4),                                  // a text longer than the file
      std::string("\x07\0\0\0", 4) + Utf16("NOTMINE") + "\1\0\0\0",        // another program's file
      std::string("\x07\0\0\0", 4) + Utf16("VANDREL") + "\xFF\xFF\0\0",    // too many folders
      std::string("\x07\0\0\0", 4) + Utf16("VANDREL") + std::string("\1\0\0\0\0\0\0\0", 8) + "junk",
  };
  for (const std::string& bytes : cases) {
    WriteBytes(path, bytes);
    TmoxDBInfoList read;
    std::string folder;
    // Each case must be refused with a non-empty error text.
    EXPECT_NE(TWorkspaceFile(path).Load(folder, read), "");
  }
}

TEST(Workspace, DamagedFileIsKeptOnSave) {
  ScratchDir dir;
  const std::string path = dir / "vandrex.dat";
  WriteBytes(path, "not a workspace");
  TWorkspaceFile file(path);
  TmoxDBInfoList list;
  std::string folder;
  EXPECT_NE(file.Load(folder, list), "");
  // A failed Load lets Save move the damaged bytes to ".damaged" before it writes the new file.
  file.Save("/x", list);
  EXPECT_EQ(ReadBytes(dir / "vandrex.dat.damaged"), "not a workspace");
  EXPECT_EQ(TWorkspaceFile(path).Load(folder, list), "");
  EXPECT_EQ(folder, "/x");
}

TEST(Workspace, KillDuringSaveLeavesTheOldOrTheNewFile) {
  ScratchDir dir;
  const std::string path = dir / "vandrex.dat";
  TmoxDBInfoList a, b;
  // Each item of a carries 3000 extra characters, so a save of a is long enough to be killed part
  // way, while b stays small.
  for (int i = 0; i < 60; ++i) {
    a.AddItem("/data/a" + std::to_string(i) + std::string(3000, 'a'), "", "", "", "", TDBInfoNameType::dntFolder,
              TDBInfoBaseType::dbtMox);
    b.AddItem("/data/b" + std::to_string(i), "", "", "", "", TDBInfoNameType::dntFolder, TDBInfoBaseType::dbtMox);
  }
  // Compose gives the exact bytes Save writes, and these are what the file is compared against.
  const std::string bytes_a = TWorkspaceFile::Compose("/a", a), bytes_b = TWorkspaceFile::Compose("/b", b);
  TWorkspaceFile(path).Save("/a", a);
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TWorkspaceFile file(path);
      // The child saves a and b alternately forever and ends only when it is killed.
      for (int i = 0;; ++i) i % 2 ? file.Save("/a", a) : file.Save("/b", b);
    }
    // The delay grows by a millisecond each round, from 1 ms to 40 ms, so the kills land at
    // different points of a save.
    KillAfter(child, std::chrono::microseconds(1000 + 1000 * round));
    const std::string now = ReadBytes(path);
    // Any mix or partial file fails here; only the whole of a or the whole of b is accepted.
    ASSERT_TRUE(now == bytes_a || now == bytes_b) << "round " << round << ": " << now.size() << " bytes";
  }
}

}  // namespace
