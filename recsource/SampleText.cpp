/*
 * Loads the tab-separated sample format into a memory data set. The header line defines the fields
 * before Open, and each later non-empty line is appended and posted one field at a time.
 */
#include "SampleText.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "MemDataSet.h"

namespace {

// Empty parts are kept: "a\t\tb" gives three parts, and an empty line gives one empty part.
std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = line.find(sep, start);
    parts.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

void LoadSampleText(const std::string& path, TMemDataSet& ds) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("Cannot open sample file \"" + path + "\"");
  std::string line;
  std::getline(in, line);
  for (const std::string& col : Split(line, '\t')) {
    const std::vector<std::string> def = Split(col, ':');
    // A missing or unknown type name, or a size that is not a number, leaves no type, and the
    // column is rejected. An empty file fails here too.
    auto type = def.size() > 1 ? FieldTypeFromName(def[1]) : std::nullopt;
    int size = 0;
    if (def.size() > 2) {
      try {
        size = std::stoi(def[2]);
      } catch (const std::exception&) {
        type.reset();
      }
    }
    if (!type) throw std::runtime_error("Bad column \"" + col + "\" in \"" + path + "\"");
    ds.FieldDefs.Add({def[0], *type, size});
  }
  ds.Open();
  TFormatSettings iso;
  iso.ShortDateFormat = "yyyy-mm-dd";
  iso.DateSeparator = '-';
  int line_no = 1;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.empty()) continue;
    const std::vector<std::string> cells = Split(line, '\t');
    ds.Append();
    try {
      // Cells beyond the field count are ignored, and fields without a cell are not set.
      for (int i = 0; i < ds.FieldCount() && i < static_cast<int>(cells.size()); ++i)
        ds.Fields(i).SetValue(TextToValue(ds.Fields(i).DataType(), cells[static_cast<std::size_t>(i)], iso));
      ds.Post();
    } catch (const std::exception& e) {
      // The half-filled appended record is discarded before rethrowing, so only fully posted rows
      // remain.
      ds.Cancel();
      throw std::runtime_error("\"" + path + "\", line " + std::to_string(line_no) + ": " + e.what());
    }
  }
}
