// Awkward values through every markup format and back through an independent parser: what
// the parser reads must be the value, less only the characters XML 1.0 cannot carry.
#include <gtest/gtest.h>

#include <functional>

#include "ExportExcelXML.h"
#include "ExportHTML.h"
#include "ExportXML.h"
#include "MarkupPeers.h"
#include "TestSupport.h"

using namespace testsupport;
using namespace markuppeers;

namespace {

std::vector<std::string> AwkwardValues() {
  std::string long_text;
  // Text grows chunk by chunk until it reaches 60000 bytes. Each chunk repeats markup characters,
  // multibyte UTF-8 and a CDATA end marker along the whole long value.
  for (int i = 0; long_text.size() < 60000; ++i)
    long_text += "chunk " + std::to_string(i) + " <&>\"' \xC3\xBC\xE6\x97\xA5 ]]> \t";
  // Each value aims at one hazard: markup and comment syntax, CDATA end markers, control bytes,
  // every kind of line break, quotes, multibyte text, a long value, edge spaces, the empty string,
  // entity-like text and the closing tags of every layout.
  return {
      "<b>&amp;</b> & < > <!-- x --> <?pi?>",
      "]]>",
      "a]]]]>b]]>",
      "\x01\x02 ctl \x1f\x7f end\x0b\x0c",
      "tab\there\nline\r\ncr\ronly\r",
      "\"double\" 'single' `back`",
      "\xC3\xBC \xC5\x9D \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 \xC2\xA0nbsp \xE2\x82\xAC",
      long_text,
      "  leading and trailing  ",
      "",
      "&#65; &lt; &nbsp; literal entity text",
      "\xEF\xBF\xBEx\xEF\xBF\xBF",
      "</TABLE></BODY></HTML></recordset></ROWDATA>]]></ROWS></GRID></Table>",
  };
}

// What survives: everything but the characters XML 1.0 forbids.
std::string Carried(const std::string& v) {
  std::string r;
  for (std::size_t pos = 0; pos < v.size();) {
    const std::size_t start = pos;
    // DecodeUtf8 moves pos past one character. The bytes from start to the new pos are kept only
    // if IsXmlChar accepts that code point, so \x01 and \x0b are dropped while tab, LF and CR
    // stay.
    const char32_t cp = codepage::DecodeUtf8(v, pos);
    if (markup::IsXmlChar(cp)) r.append(v, start, pos - start);
  }
  return r;
}

// The display name (also used for output file names), the checker kind, the encoding passed to
// SetEncoding (empty for the ANSI default) and a factory for a fresh writer.
struct Format {
  std::string name, kind, encoding;
  std::function<std::unique_ptr<TMoxExport>()> make;
};

}  // namespace

TEST(MarkupRoundTrip, AwkwardValuesReadBackUnchanged) {
  codepage::SetAnsiCodePage(1252);
  const std::vector<std::string> values = AwkwardValues();
  TMemDataSet ds;
  // A memo field, together with IncludeMemo below, so long and multi-line values are exported.
  ds.FieldDefs.Add({"T", TFieldType::ftMemo, 0});
  for (const std::string& v : values) ds.AppendRow({TVariant::String(v)});
  ds.Open();

  // Returns a factory that builds a TMoxExport2XML with the given layout and CDATA choice, which
  // the lambda captures by value.
  auto xml = [](int schema, bool cdata) {
    return [=] {
      auto w = std::make_unique<TMoxExport2XML>();
      w->XMLSchema = schema;
      w->XMLUseCData = cdata;
      return std::unique_ptr<TMoxExport>(std::move(w));
    };
  };
  const std::vector<Format> formats = {
      {"html-utf8", "html", "UTF-8", [] { return std::make_unique<TMoxExport2HTML>(); }},
      {"html-ansi", "html", "", [] { return std::make_unique<TMoxExport2HTML>(); }},
      {"html-utf16", "html", "UTF-16", [] { return std::make_unique<TMoxExport2HTML>(); }},
      {"standard-utf8", "xml-standard", "UTF-8", xml(1, false)},
      {"standard-1251", "xml-standard", "windows-1251", xml(1, false)},
      {"simple-utf16be", "xml-simple", "UTF-16BE", xml(0, false)},
      {"simple-cdata-utf8", "xml-simple", "UTF-8", xml(0, true)},
      {"simple-cdata-ansi", "xml-simple", "", xml(0, true)},
      {"simple-cdata-ascii", "xml-simple", "ASCII", xml(0, true)},
      {"xsl-utf8", "xsl", "UTF-8", [] { return std::make_unique<TMoxExport2XSL>(); }},
      {"excel-utf8", "excel", "UTF-8", [] { return std::make_unique<TMoxExport2ExcelXML>(); }},
      {"excel-ansi", "excel", "", [] { return std::make_unique<TMoxExport2ExcelXML>(); }},
  };
  ScratchDir dir;
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    std::unique_ptr<TMoxExport> w = f.make();
    w->Dataset = &ds;
    w->IncludeMemo = true;
    w->SetEncoding(f.encoding);
    const std::string path = dir / (f.name + ".out");
    w->ExportToFile(path);
    std::vector<std::vector<std::string>> rows = {{"T"}};
    for (const std::string& v : values) {
      std::string c = Carried(v);
      // A page shows an empty cell as a non-breaking space, and holds line breaks as line
      // feeds (HTML forbids "&#13;").
      if (c.empty() && f.kind == "html") c = "\xC2\xA0";
      if (f.kind == "html")
        for (std::size_t at; (at = c.find('\r')) != std::string::npos;)
          c.replace(at, c.compare(at, 2, "\r\n") == 0 ? 2 : 1, "\n");
      rows.push_back({c});
    }
    ExpectPeerCells(f.kind, path, rows, dir / (f.name + ".expected"), f.kind == "html" ? "--html" : "");
  }
}
