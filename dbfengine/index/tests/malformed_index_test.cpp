// Damaged index files: every header field, entry count and page pointer is checked, so a
// malformed index gives a clear error naming the file instead of a crash or a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "IndexTestUtil.h"

using namespace testutil;
using namespace indextest;

namespace {

std::vector<City> Many(int n) {
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < n; ++i) names.push_back("N" + std::to_string((i * 7919) % 1000));
  std::vector<City> rows;
  for (int i = 0; i < n; ++i) rows.push_back({names[static_cast<std::size_t>(i)].c_str(), "C", i % 50 - 25.0, ""});
  return rows;
}

void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& b, std::size_t at, unsigned v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}
std::uint32_t Get32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// A table of 400 records with a two-level NDX on NAME and an MDX tag on AGE.
struct Damaged {
  TempDir dir;
  std::string ndx, mdx;
  Damaged() {
    MakeCities(dir, Many(400));
    MakeIndexes(dir / "cities.dbf", {{"name.ndx", "NAME"}, {"BYAGE", "AGE"}});
    ndx = ReadFileBytes(dir / "name.ndx");
    mdx = ReadFileBytes(dir / "cities.mdx");
  }
  // Opens the table with both indexes, walks each both ways and appends a record; the
  // error text, or empty when all went well.
  std::string Use(const std::string& ndx_bytes, const std::string& mdx_bytes, std::string* file = nullptr) {
    WriteFileBytes(dir / "name.ndx", ndx_bytes);
    WriteFileBytes(dir / "cities.mdx", mdx_bytes);
    try {
      TDbfTable t;
      t.SetTableName(dir / "cities.dbf");
      t.Exclusive = true;
      t.IndexDefs.push_back({"name.ndx", "NAME", {}});
      t.Open();
      for (const char* index : {"name.ndx", "BYAGE"}) {
        t.SetIndexName(index);
        for (t.First(); !t.Eof(); t.Next()) {
        }
        for (t.Last(); !t.Bof(); t.Prior()) {
        }
        t.SearchKey(TVariant::String("N5"), TSearchKeyMode::skNearest);
      }
      t.Append();
      t.FieldByName("NAME").SetAsString("New");
      t.Post();
      return "";
    } catch (const EDbfError& e) {
      if (file) *file = e.FileName();
      return e.Message();
    }
  }
};

}  // namespace

TEST(MalformedIndex, HeaderAndPageDamage) {
  Damaged d;
  ASSERT_EQ(d.Use(d.ndx, d.mdx), "");
  const std::uint32_t ndx_root = Get32(d.ndx, 0);
  const std::uint32_t tag_block = Get32(d.mdx, 544);
  const std::uint32_t mdx_root = Get32(d.mdx, tag_block * 512);
  ASSERT_GT(ndx_root, 1u);  // the tree has an inner level
  ASSERT_GT(mdx_root, 4u);
  struct Case {
    const char* what;
    bool in_mdx;
    std::function<void(std::string&)> damage;
    const char* message;
  };
  const std::string kOpen = "Cannot open index: \"";
  const Case cases[] = {
      {"key length 0", false, [](std::string& b) { Put16(b, 12, 0); }, "open"},
      {"key length 200", false, [](std::string& b) { Put16(b, 12, 200); }, "open"},
      {"entry length 0", false, [](std::string& b) { Put16(b, 18, 0); }, "open"},
      {"entry length too long", false, [](std::string& b) { Put16(b, 18, 400); }, "open"},
      {"numeric key of 12 bytes", false, [](std::string& b) { Put16(b, 16, 1); }, "open"},
      {"file cut after header", false, [](std::string& b) { b.resize(600); }, "open"},
      {"root past the end", false, [](std::string& b) { Put32(b, 0, 99999); }, "damaged"},
      {"root is the header", false, [](std::string& b) { Put32(b, 0, 0); }, "damaged"},
      {"too many entries", false, [&](std::string& b) { Put32(b, ndx_root * 512, 1000); }, "damaged"},
      {"inner page points to itself", false, [&](std::string& b) { Put32(b, ndx_root * 512 + 4, ndx_root); }, "damaged"},
      {"inner pointer past the end", false, [&](std::string& b) { Put32(b, ndx_root * 512 + 4, 123456); }, "damaged"},
      {"tag count above the room", true, [](std::string& b) { Put16(b, 28, 60); }, "open"},
      {"tag entry length 5", true, [](std::string& b) { b[26] = 5; }, "open"},
      {"tag header inside the file header", true, [](std::string& b) { Put32(b, 544, 1); }, "open"},
      {"tag header past the end", true, [](std::string& b) { Put32(b, 544, 0x7FFFFFF0); }, "open"},
      {"tag root past the end", true, [&](std::string& b) { Put32(b, tag_block * 512, 1u << 30); }, "damaged"},
      {"tag root is its header", true, [&](std::string& b) { Put32(b, tag_block * 512, tag_block); }, "damaged"},
      {"tag inner page points to itself", true, [&](std::string& b) { Put32(b, mdx_root * 512 + 8, mdx_root); }, "damaged"},
      {"tag page count", true, [&](std::string& b) { Put32(b, mdx_root * 512, 0xFFFFFFFF); }, "damaged"},
      {"file cut inside the header", true, [](std::string& b) { b.resize(1500); }, "open"},
  };
  for (const Case& c : cases) {
    std::string ndx = d.ndx, mdx = d.mdx;
    c.damage(c.in_mdx ? mdx : ndx);
    std::string file;
    const std::string message = d.Use(ndx, mdx, &file);
    const std::string want_file = c.in_mdx ? d.dir / "cities.mdx" : d.dir / "name.ndx";
    if (std::string(c.message) == "open") {
      EXPECT_EQ(message, kOpen + want_file + "\".") << c.what;
    } else {
      EXPECT_EQ(message, "Index file is damaged.") << c.what;
    }
    EXPECT_EQ(file, want_file) << c.what;
  }
}

TEST(MalformedIndex, NextFreeCountersBelowTheFileSizeAreNotTrusted) {
  Damaged d;
  std::string ndx = d.ndx, mdx = d.mdx;
  Put32(ndx, 4, 1);   // next free page
  Put32(mdx, 32, 4);  // next free block
  ASSERT_EQ(d.Use(ndx, mdx), "");
  // New pages went to the end: nothing was overwritten, every record is still found.
  TDbfTable t;
  t.SetTableName(d.dir / "cities.dbf");
  t.IndexDefs.push_back({"name.ndx", "NAME", {}});
  t.Open();
  for (const char* index : {"name.ndx", "BYAGE"}) {
    t.SetIndexName(index);
    EXPECT_EQ(BrowseOrder(t).size(), 401u) << index;
  }
  {
    ASSERT_TRUE(HavePerlXBase()) << kPerlXBaseMissing;
    t.SetIndexName("BYAGE");
    EXPECT_EQ(PerlOrder(d.dir / "cities.mdx", "BYAGE"), BrowseOrder(t));
  }
}

TEST(MalformedIndex, ASharedSubtreeEndsTheWalkInsteadOfLooping) {
  Damaged d;
  // Every pointer of the NDX root leads to the same child: a walk would meet that child
  // again and again; it gets as far as the file's size allows and no further.
  std::string ndx = d.ndx;
  const std::uint32_t root = Get32(ndx, 0);
  const std::uint32_t n = Get32(ndx, root * 512);
  const std::uint32_t child = Get32(ndx, root * 512 + 4);
  for (std::uint32_t i = 0; i <= n; ++i) Put32(ndx, root * 512 + 4 + i * 20, child);
  WriteFileBytes(d.dir / "name.ndx", ndx);
  TDbfTable t;
  t.SetTableName(d.dir / "cities.dbf");
  t.IndexDefs.push_back({"name.ndx", "NAME", {}});
  t.SetIndexName("name.ndx");
  t.Open();
  std::int64_t seen = 0;
  try {
    for (t.First(); !t.Eof(); t.Next()) ++seen;
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(), "Index file is damaged.");
  }
  EXPECT_LE(seen, 401 * 25);
}
