// Binary Excel worksheets: a bare stream of BIFF records (beginning of file, one record per
// cell, end of file) without workbook globals, formats or styles, which spreadsheet programs
// open as a workbook of one sheet.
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
  // program holds (32767 characters), well inside what the record's 16-bit length carries.
  static constexpr int kMaxRows = 65536;
  static constexpr int kMaxColumns = 256;
  static constexpr std::size_t kMaxTextBytes = 32767;

  std::string GetDescription() const override { return "Excel"; }
  void ExportToStream(TStream& stream) override;
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override;

  // Writes a LABEL record with `bytes` (already in the sheet's code page) at the current
  // row and column, without moving.
  void WriteTextCell(std::string_view bytes);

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
  // Writes the UTF-8 `text` as a LABEL in the sheet's code page.
  void WriteLabel(std::string_view text);
  void Put16(std::uint16_t v);
  void Put32(std::uint32_t v);
  void Flush();

  int row_ = 0;
  int col_ = 0;
  const codepage::CodePage* page_ = nullptr;
  std::string record_;  // the record being built; written out whole
  std::string label_;   // a text in the sheet's code page
};
