/*
 * Reads one table of an HTML page into memory when the reader is constructed. libxml2's recovering
 * HTML parser reads the file's bytes, a depth-first walk finds the chosen table, and every cell is
 * flattened to its display text and kept as a string. The first row becomes the column names and
 * is removed; each column's type is then guessed from all its cells. Next, Rewind and Value only
 * move an index over the kept rows and convert one cell at a time, so the page is parsed once per
 * reader.
 */
#include "HtmlTableReader.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "CodePage.h"
#include "StrUtil.h"
#include "TextFile.h"

namespace {

// Pages larger than this are not tables anyone exports by hand; refused before parsing.
constexpr std::size_t kMaxPageBytes = std::size_t{512} << 20;

bool Named(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && n->name && SameText(reinterpret_cast<const char*>(n->name), name);
}

// Walks siblings and their subtrees in document order, counting tables down in index, and nested
// tables count too. With index 1, the first table turns it to 0, and the next table found, inside
// or after that one, is returned.
const xmlNode* FindTable(const xmlNode* n, int& index) {
  for (; n; n = n->next) {
    if (Named(n, "table") && index-- == 0) return n;
    if (const xmlNode* t = FindTable(n->children, index)) return t;
  }
  return nullptr;
}

// Each run of blanks, tabs and line ends becomes one blank, and a run at the start or right after
// a <br> line break is dropped. Nested tables, scripts and styles add nothing, and nodes that are
// neither elements nor text, such as comments, are skipped.
void AppendText(const xmlNode* n, std::string& out) {
  for (; n; n = n->next) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      for (const xmlChar* p = n->content; p && *p; ++p) {
        const char c = static_cast<char>(*p);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
          if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
        } else {
          out += c;
        }
      }
    } else if (Named(n, "br")) {
      // A blank just before the line break is dropped, so "a <br> b" gives a, a line break, then
      // b.
      if (!out.empty() && out.back() == ' ') out.pop_back();
      out += '\n';
    } else if (n->type == XML_ELEMENT_NODE && !Named(n, "table") && !Named(n, "script") && !Named(n, "style")) {
      AppendText(n->children, out);
    }
  }
}

// Only blanks are trimmed at the ends; a line break left by a final <br> stays in the text.
std::string CellText(const xmlNode* cell) {
  std::string s;
  AppendText(cell->children, s);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  s.erase(0, start);
  // A cell holding only a no-break space is how pages write an empty cell.
  if (s == "\xC2\xA0") s.clear();
  return s;
}

// Only <tr> elements directly under the table or its thead, tbody and tfoot count. A row with no
// <td> or <th> still adds an empty row.
void CollectRows(const xmlNode* n, std::vector<std::vector<std::string>>& rows) {
  for (; n; n = n->next) {
    if (Named(n, "tr")) {
      std::vector<std::string> cells;
      for (const xmlNode* c = n->children; c; c = c->next)
        if (Named(c, "td") || Named(c, "th")) cells.push_back(CellText(c));
      rows.push_back(std::move(cells));
    } else if (Named(n, "thead") || Named(n, "tbody") || Named(n, "tfoot")) {
      CollectRows(n->children, rows);
    }
  }
}

}  // namespace

THtmlTableReader::THtmlTableReader(const std::string& path, int index, const TFormatSettings& fs) : path_(path) {
  conventions_.Settings = fs;
  std::string bytes, error;
  if (!ReadFileBytes(path, kMaxPageBytes, bytes, error)) throw ELocalTableError(error);
  // A page that names no character set is read as UTF-8 when it is valid UTF-8 (the parser
  // would otherwise take it for Latin-1).
  const std::string head = AsciiLowerCase(std::string_view(bytes).substr(0, 4096));
  // When a charset is named in the first 4096 bytes, or the bytes are not valid UTF-8, a null
  // encoding leaves the choice to the parser.
  const char* encoding = head.find("charset") == std::string::npos && codepage::IsValidUtf8(bytes) ? "UTF-8" : nullptr;
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      htmlReadMemory(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX)), path.c_str(),
                     encoding, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
      xmlFreeDoc);
  if (!doc) throw ELocalTableError(path + ": the page cannot be read as HTML");
  int n = index;
  const xmlNode* table = FindTable(xmlDocGetRootElement(doc.get()), n);
  if (!table) throw ELocalTableError(path + ": the page has no table " + std::to_string(index + 1));
  CollectRows(table->children, rows_);
  if (rows_.empty()) throw ELocalTableError(path + ": table " + std::to_string(index + 1) + " has no rows");
  // The header row leaves rows_, so row numbers and KnownRecordCount count data rows only. The
  // number of columns is the size of the widest row, header included.
  std::vector<std::string> names = std::move(rows_.front());
  rows_.erase(rows_.begin());
  std::size_t columns = names.size();
  for (const auto& r : rows_) columns = std::max(columns, r.size());
  for (std::size_t i = 0; i < columns; ++i) {
    TFieldDef def;
    def.Name = i < names.size() ? names[i] : std::string();
    // A header cell split by <br> gives a one-line name.
    for (char& c : def.Name)
      if (c == '\n') c = ' ';
    // A blank header becomes F followed by the column's 1-based number: the third column gives F3.
    if (def.Name.empty()) def.Name = "F" + std::to_string(i + 1);
    // Names compare ignoring case, and a repeat gets _1, _2, ... until it is unique. Headers Id,
    // id give Id and id_1.
    for (int k = 1; std::any_of(fields_.begin(), fields_.end(), [&](const TFieldDef& f) { return SameText(f.Name, def.Name); }); ++k)
      def.Name = (i < names.size() && !names[i].empty() ? names[i] : "F" + std::to_string(i + 1)) + "_" + std::to_string(k);
    TTypeGuess guess(conventions_);
    for (const auto& r : rows_)
      if (i < r.size()) guess.See(r[i]);
    def.DataType = guess.Result();
    def.Size = def.DataType == TFieldType::ftString ? 255 : 0;
    fields_.push_back(def);
  }
}

bool THtmlTableReader::Next() {
  // row_ runs from -1, before the first row, to rows_.size(), past the last one. Past the end, the
  // at() in Value throws instead of reading.
  if (row_ + 1 >= static_cast<std::ptrdiff_t>(rows_.size())) {
    row_ = static_cast<std::ptrdiff_t>(rows_.size());
    return false;
  }
  ++row_;
  return true;
}

void THtmlTableReader::Value(int index, TVariant& out) {
  const auto& r = rows_.at(static_cast<std::size_t>(row_));
  const auto i = static_cast<std::size_t>(index);
  // A row shorter than the columns, or an empty cell, reads as null with no type check.
  if (i >= r.size() || r[i].empty()) {
    out.Clear();
    return;
  }
  // The row in the message counts data rows from 1, header excluded, and the value is cut to 80
  // bytes.
  if (!CellToValue(r[i], fields_[i].DataType, conventions_, out))
    throw ELocalTableError(path_ + ", row " + std::to_string(row_ + 1) + ": the value \"" + r[i].substr(0, 80) +
                           "\" of column " + fields_[i].Name + " does not fit its type");
}
