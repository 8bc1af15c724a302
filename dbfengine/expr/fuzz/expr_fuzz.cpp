// Compiles arbitrary text as a filter or an index key over a small fixed table and evaluates
// it on a filled and a blank record. Only the language's own errors may come out.
// Input: one byte of options (bit 0 index parser, bit 1 converted strings, bit 2 case
// sensitive, bit 3 partial matching), then the expression text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DbfError.h"
#include "DbfFile.h"
#include "DbfParser.h"
#include "ValueText.h"

namespace {

struct Table {
  TDbfFile file{"fuzz.dbf"};
  std::vector<char> full, blank;

  Table() {
    TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
    defs.AddNative("NAME", 'C', 10);
    defs.AddNative("AGE", 'N', 3);
    defs.AddNative("SALARY", 'N', 10, 2);
    defs.AddNative("BIG", 'N', 12);
    defs.AddNative("BORN", 'D');
    defs.AddNative("OK", 'L');
    defs.AddNative("NOTE", 'M');
    file.Create(TPagedFileMode::pfMemoryCreate, TXBaseVersion::xBaseIV, defs, 0x37);
    full.resize(static_cast<std::size_t>(file.RecordLength()));
    blank.resize(full.size());
    file.InitRecord(blank.data());
    file.InitRecord(full.data());
    TDateTime born = 0;
    EncodeDate(2001, 3, 5, born);
    file.SetFieldData(0, full.data(), TVariant::String("Müller"));
    file.SetFieldData(1, full.data(), TVariant::Integer(-42));
    file.SetFieldData(2, full.data(), TVariant::Float(-1234.5));
    file.SetFieldData(3, full.data(), TVariant::Integer(-5000000000LL));
    file.SetFieldData(4, full.data(), TVariant::DateTime(born));
    file.SetFieldData(5, full.data(), TVariant::Boolean(true));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Table table;
  if (size < 1) return 0;
  const std::uint8_t options = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::unique_ptr<TDbfParser> parser;
  TDbfIndexParser* index = nullptr;
  if (options & 1) {
    auto p = std::make_unique<TDbfIndexParser>(table.file);
    index = p.get();
    parser = std::move(p);
  } else {
    parser = std::make_unique<TDbfParser>(table.file);
  }
  parser->SetStringFieldMode((options & 2) ? TStringFieldMode::smConverted : TStringFieldMode::smRaw);
  parser->SetCaseInsensitive(!(options & 4));
  parser->SetPartialMatch(options & 8);
  try {
    parser->Parse(text);
  } catch (const EParserException&) {
    return 0;
  } catch (const EDbfError&) {
    return 0;
  }
  for (const std::vector<char>* rec : {&table.full, &table.blank}) {
    try {
      const TExprValue& v = parser->Evaluate(rec->data());
      if (v.type == TExpressionType::etString && v.s.size() > (1u << 20)) __builtin_trap();
      if (index != nullptr && index->KeyText(rec->data()).size() !=
                                  static_cast<std::size_t>(index->ResultLength()))
        __builtin_trap();
    } catch (const EParserException&) {
      // division by zero met while evaluating
    }
  }
  return 0;
}
