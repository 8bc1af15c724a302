// JSON: an array of objects, or JSON Lines (one object per line), one object per record with
// the column titles as names. Always UTF-8 without a byte-order mark, whatever the run's
// encoding. Numbers go out as JSON numbers when a reader that holds numbers as doubles (most
// of them) gets the value back exactly, else as strings; dates and times in ISO 8601; NULL
// as null; binary values in base64. A text that is no valid UTF-8 stops the run: the file is
// never invalid JSON. Each record is written as it is read, so memory stays flat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MoxExport.h"

class TMoxExport2JSON : public TMoxExport {
 public:
  TMoxExport2JSON();

  // One object per line instead of an array.
  bool JsonLines = false;

  std::string GetDescription() const override { return JsonLines ? "JSON Lines" : "JSON"; }
  void ExportToStream(TStream& stream) override;
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override;

 protected:
  void WriteHeader() override;
  void WriteFooter() override;
  void WriteRecord() override;
  void WriteCell(const TColumn* column, int index) override;
  bool UsesCellText() const override { return false; }

 private:
  void AppendValue(const TField& field, int index);
  // Counts a value of column `index` that went out as a string instead of a number.
  void NoteAsString(int index);

  std::vector<std::string> names_;  // each column's name, quoted and followed by ':'
  std::vector<std::int64_t> as_string_;
  unsigned names_for_ = 0;  // the mapping resolution the names were made for
  std::string line_;
  std::int64_t record_ = 0;
};
