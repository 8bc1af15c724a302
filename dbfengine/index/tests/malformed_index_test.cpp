#include <gtest/gtest.h>
#include "IndexTestUtil.h"
using namespace testutil;
TEST(Dbg, X) {
  TempDir dir;
  indextest::MakeCities(dir, {{"a","b",1,""}});
  TDbfTable t; t.SetTableName(dir / "cities.dbf"); t.Exclusive = true; t.Open();
  printf("LDID %d\n", t.DbfFile()->LanguageId());
  try { t.MakeIndex("BYCODE", "NAME"); } catch (const EDbfError& e) { printf("ERR %s | %s\n", e.Message().c_str(), e.Detail().c_str()); }
  try { t.MakeIndex("x.ndx", "NAME"); } catch (const EDbfError& e) { printf("ERR %s | %s\n", e.Message().c_str(), e.Detail().c_str()); }
}
