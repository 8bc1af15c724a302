// The rowset XML our XML writer writes in its first layout: a root element holding one element
// per record, which holds one element per field with the value as its text. Columns are the
// field elements in the order they first appear; types come from the values.
#pragma once

#include <string>
#include <vector>

#include "CellValues.h"
#include "TableReader.h"

class TXmlRowsetReader final : public ITableReader {
 public:
  // Throws ELocalTableError naming the file (and the parser's line) on a malformed document.
  explicit TXmlRowsetReader(const std::string& path, const TFormatSettings& fs = TFormatSettings::Default());
  const std::vector<TFieldDef>& Fields() const override { return fields_; }
  bool Next() override;
  void Value(int index, TVariant& out) override;
  void Rewind() override { row_ = -1; }
  std::int64_t KnownRecordCount() const override { return static_cast<std::int64_t>(rows_.size()); }

 private:
  std::string path_;
  std::vector<TFieldDef> fields_;
  // Per record, per column: the text, or absent (an empty element or none) as NULL.
  std::vector<std::vector<std::pair<bool, std::string>>> rows_;
  std::ptrdiff_t row_ = -1;
  TCellConventions conventions_;
};
