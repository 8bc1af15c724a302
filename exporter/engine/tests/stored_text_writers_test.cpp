// Every writer that shows cell text (and the dBase writer, for its text columns) takes a table field's text straight from the record's
// bytes where the table can give it exactly; the file must be byte for byte the one written
// the general way (each value read, then turned into text). The awkward stored values of the
// table engine's own shortcut test are the fields here, under two sets of conventions.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AwkwardStoredValues.h"
#include "DbfFile.h"
#include "DbfTable.h"
#include "ExportDBF.h"
#include "ExportExcelXML.h"
#include "ExportHTML.h"
#include "ExportRTF.h"
#include "ExportSQL.h"
#include "ExportText.h"
#include "ExportXLS.h"
#include "ExportXML.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// The table as a writer reads it, counting the cells whose text came from the stored bytes.
class CountingTable : public TDbfTable {
 public:
  bool AppendFieldText(int index, const TValueTextFormat& format, std::string& out) const override {
    const bool took = TDbfTable::AppendFieldText(index, format, out);
    taken += took;
    return took;
  }
  mutable int taken = 0;
};

// The same table read the general way only.
class GeneralWayTable : public TDbfTable {
 public:
  bool AppendFieldText(int, const TValueTextFormat&, std::string&) const override { return false; }
};

// An SQL script cannot carry a NUL.
bool HoldsNoNul(const awkward::StoredCase& c) { return c.text.find('\0') == std::string::npos; }
// A dBase column sized for the field may not hold every number an awkward text stands for.
bool NoNumber(const awkward::StoredCase& c) { return c.letter != 'N' && c.letter != 'F'; }

// One field per awkward case (F1, F2, ...), a record that holds the stored bytes of every case
// and a blank record.
void WriteAwkwardTable(const std::string& path) {
  TDbfFieldDefs defs(VersionOfLevel(4));
  int n = 0;
  for (const awkward::StoredCase& c : awkward::kCases) defs.AddNative("F" + std::to_string(++n), c.letter, c.size, c.prec);
  TDbfFile file(path);
  file.Create(TPagedFileMode::pfExclusiveCreate, VersionOfLevel(4), defs, 0x57);
  std::vector<char> rec(static_cast<std::size_t>(file.RecordLength()));
  file.InitRecord(rec.data());
  int i = 0;
  for (const awkward::StoredCase& c : awkward::kCases) {
    const TDbfFieldDef& d = file.FieldDefs()[i++];
    std::memcpy(rec.data() + d.Offset(), c.stored.data(), c.stored.size());
  }
  file.AppendRecord(rec.data());
  file.InitRecord(rec.data());
  file.AppendRecord(rec.data());
  file.WriteFileHeader();
  file.Close();
}

TFormatSettings DecimalComma() {
  TFormatSettings fs = TFormatSettings::Default();
  fs.DecimalSeparator = ',';
  fs.DateSeparator = '.';
  fs.ShortDateFormat = "ddd d mmmm yy";
  fs.LongTimeFormat = "hh:nn";
  return fs;
}

struct WriterCase {
  const char* name;
  std::function<std::unique_ptr<TMoxExport>()> make;
  // The cases whose fields the writer takes (the others would end the run, on both ways).
  std::function<bool(const awkward::StoredCase&)> takes = [](const awkward::StoredCase&) { return true; };
  int min_taken = 30;  // cells at least that come from the stored bytes
};

const WriterCase kWriters[] = {
    {"CSV", [] { return std::make_unique<TMoxExport2CSV>(); }},
    {"tab-separated text", [] { return std::make_unique<TMoxExport2Text>(); }},
    {"fixed-width text",
     [] {
       auto w = std::make_unique<TMoxExport2Text>();
       w->SetFixedFormat(true);
       return w;
     }},
    {"HTML", [] { return std::make_unique<TMoxExport2HTML>(); }},
    {"XML data packet", [] { return std::make_unique<TMoxExport2XML>(); }},
    {"simple XML",
     [] {
       auto w = std::make_unique<TMoxExport2XML>();
       w->XMLSchema = 0;
       return w;
     }},
    {"XSL", [] { return std::make_unique<TMoxExport2XSL>(); }},
    {"Excel XML", [] { return std::make_unique<TMoxExport2ExcelXML>(); }},
    {"RTF", [] { return std::make_unique<TMoxExport2RTF>(); }},
    {"XLS", [] { return std::make_unique<TMoxExport2XLS>(); }},
    {"dBase", [] { return std::make_unique<TMoxExport2DBF>(); }, NoNumber, 10},
    {"SQL for SQLite",
     [] {
       auto w = std::make_unique<TMoxExport2SQL>();
       w->TargetDBType = TDBDrv::ddSQLite;
       return w;
     },
     HoldsNoNul},
    {"SQL for MySQL",
     [] {
       auto w = std::make_unique<TMoxExport2SQL>();
       w->TargetDBType = TDBDrv::ddMYSQL;
       w->IncludeDDL = true;
       return w;
     },
     HoldsNoNul},
};

std::string Export(const WriterCase& wc, TDbfTable& table, const TFormatSettings& fs) {
  std::unique_ptr<TMoxExport> w = wc.make();
  w->Dataset = &table;
  w->FormatSettings = fs;
  TStringList lines;
  int n = 0;
  for (const awkward::StoredCase& c : awkward::kCases) {
    const std::string name = "F" + std::to_string(++n);
    if (wc.takes(c)) lines.push_back(name + "=" + name);
  }
  w->SetMappings(lines);
  TMemoryStream out;
  w->ExportToStream(out);
  EXPECT_EQ(w->RowsExported(), 2) << wc.name;
  return out.Data();
}

class StoredTextWriters : public ::testing::Test {
 protected:
  void SetUp() override { codepage::SetAnsiCodePage(1252); }
  RestoreOnExit<int> ansi_{codepage::AnsiCodePage(), codepage::SetAnsiCodePage};
};

TEST_F(StoredTextWriters, SameBytesAsTheGeneralWay) {
  ScratchDir dir;
  const std::string path = dir.path() + "/awkward.dbf";
  WriteAwkwardTable(path);
  for (const TFormatSettings& fs : {TFormatSettings::Default(), DecimalComma()}) {
    for (const WriterCase& wc : kWriters) {
      CountingTable fast;
      GeneralWayTable general;
      for (TDbfTable* t : {static_cast<TDbfTable*>(&fast), static_cast<TDbfTable*>(&general)}) {
        t->SetTableName(path);
        t->SetReadOnly(true);
        t->Open();
      }
      const std::string what = std::string(wc.name) + " with decimal separator " + fs.DecimalSeparator;
      const std::string expected = Export(wc, general, fs);
      EXPECT_EQ(Export(wc, fast, fs), expected) << what;
      // Many awkward values take the shortcut (the SQL writer writes dates and doubles from their
      // values): the comparison is not of two general ways.
      EXPECT_GE(fast.taken, wc.min_taken) << what;
    }
  }
}

}  // namespace
