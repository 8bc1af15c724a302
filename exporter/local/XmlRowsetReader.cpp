/*
 * Reads a rowset XML document whole at construction: libxml2 parses the file's bytes, each element
 * child of the root becomes a record, and each element child of a record becomes a cell keyed by
 * its element name. Columns are numbered in the order their names first appear across all records.
 * Each column's type is then guessed with TTypeGuess from every non-empty text it holds. Next and
 * Value walk the stored rows with a cursor that starts before the first record, and Value converts
 * a cell's text to its column type on each call.
 */
#include "XmlRowsetReader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <map>
#include <memory>

#include "TextFile.h"

namespace {

// Size limit passed to ReadFileBytes: 512 shifted left by 20 bits, so 512 MiB.
constexpr std::size_t kMaxDocumentBytes = std::size_t{512} << 20;

std::string Name(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// The parser's first error says where the document goes wrong; later ones follow from it.
void KeepFirstError(void* first, xmlErrorPtr e) {
  auto* text = static_cast<std::string*>(first);
  // Only the first message of error level or worse is kept; warnings are dropped, and once the
  // string is set every later call returns here.
  if (!text->empty() || !e || e->level < XML_ERR_ERROR) return;
  std::string message = e->message ? e->message : "malformed";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  *text = ", line " + std::to_string(e->line) + ": " + message;
}

}  // namespace

TXmlRowsetReader::TXmlRowsetReader(const std::string& path, const TFormatSettings& fs) : path_(path) {
  conventions_.Settings = fs;
  std::string bytes, error;
  if (!ReadFileBytes(path, kMaxDocumentBytes, bytes, error)) throw ELocalTableError(error);
  // No network, no external entities, no entity expansion beyond the parser's own limits.
  std::string first_error;
  // The structured error handler is global to libxml2, so it is set only for this parse and
  // cleared right after, before first_error goes out of scope.
  xmlSetStructuredErrorFunc(&first_error, KeepFirstError);
  // The length is capped at INT32_MAX because xmlReadMemory takes an int.
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      xmlReadMemory(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX)), path.c_str(),
                    nullptr, XML_PARSE_NONET),
      xmlFreeDoc);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (!doc) throw ELocalTableError(path + (first_error.empty() ? std::string(": not an XML document") : first_error));
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) throw ELocalTableError(path + ": the document has no root element");
  std::map<std::string, std::size_t> column;
  std::vector<std::string> names;
  // Only element nodes count, so text, comments and whitespace between records are skipped; a
  // record with no field elements still becomes a row, and all its cells read as NULL.
  for (const xmlNode* rec = root->children; rec; rec = rec->next) {
    if (rec->type != XML_ELEMENT_NODE) continue;
    // A row starts as wide as the columns seen so far and grows when this record names a new
    // field, so earlier rows can be shorter than later ones.
    std::vector<std::pair<bool, std::string>> row(names.size());
    for (const xmlNode* f = rec->children; f; f = f->next) {
      if (f->type != XML_ELEMENT_NODE) continue;
      const std::string name = Name(f);
      // emplace leaves an existing name's index unchanged, so a field element repeated within one
      // record overwrites the earlier cell.
      auto [it, added] = column.emplace(name, names.size());
      if (added) names.push_back(name);
      if (row.size() < names.size()) row.resize(names.size());
      // xmlNodeGetContent gathers all descendant text, CDATA included, so escaped text and a CDATA
      // section give the same value.
      xmlChar* text = xmlNodeGetContent(f);
      std::string value = text ? reinterpret_cast<const char*>(text) : "";
      xmlFree(text);
      // An empty element is stored as absent, so it reads back as NULL, not as an empty string.
      row[it->second] = {!value.empty(), std::move(value)};
    }
    rows_.push_back(std::move(row));
  }
  // Records may exist, but without a single field element there are no columns to offer.
  if (names.empty()) throw ELocalTableError(path + ": the document holds no records with fields");
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each column's guess sees only present cells, from rows long enough to hold that column.
    TTypeGuess guess(conventions_);
    for (const auto& r : rows_)
      if (i < r.size() && r[i].first) guess.See(r[i].second);
    TFieldDef def;
    def.Name = names[i];
    def.DataType = guess.Result();
    // Strings get a nominal size of 255; every other type carries size 0.
    def.Size = def.DataType == TFieldType::ftString ? 255 : 0;
    fields_.push_back(def);
  }
}

// At the end row_ is parked at rows_.size(), so further calls keep returning false until Rewind
// sets it back to -1.
bool TXmlRowsetReader::Next() {
  if (row_ + 1 >= static_cast<std::ptrdiff_t>(rows_.size())) {
    row_ = static_cast<std::ptrdiff_t>(rows_.size());
    return false;
  }
  ++row_;
  return true;
}

void TXmlRowsetReader::Value(int index, TVariant& out) {
  // at() throws std::out_of_range when this is called before the first Next or after the end.
  const auto& r = rows_.at(static_cast<std::size_t>(row_));
  const auto i = static_cast<std::size_t>(index);
  // An index past this row's length (a column first named in a later record) and an empty cell
  // both give NULL.
  if (i >= r.size() || !r[i].first) {
    out.Clear();
    return;
  }
  // The record number in the message is 1-based.
  if (!CellToValue(r[i].second, fields_[i].DataType, conventions_, out))
    throw ELocalTableError(path_ + ", record " + std::to_string(row_ + 1) + ": the value of " + fields_[i].Name +
                           " does not fit its type");
}
