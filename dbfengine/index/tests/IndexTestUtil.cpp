/*
 * Builds the tables and indexes the index tests use and reads back record orders. MakeCities
 * writes City rows into a fresh four-field table through TDbfFile, and MakeIndexes then opens it
 * through TDbfTable to add indexes. BrowseOrder and PerlOrder give an index's record order as we
 * walk it and as the index_dump command prints it.
 */
#include "IndexTestUtil.h"

#include <sstream>

using namespace testutil;

namespace indextest {

std::string MakeCities(const TempDir& dir, const std::vector<City>& rows, int level, int language_id) {
  const std::string path = dir / "cities.dbf";
  TDbfFieldDefs defs(VersionOfLevel(level));
  defs.AddNative("NAME", 'C', 12, 0);
  defs.AddNative("CITY", 'C', 12, 0);
  defs.AddNative("AGE", 'N', 5, 1);
  defs.AddNative("BORN", 'D', 8, 0);
  {
    TDbfFile f(path);
    // A language_id of 0 is passed to Create as -1.
    f.Create(TPagedFileMode::pfExclusiveCreate, VersionOfLevel(level), defs, language_id == 0 ? -1 : language_id);
    std::vector<char> rec(static_cast<std::size_t>(f.RecordLength()));
    for (const City& r : rows) {
      f.InitRecord(rec.data());
      auto put = [&](int field, const std::string& text) {
        const TDbfFieldDef& d = f.FieldDefs()[field];
        std::string v = text;
        // Numeric text is right-aligned by padding on the left, clamped at zero. AGE 12.5 gives
        // "12.5" (4 chars) in a 5-wide field, so " 12.5".
        if (d.NativeFieldType() == 'N') v = std::string(static_cast<std::size_t>(d.Size()) - std::min<std::size_t>(v.size(), static_cast<std::size_t>(d.Size())), ' ') + v;
        // Pads other text with spaces, or cuts longer text to the field size.
        v.resize(static_cast<std::size_t>(d.Size()), ' ');
        std::copy(v.begin(), v.end(), rec.begin() + d.Offset());
      };
      put(0, r.name);
      put(1, r.city);
      char age[16];
      std::snprintf(age, sizeof age, "%.1f", r.age);
      put(2, age);
      put(3, r.born);
      f.AppendRecord(rec.data());
    }
    f.WriteFileHeader();
    f.Close();
  }
  return path;
}

void MakeIndexes(const std::string& table, const std::vector<IndexToMake>& indexes) {
  TDbfTable t;
  t.SetTableName(table);
  t.Exclusive = true;
  t.Open();
  for (const IndexToMake& i : indexes) t.MakeIndex(i.name, i.expression);
}

std::vector<std::int64_t> BrowseOrder(TDbfTable& t) {
  std::vector<std::int64_t> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.PhysicalRecNo());
  return out;
}

std::vector<std::int64_t> PerlOrder(const std::string& index_file, const std::string& tag) {
  int status = 0;
  const std::string out = Run("index_dump '" + index_file + "' '" + tag + "' 2>&1", &status);
  std::vector<std::int64_t> order;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // The record number is the last space-separated word. Lines without a space are skipped.
    const std::size_t sp = line.find_last_of(' ');
    if (sp == std::string::npos) continue;
    order.push_back(std::stoll(line.substr(sp + 1)));
  }
  // A failing exit status is appended negated, so the list cannot match an expected order.
  if (status != 0) order.push_back(-status);
  return order;
}

}  // namespace indextest
