// Binary Excel workbooks of one sheet: a BIFF8 stream (the workbook globals naming the sheet,
// then the sheet's beginning of file, one record per cell, end of file), without formats or
// styles, in the compound-file container that readers of the format expect around it. Only
// BIFF8 holds the full 65,536 rows, and readers take BIFF8 only in that container.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "MoxExport.h"

class TMoxExport2XLS : public TMoxExport {
 public:
  // What one sheet holds. Past these the run fails: readers would put a wrapped row or
  // column over earlier cells. A cell's text is held to what a cell of the spreadsheet
  // program holds (32767 characters), and a text with characters beyond Latin-1 (two bytes
  // each) to what the record's 16-bit length carries.
  static constexpr int kMaxRows = 65536;
  static constexpr int kMaxColumns = 256;
  static constexpr std::size_t kMaxTextBytes = 32767;
  static constexpr std::size_t kMaxWideTextUnits = (65535 - 9) / 2;

  std::string GetDescription() const override { return "Excel"; }
  void ExportToStream(TStream& stream) override;
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override;

  // Writes a LABEL record with the (UTF-8) text at the current row and column, without
  // moving.
  void WriteTextCell(std::string_view text);

 protected:
  void WriteHeader() override;
  void WriteFooter() override;
  void WriteTitle() override;
  void WriteCell(const TColumn* column, int index) override;

 private:
  // Starts a record of a cell at the current position: id, length, row, column, format.
  void BeginCell(std::uint16_t id, std::uint16_t length, std::uint16_t format);
  void WriteNumber(double value);
  void WriteInteger(std::int64_t value);
  void WriteLabel(std::string_view text);
  void PutBof(std::uint16_t stream_type);
  void Put16(std::uint16_t v);
  void Put32(std::uint32_t v);
  // Adds the record built to the workbook stream.
  void Flush();

  int row_ = 0;
  int col_ = 0;
  std::string record_;    // the record being built; written out whole
  std::u16string units_;  // a text being written
  // The workbook stream: held here while it may still go into the container's mini stream,
  // then written out as it is made (`streaming_`), after a header placeholder at `start_`.
  std::string workbook_;
  std::uint64_t workbook_size_ = 0;
  bool streaming_ = false;
  std::int64_t start_ = 0;
  std::size_t dimensions_at_ = 0;  // where the sheet's extent record's data begins
};
