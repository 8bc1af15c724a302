/*
 * Tests TIniFile on real files in a scratch folder. It checks case-insensitive lookups,
 * replacement in place, ordered appends and section erasure against the exact CRLF text written.
 * It checks that control characters and brackets cannot create extra keys or sections, also as
 * Python's configparser reads the file. And it checks that a failed UpdateFile leaves the old file
 * untouched and names the cause.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "IniFile.h"
#include "ScratchDir.h"
#include "Stream.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(IniFile, KeepsOrderMatchesWithoutCaseAndErasesSections) {
  ScratchDir dir;
  const std::string path = dir / "vx_ini_test.ini";
  // The input uses LF endings; the expected output has CR LF on every line, because the file is
  // always rewritten whole.
  std::ofstream(path, std::ios::binary) << "; comment\n[One]\nA = 1\nb=2\n\n[two]\nc=3\n";
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("ONE", "a"), "1");
  EXPECT_EQ(ini.ReadString("one", "missing", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadSection("Two"), std::vector<std::string>{"c"});
  ini.WriteString("one", "B", "20");         // replaced in place
  ini.WriteString("one", "Col10", "x");      // appended after the last key
  ini.WriteString("one", "Col2", "y;z,w");   // raw: no quoting, no sorting
  // Erasing "two" removes its header and "c=3". The blank line before the header belongs to One,
  // so it stays.
  ini.EraseSection("TWO");
  ini.WriteString("three", "k", "v");
  ini.UpdateFile();
  // "A = 1" keeps its spacing because it was never rewritten, while the replaced line uses the key
  // as written, "B".
  EXPECT_EQ(Slurp(path), "; comment\r\n[One]\r\nA = 1\r\nB=20\r\nCol10=x\r\nCol2=y;z,w\r\n\r\n[three]\r\nk=v\r\n");
}

TEST(IniFile, TextCannotStartKeysOrSectionsOfItsOwn) {
  ScratchDir dir;
  TIniFile ini(dir / "vx_ini_never_written.ini");
  // The section becomes "a_ _b" and the key "k_  x": "=" and the brackets turn into "_", and CR
  // and LF each turn into a blank.
  ini.WriteString("a]\n[b", "k=\r\nx", "v\r\n[evil]\r\nFormat=1");
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"a_ _b"});
  EXPECT_EQ(ini.ReadSection("a_ _b"), std::vector<std::string>{"k_  x"});
  // In values only control characters change, so "[" and "=" stay.
  EXPECT_EQ(ini.ReadString("a_ _b", "k_  x"), "v  [evil]  Format=1");
  // Python's configparser, an independent reader, sees the same single key.
  const std::string path = dir / "vx_ini_inject.ini";
  TIniFile out(path);
  out.WriteString("s", "k", "v\r\n[evil]\r\nFormat=1");
  out.UpdateFile();
  // interpolation=None keeps "%" literal and optionxform=str keeps the case of keys, so
  // configparser reports the file exactly as written.
  const std::string cmd = std::string(VX_SYSTEM_PYTHON) +
                          " -c \"import configparser,sys;c=configparser.ConfigParser(interpolation=None);"
                          "c.optionxform=str;c.read(sys.argv[1]);print(c.sections(), dict(c['s']))\" " + path;
  std::string result;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) result += buf;
    pclose(p);
  }
  // configparser sees one section with one key, so the line breaks in the value created nothing.
  EXPECT_EQ(result, "['s'] {'k': 'v  [evil]  Format=1'}\n");
}

TEST(IniFile, FailedWritesLeaveTheOldFileAndSayWhy) {
  ScratchDir dir;
  const std::string path = dir / "Schema.ini";
  const std::string old = "[other.txt]\r\nFormat=CSVDelimited\r\n";
  std::ofstream(path, std::ios::binary) << old;
  // A folder where the new text would be written first makes the write fail (even for root,
  // which no permission stops).
  const std::string beside = path + ".tmp" + std::to_string(::getpid());
  std::filesystem::create_directory(beside);
  TIniFile ini(path);
  ini.WriteString("out.txt", "Col1", "A Char Width 10");
  try {
    ini.UpdateFile();
    FAIL() << "the write was reported as done";
  } catch (const EStreamError& e) {
    // The message comes from TFileStream's constructor and names the side file, not Schema.ini.
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + beside + "\". " + std::strerror(EISDIR));
  }
  EXPECT_EQ(Slurp(path), old);
  // A folder that does not exist says so.
  TIniFile nowhere(dir / "missing/Schema.ini");
  nowhere.WriteString("s", "k", "v");
  try {
    nowhere.UpdateFile();
    FAIL() << "the write was reported as done";
  } catch (const EStreamError& e) {
    const std::string message = e.what();
    // rfind(..., 0) == 0 tests for a prefix, because the side-file path begins with the target
    // path.
    EXPECT_EQ(message.rfind("Cannot create file \"" + (dir / "missing/Schema.ini"), 0), 0u) << message;
    EXPECT_NE(message.find(std::strerror(ENOENT)), std::string::npos) << message;
  }
  // UpdateFile creates no folders along the way.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}
