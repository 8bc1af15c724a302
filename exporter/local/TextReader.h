// Delimited and fixed-width text tables, laid out as their schema says (TextSchema.h). Records are
// read in blocks from the file, never the whole file at once; a value is converted to its field's
// type only when asked for.
#pragma once

#include <string>
#include <vector>

#include "CellValues.h"
#include "TableReader.h"
#include "TextSchema.h"

class TTextReader final : public ITableReader {
 public:
  // Reads the layout with ReadTextFormat. Throws ELocalTableError naming the file.
  explicit TTextReader(const std::string& path, const TFormatSettings& fs = TFormatSettings::Default());
  TTextReader(const std::string& path, TTextFormat format, const TFormatSettings& fs = TFormatSettings::Default());
  ~TTextReader() override;
  TTextReader(const TTextReader&) = delete;
  TTextReader& operator=(const TTextReader&) = delete;

  const std::vector<TFieldDef>& Fields() const override { return fields_; }
  bool Next() override;
  void Value(int index, TVariant& out) override;
  void Rewind() override;
  const TTextFormat& Format() const { return format_; }

 private:
  struct Cell {
    std::size_t begin = 0, size = 0;
    bool quoted = false;
  };
  void Start();
  // Reads the next record's cells (raw bytes); false at the end of the file.
  bool ReadRecord();
  bool Fill();
  bool ParseDelimited(std::size_t& pos);
  bool ParseFixed(std::size_t& pos);
  std::string Decoded(const Cell& c) const;
  std::string Where() const;
  [[noreturn]] void Fail(const std::string& what) const;
  void GuessTypes();
  bool Convert(const std::string& text, TFieldType type, TVariant& out) const;

  std::string path_;
  TTextFormat format_;
  TFormatSettings fs_;
  TCellConventions conventions_;
  std::vector<TFieldDef> fields_;
  int fd_ = -1;
  std::string buf_;
  std::size_t pos_ = 0;  // next unread byte of buf_
  std::size_t origin_ = 0;  // offset in the file of buf_[0]
  bool at_end_ = false;
  std::int64_t line_ = 1;         // line of the next record
  std::int64_t record_line_ = 0;  // line the current record starts on
  std::size_t data_start_ = 0;    // file offset of the first record
  std::int64_t first_data_line_ = 1;
  std::string cell_text_;
  std::vector<Cell> cells_;
  TVariant scratch_;
};
