// Query texts come from files and the editor: every dialect's tokenizer must end on any bytes
// (unterminated quotes and comments run to the end), positions must stay inside the text, and
// the operations must give pieces of it or a parser error, never a crash.
#include <cstdint>
#include <string_view>
#include <vector>

#include "SqlText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the dialect, the rest is the text.
  const TDBDrv dialects[] = {TDBDrv::ddNoMatter, TDBDrv::ddMYSQL, TDBDrv::ddORA, TDBDrv::ddINFORMIX,
                             TDBDrv::ddPGSQL, TDBDrv::ddDB2};
  const TDBDrv kind = dialects[data[0] % 6];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    TMoxSQLParser parser(text);
    parser.DBDrv = kind;
    std::size_t last = 0;
    for (std::size_t steps = 0;; ++steps) {
      const int token = parser.NextToken();
      // Every token moves forward, so the loop ends within size + 1 steps.
      if (steps > text.size() + 1 || parser.EndPos() > text.size() || parser.SourcePos() < last) __builtin_trap();
      if (token == toEOF) break;
      if (parser.EndPos() <= parser.SourcePos()) __builtin_trap();
      last = parser.EndPos();
    }
  } catch (const EParserError&) {
  }
  try {
    if (DeleteSQLComments(text, kind).size() > text.size()) __builtin_trap();
    UncommentSQL(text, kind);
    GetOrderByClause(text, kind);
    RemoveOrderByClause(text, kind);
    SQLParameters(text, kind);
    GetFromTable(text, ";", kind);
  } catch (const EParserError&) {
  }
  SQLFirstWord(text, kind);
  std::vector<std::string> list;
  GetStatementTables(text, "GO", kind, list, false, text.size() / 2);
  GetStatementTables(text, ";", kind, list, true, text.size());
  return 0;
}
