// Index maintenance under long random sequences of appends, edits, deletes, recalls and
// packs (fixed seed): every index must list exactly the records it should, in the order a
// sort of the table's own values gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "IndexKey.h"
#include "IndexTestUtil.h"

using namespace testutil;

namespace {

struct IndexCase {
  const char* name;
  const char* expression;
  TIndexOptions options;
};

const IndexCase kIndexes[] = {
    {"BYNAME", "NAME", {}},
    {"num.ndx", "NUM", {}},
    {"DNUM", "NUM", {.Descending = true}},
    {"NAMENUM", "NAME+STR(NUM,7,1)", {}},
    {"PID", "ID", {.Primary = true}},
};

std::string Padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

class Model {
 public:
  explicit Model(TDbfTable& t) : t_(t) {}

  // The key of record n by the test's own reading of the index's definition.
  std::pair<std::string, double> Key(const IndexCase& s, std::int64_t n) {
    TVariant name, num, id;
    t_.GetFieldValueOf(n, 0, name);
    t_.GetFieldValueOf(n, 1, num);
    t_.GetFieldValueOf(n, 2, id);
    const std::string nm = Padded(name.IsNull() ? "" : name.str(), 8);
    const double v = num.IsNull() ? 0 : num.real();
    if (std::string(s.expression) == "NAME") return {nm, 0};
    if (std::string(s.expression) == "NUM") return {"", s.options.Descending ? -v : v};
    if (std::string(s.expression) == "ID") return {"", id.IsNull() ? 0 : id.real()};
    char text[16];
    std::snprintf(text, sizeof text, "%7.1f", v);
    return {nm + text, 0};
  }

  void Check(const std::string& when) {
    const bool show = t_.ShowDeleted();
    for (const IndexCase& s : kIndexes) {
      // A distinct index leaves deleted records out; every other index lists them all.
      t_.SetShowDeleted(!s.options.Primary);
      t_.SetIndexName(s.name);
      std::vector<std::int64_t> walked;
      t_.ForEachShownRecord([&](std::int64_t n) { walked.push_back(n); return true; });
      std::vector<std::int64_t> want;
      for (std::int64_t n = 1; n <= t_.RecordCount(); ++n)
        if (!s.options.Primary || !t_.IsRecordDeleted(n)) want.push_back(n);
      std::vector<std::int64_t> sorted_walk = walked;
      std::sort(sorted_walk.begin(), sorted_walk.end());
      ASSERT_EQ(sorted_walk, want) << s.name << " " << when;
      std::vector<std::pair<std::string, double>> keys, expected;
      for (std::int64_t n : walked) keys.push_back(Key(s, n));
      expected = keys;
      // Text in a multiple-index file sorts by the weights of the table's language driver,
      // in a single-index file by its bytes.
      const unsigned char* weights =
          std::string(s.name).find(".ndx") == std::string::npos ? indexkey::CollationOf(t_.LanguageId()).weights : nullptr;
      auto weighed = [&](std::pair<std::string, double> k) {
        if (weights)
          for (char& c : k.first) c = static_cast<char>(weights[static_cast<unsigned char>(c)]);
        return k;
      };
      std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) { return weighed(a) < weighed(b); });
      ASSERT_EQ(keys, expected) << s.name << " " << when;
      // The cursor walks the same way as the views.
      std::vector<std::int64_t> cursor;
      for (t_.First(); !t_.Eof(); t_.Next()) cursor.push_back(t_.PhysicalRecNo());
      ASSERT_EQ(cursor, walked) << s.name << " " << when;
    }
    t_.SetIndexName("");
    t_.SetShowDeleted(show);
  }

 private:
  TDbfTable& t_;
};

}  // namespace

TEST(IndexProperty, RandomChangesAgainstASortOfTheTable) {
  TempDir dir;
  TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
  defs.AddNative("NAME", 'C', 8, 0);
  defs.AddNative("NUM", 'N', 7, 1);
  defs.AddNative("ID", 'N', 6, 0);
  {
    TDbfFile f(dir / "p.dbf");
    // DBWINWE0, whatever this machine's default driver: its collation (lower case before upper
    // case of each letter) is the one the expected order is weighed by on every machine.
    f.Create(TPagedFileMode::pfExclusiveCreate, TXBaseVersion::xBaseIV, defs, 0x58);
    f.Close();
  }
  TDbfTable t;
  t.SetTableName(dir / "p.dbf");
  t.Exclusive = true;
  t.Open();
  for (const IndexCase& s : kIndexes) t.MakeIndex(s.name, s.expression, s.options);
  Model model(t);
  std::mt19937 rng(20261213);
  static const char* const kNames[] = {"ann", "Bob", "bob", "Cy", "dora", "Eve", "", "zed"};
  auto fill = [&] {
    t.FieldByName("NAME").SetAsString(kNames[rng() % 8]);
    t.FieldByName("NUM").SetAsFloat((static_cast<int>(rng() % 4001) - 2000) / 10.0);
    t.FieldByName("ID").SetAsInteger(static_cast<int>(rng() % 5000));
  };
  auto go_to = [&](std::int64_t n) {
    t.SetShowDeleted(true);
    t.First();
    while (!t.Eof() && t.PhysicalRecNo() != n) t.Next();
  };
  int refused = 0;
  for (int step = 0; step < 2500; ++step) {
    const unsigned op = rng() % 100;
    const std::int64_t count = t.RecordCount();
    const std::int64_t n = count > 0 ? 1 + static_cast<std::int64_t>(rng() % static_cast<unsigned>(count)) : 0;
    try {
      if (op < 45 || count == 0) {
        t.Append();
        fill();
        t.Post();
      } else if (op < 75) {
        go_to(n);
        t.Edit();
        fill();
        t.Post();
      } else if (op < 88) {
        go_to(n);
        if (!t.RecordIsDeleted()) t.Delete();
      } else if (op < 98) {
        go_to(n);
        if (t.RecordIsDeleted()) {
          t.RecallRecord();
          t.Post();
        }
      } else {
        t.SetShowDeleted(false);
        t.PackRecords();
      }
    } catch (const EDbfKeyViolation&) {
      ++refused;
      t.Cancel();
    }
    if (step % 250 == 249) {
      model.Check("after step " + std::to_string(step));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // The sequence met the distinct index's refusals as well as its acceptances.
  EXPECT_GT(refused, 0);
  t.Close();
  t.Open();
  model.Check("after reopening");
  t.RebuildIndexes();
  model.Check("after rebuilding");
}
