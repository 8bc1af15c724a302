// The viewer's export: the grid's visible columns and the records the table shows, written to
// a file in one of the formats below with fixed number and date conventions. Long exports
// show progress and can be cancelled; a cancelled or failed export leaves no file behind
// (an older file of that name stays as it was).
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "FormatSettings.h"
#include "ViewColumns.h"

class QWidget;
class TDbfTable;

// WKS (Works sheets) stays out: no program here reads them any more.
// XLSX comes last, after the formats of the original list, so that their places stay.
enum class TExportFormat { Text, Pdf, Xls, Rtf, Xml, Html, Dbf, Csv, Xlsx };

// The save dialog's filter: one "Name|*.EXT" pair per format, in the order of TExportFormat.
extern const QString kExportFilter;
// The format of the chosen filter pair; none for an index out of range (nothing chosen).
std::optional<TExportFormat> ExportFormatOfFilter(int filter_index);

// Dates dd/mm/yyyy, times hh:nn:ss, "," thousands, "." decimals, "£" currency.
TFormatSettings ExportFormatSettings();

// The formats:
// - Text: values separated by a tab, strings (text and memo fields) in double quotes with
//   inner quotes doubled, no title line, records end with CR LF.
// - CSV: a title line of the column titles; values separated by ","; every value but numbers
//   in double quotes with inner quotes doubled; records end with CR LF.
// - HTML: a page with one table, a title row of the column titles, one row per record.
// - XML: <RECORDS> holds <PARAMS> (one <FIELD NAME TITLE TYPE SIZE/> per column) and one
//   <RECORD> per record with one <ROW NAME="field">value</ROW> per column; dates yyyy-mm-dd,
//   date-times yyyymmddThhnnsszzz.
// - Foxpro (DBF): a FoxPro table (with an .fpt memo file when a column is a memo) written
//   by our table engine; the columns' field types, sizes and values carry over.
// - PDF: the list report's pages without title or headings.
// - XLS and XLSX: one sheet with a bold title row of the column titles; numbers (with the
//   field's decimals), dates and logicals as such, texts and memos as text, column widths as
//   in the grid. XLS is an Excel 4 worksheet (at most 65535 records, texts in the ANSI code
//   page); XLSX a workbook of the export tool's workbook writer (memory stays flat).
// - RTF: the export tool's Rich Text table writer, without a title row, memos as their text.
// Text, CSV, HTML and XML are written in the system's ANSI code page (XML and HTML say so in
// their header and give characters the page lacks as character references).
struct TExportRequest {
  TExportFormat format = TExportFormat::Csv;
  QString file_name;
  QString title;  // the HTML page's title
  // Called with the number of records written so far, at least every 100 records;
  // returning false cancels the export.
  std::function<bool(qint64)> progress;
};

struct TExportOutcome {
  enum class Status { Done, Cancelled, Failed } status = Status::Failed;
  qint64 records = 0;
  QString error;  // when Failed
};

// Writes the export without asking anything; no message box, no dialog.
TExportOutcome ExportTable(TDbfTable& table, const TViewColumns& columns, const TExportRequest& request);

// "Export": runs the exporter of the save dialog's chosen filter pair `format_index` on the
// file `file_name`, with a progress window titled "Exporting..." that can cancel. Without a
// chosen pair the message is "File type not selected"; failures are shown through the seam,
// and a written file ends with "Export Complete" once the progress window is gone. True when
// the file was written.
bool RunExportWizard(TDbfTable& table, const TViewColumns& columns, const QString& file_name,
                     int format_index, QWidget* parent);
