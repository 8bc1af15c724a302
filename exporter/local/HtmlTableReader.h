// A table of an HTML page, read with libxml2's HTML parser: its rows (<tr> of the table and of
// its head, body and foot) and cells (<td>, <th>); the first row names the columns, as the
// HTML import of the desktop's drivers reads it. Cell text is what a browser shows: runs of
// white space become one blank, <br> a line break.
#pragma once

#include <string>
#include <vector>

#include "CellValues.h"
#include "TableReader.h"

class THtmlTableReader final : public ITableReader {
 public:
  // The `index`-th table of the page (from 0), in document order. Throws ELocalTableError.
  explicit THtmlTableReader(const std::string& path, int index = 0,
                            const TFormatSettings& fs = TFormatSettings::Default());
  const std::vector<TFieldDef>& Fields() const override { return fields_; }
  bool Next() override;
  void Value(int index, TVariant& out) override;
  void Rewind() override { row_ = -1; }
  std::int64_t KnownRecordCount() const override { return static_cast<std::int64_t>(rows_.size()); }

 private:
  std::string path_;
  std::vector<TFieldDef> fields_;
  std::vector<std::vector<std::string>> rows_;
  std::ptrdiff_t row_ = -1;
  TCellConventions conventions_;
};
