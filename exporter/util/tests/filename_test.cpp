/*
 * Checks the path splitters on four paths, including a folder with a dot and a name that starts
 * with a dot. Also checks that FindFileNoCase finds a case variant, returns the exact path when
 * nothing matches, and prefers the exact name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FileName.h"
#include "ScratchDir.h"

TEST(FileName, ExtensionsStartAtTheLastDotOfTheName) {
  // For "/home/u/.profile" the whole name is the extension, so ChangeFileExt leaves only
  // "/home/u/.sch".
  const struct { const char* path; const char* dir; const char* name; const char* ext; const char* sch; } cases[] = {
      {"/tmp/out.txt", "/tmp/", "out.txt", ".txt", "/tmp/out.sch"},
      {"out.tar.gz", "", "out.tar.gz", ".gz", "out.tar.sch"},
      {"dir.v2/out", "dir.v2/", "out", "", "dir.v2/out.sch"},
      {"/home/u/.profile", "/home/u/", ".profile", ".profile", "/home/u/.sch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.path), c.dir) << c.path;
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    EXPECT_EQ(ChangeFileExt(c.path, ".sch"), c.sch) << c.path;
  }
}

TEST(FileName, CompanionFilesAreFoundWhateverTheirCase) {
  ScratchDir scratch;
  const std::string dir = scratch.path();
  std::ofstream(dir + "/SCHEMA.INI") << "x";
  EXPECT_EQ(FindFileNoCase(dir, "Schema.ini"), dir + "/SCHEMA.INI");
  // A folder already ending in "/" gets no second slash.
  EXPECT_EQ(FindFileNoCase(dir + "/", "missing.dbt"), dir + "/missing.dbt");
  std::ofstream(dir + "/Schema.ini") << "y";
  EXPECT_EQ(FindFileNoCase(dir, "Schema.ini"), dir + "/Schema.ini");  // the exact name wins
}
