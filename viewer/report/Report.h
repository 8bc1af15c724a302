// The viewer's print reports: the list report (one line per shown record under a row of
// column headings) and the record report (the fields of the current record one below
// another). Both read the table without moving its cursor and print to any QPrinter, so the
// same code serves the printer, the preview and PDF files.
#pragma once

#include <QString>
#include <functional>

#include "ViewColumns.h"

class QPrinter;
class QWidget;
class TDbfTable;

struct TListReportOptions {
  QString title;          // printed at the top of the first page; none when empty
  bool headings = true;   // the column headings at the top of every page
  // Called after every record with the number of records printed so far; returning false
  // stops the report (the pages printed so far stay in the printer's output).
  std::function<bool(qint64)> progress;
};

// Geometry shared by the reports, in screen pixels at 96 per inch as the grid measures its
// columns; the printer's resolution scales them.
inline constexpr double kScreenDpi = 96.0;
// The record report puts the k-th field (counting from 1) at kRecordStep * k from the top of
// its band and the field's heading kRecordHeadingDrop lower.
inline constexpr int kRecordStep = 50;
inline constexpr int kRecordHeadingDrop = 20;

// Prints every record the table shows (its order, filter and deleted-record setting), one
// line per record, the columns' values as the grid shows them. Columns keep their grid width
// unless together they are wider than the page; then all shrink in proportion so that none
// is cut off. Returns the number of pages; false from the progress callback ends early.
int RenderListReport(TDbfTable& table, const TViewColumns& columns,
                     const TListReportOptions& options, QPrinter& printer);
// Prints the current record: each column's value and heading, stacked as described above.
int RenderRecordReport(TDbfTable& table, const TViewColumns& columns, const QString& title,
                       QPrinter& printer);

// "Print" and "Print Preview" of the grid: the list report titled `title`, printed on the
// default printer at once or shown in a preview window first. Returns false when nothing was
// printed or shown (no printer, table closed).
bool PrintListReport(TDbfTable& table, const TViewColumns& columns, const QString& title,
                     bool preview, QWidget* parent);
// "Print Record": the record report of the current record, previewed or printed.
bool PrintRecordReport(TDbfTable& table, const TViewColumns& columns, const QString& title,
                       bool preview, QWidget* parent);
