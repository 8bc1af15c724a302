// Opens an index file over a small fixed table and walks every index both ways, searches it,
// and changes it: a damaged file may only end in an EDbfError.
// Input: one byte choosing the kind (even: single-index ".ndx", odd: multiple-index ".mdx"),
// then the file's bytes.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "DbfError.h"
#include "DbfFile.h"
#include "IndexFile.h"

namespace {

std::string Folder() {
  static const std::string dir = [] {
    std::string tmpl = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/idxfuzz-XXXXXX");
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

// t.dbf: NAME C(12), CITY C(12), AGE N(5,1), BORN D; 40 records.
TDbfFile& Table() {
  static TDbfFile* table = [] {
    const std::string path = Folder() + "/t.dbf";
    TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
    defs.AddNative("NAME", 'C', 12, 0);
    defs.AddNative("CITY", 'C', 12, 0);
    defs.AddNative("AGE", 'N', 5, 1);
    defs.AddNative("BORN", 'D', 8, 0);
    auto* f = new TDbfFile(path);
    f->Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseIV, defs, 0x57);
    std::vector<char> rec(static_cast<std::size_t>(f->RecordLength()));
    for (int i = 0; i < 40; ++i) {
      f->InitRecord(rec.data());
      const std::string name = "N" + std::to_string((i * 37) % 100);
      std::copy(name.begin(), name.end(), rec.begin() + 1);
      f->AppendRecord(rec.data());
    }
    f->WriteFileHeader();
    return f;
  }();
  return *table;
}

void Put(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  TDbfFile& table = Table();
  const std::string path = Folder() + ((data[0] & 1) ? "/t.mdx" : "/t.ndx");
  Put(path, data + 1, size - 1);
  try {
    TIndexFile index(path, table);
    index.Open(TPagedFileMode::pfExclusiveOpen);
    std::vector<char> rec(static_cast<std::size_t>(table.RecordLength()));
    for (int i = 0; i < index.TagCount(); ++i) {
      TIndexTag& tag = index.Tag(i);
      TIndexPath path;
      // A walk that ends without reporting damage lists the same records both ways.
      std::vector<std::uint32_t> forward, backward;
      const unsigned char* entry_key;
      std::uint32_t recno;
      for (tag.First(path); path.Valid(); tag.Next(path))
        if (tag.Entry(path, entry_key, recno)) forward.push_back(recno);
      for (tag.Last(path); path.Valid(); tag.Prior(path))
        if (tag.Entry(path, entry_key, recno)) backward.push_back(recno);
      std::reverse(backward.begin(), backward.end());
      if (forward != backward) __builtin_trap();
      std::size_t prefix;
      const std::string key = tag.KeyFromText("N5", true, prefix);
      tag.LowerBound(path, reinterpret_cast<const unsigned char*>(key.data()), prefix);
      if (!tag.Maintainable()) continue;
      // Changes through a damaged tree.
      for (int n = 1; n <= 3; ++n) {
        table.ReadRecord(n, rec.data());
        tag.InsertKey(1000 + n, rec.data());
        tag.DeleteKey(n, rec.data());
      }
      for (tag.First(path); path.Valid(); tag.Next(path)) {
      }
    }
  } catch (const EDbfError&) {
  }
  return 0;
}
