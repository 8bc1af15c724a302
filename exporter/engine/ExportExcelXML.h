// A spreadsheet in the XML Spreadsheet 2003 format: typed cells (numbers, dates, text) with
// number formats, the title row in bold, and the rows spread over worksheets of at most
// SheetRowCount rows each.
#pragma once

#include <string>

#include "MarkupText.h"
#include "MoxExport.h"

class TMoxExport2ExcelXML : public TMoxExport {
 public:
  TMoxExport2ExcelXML();

  std::string DateTimeFormat = "mm/dd/yyyy";
  std::string FloatFormat = "0.0000";
  int SheetRowCount = 65536;  // rows per worksheet, title rows included

  std::string GetDescription() const override { return "Excel XML"; }
  void ExportToStream(TStream& stream) override;
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override;

 protected:
  void WriteHeader() override;
  void WriteFooter() override;
  void WriteTitle() override;
  void WriteRecord() override;
  void WriteCell(const TColumn* column, int index) override;
  TFormatSettings MakeRunSettings() const override { return TMoxExport::MakeRunSettings().WithDotDecimal(); }

 private:
  void StartWorksheet();

  markup::Escaper esc_;
  int sheet_rows_ = 0;
  int sheet_number_ = 1;
  std::string line_;
};
