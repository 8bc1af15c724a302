// Excel workbooks (Office Open XML) through libxlsxwriter in its constant-memory mode: typed
// cells (numbers with their decimals, dates and times with a date format, booleans, text and
// memo text, empty cells for NULL), a bold title row frozen above the records, column widths
// from the data, and the records spread over sheets of at most SheetRowCount rows each. The
// workbook is put together in the file the run builds beside its target; appending to a
// workbook is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MoxExport.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

class TMoxExport2XLSX : public TMoxExport {
 public:
  // What a sheet and a cell hold.
  static constexpr int kMaxSheetRows = 1048576;
  static constexpr int kMaxColumns = 16384;
  static constexpr std::size_t kMaxTextChars = 32767;

  TMoxExport2XLSX();
  ~TMoxExport2XLSX() override;

  // Rows per sheet, the title row included; 0 puts every record on one sheet, and a record
  // past what a sheet holds is then an error.
  int SheetRowCount = kMaxSheetRows;
  std::string DateFormat = "yyyy-mm-dd";
  std::string DateTimeFormat = "yyyy-mm-dd hh:mm:ss";
  std::string TimeFormat = "hh:mm:ss";
  // Widths of the columns in characters, by mapping position, as a caller that shows the data
  // has them (a grid); columns past the list, or all when it is empty, take the widest value.
  std::vector<double> ColumnWidthsInChars;

  std::string GetDescription() const override { return "Excel Workbook"; }
  void ExportToStream(TStream& stream) override;
  void DescribeProperties(TPropertyList& list) override;
  std::unique_ptr<TMoxExport> NewOfFamily() const override;

 protected:
  void WriteHeader() override;
  void WriteFooter() override;
  void WriteTitle() override;
  void WriteRecord() override;
  void WriteCell(const TColumn* column, int index) override;
  bool UsesCellText() const override { return false; }

 private:
  struct ColumnPlan {
    lxw_format* number = nullptr;  // the column's number, date or time format
    double width = 0;              // widest value so far, in characters
    std::int64_t as_text = 0;      // values written as text instead of their own kind
    std::int64_t left_out = 0;     // binary values, which a cell cannot hold
    std::int64_t rounded = 0;      // numbers written with fewer digits than they have
    bool date_outside = false;     // dates written as text: no day number readers agree on
  };
  void StartSheet();
  void Close();
  void Check(int error, const char* what);
  void TextCell(int col, std::string_view text);
  void Widen(int col, double chars);
  std::string SheetName(int number) const;

  std::string path_;       // where the workbook is put together
  int memfd_ = -1;         // the workbook in memory, for a stream that is no file
  lxw_workbook* book_ = nullptr;
  std::vector<lxw_worksheet*> sheets_;
  lxw_format* bold_ = nullptr;
  std::vector<ColumnPlan> columns_;
  std::int64_t sheet_row_ = -1;  // row of the current sheet last written
  int row_limit_ = kMaxSheetRows;
  std::int64_t record_ = 0;
  std::string scratch_;
};
