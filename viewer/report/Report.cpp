/*
 * Prints a table in one of two layouts, either straight to a printer or through a preview dialog.
 * A list report puts the shown records one per line under column headings. Column widths are
 * scaled from screen pixels to the printer's resolution and shrunk together when they overflow the
 * page. The title goes on the first page only, and the headings repeat on every page. A record
 * report stacks each column's field text with its heading at a fixed drop from it, and starts a
 * new page when the next item does not fit. RunReport picks the layout and the printing path,
 * reports errors through Ui(), and draws list reports under a progress dialog that can be
 * cancelled.
 */
#include "Report.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <algorithm>
#include <vector>

#include "DbfTable.h"
#include "UiSeam.h"
#include "ValueText.h"

namespace {

// A column as the page lays it out, in printer pixels.
struct TPlacedColumn {
  int field;
  QString heading;
  // Left edge: the sum of the widths placed before this column, shrunk together with them when the
  // page is too narrow.
  double x;
  double width;
  bool right;  // numbers line up on the right, as in the grid
};

QFont BodyFont() {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPointSizeF(9);
  return f;
}

QFont HeadingFont() {
  QFont f = BodyFont();
  f.setBold(true);
  return f;
}

QFont TitleFont() {
  QFont f = BodyFont();
  f.setPointSizeF(14);
  f.setBold(true);
  return f;
}

// Column widths are kept in screen pixels and this factor converts them, so a printer at twice
// kScreenDpi draws every width and pad twice as large.
double Scale(const QPrinter& printer) { return printer.resolution() / kScreenDpi; }

bool ValidColumn(const TDbfTable& table, const TViewColumn& c) {
  return c.field >= 0 && c.field < table.FieldCount();
}

std::vector<TPlacedColumn> PlaceColumns(const TDbfTable& table, const TViewColumns& columns,
                                        double scale, double page_width) {
  std::vector<TPlacedColumn> placed;
  double total = 0;
  for (const TViewColumn& c : columns) {
    if (!ValidColumn(table, c)) continue;
    // Widths below 1 are raised to 1, so every valid column still takes some room.
    const double w = std::max(1, c.width) * scale;
    placed.push_back({c.field, c.title.isEmpty() ? c.field_name : c.title, total, w,
                      IsNumericType(table.Fields(c.field).DataType())});
    total += w;
  }
  // Columns are only ever narrowed, never widened. Widths 600 and 400 on an 800-wide page give a
  // total of 1000 and a factor of 0.8, so the columns start at x 0 and 480 with widths 480 and
  // 320.
  if (total > page_width) {
    const double shrink = page_width / total;
    for (TPlacedColumn& p : placed) {
      p.x *= shrink;
      p.width *= shrink;
    }
  }
  return placed;
}

// One line of text inside a cell: line breaks become spaces and what does not fit ends in
// an ellipsis rather than running into the next column.
void DrawCell(QPainter& painter, const QFontMetricsF& fm, const QRectF& cell, double pad,
              QString text, bool right) {
  text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QRectF inner = cell.adjusted(pad, 0, -pad, 0);
  if (inner.width() <= 0) return;
  const QString shown = fm.elidedText(text, Qt::ElideRight, inner.width());
  painter.drawText(inner, Qt::TextSingleLine | Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft),
                   shown);
}

QString ValueText(TDbfTable& table, std::int64_t record, int field, TVariant& value, std::string& buf) {
  table.GetFieldValueOf(record, field, value);
  // AppendValueText appends, so the shared buffer is cleared for each cell; value and buf are
  // reused across every cell of the report.
  buf.clear();
  AppendValueText(buf, table.Fields(field).DataType(), value, table.FormatSettings, true);
  return QString::fromStdString(buf);
}

// The printer's page as the painter sees it.
QRectF PageRect(QPrinter& printer) {
  return QRectF(0, 0, printer.width(), printer.height());
}

// Progress with Cancel while a report is drawn; every 100 records the window gets a turn.
class TReportProgress {
 public:
  TReportProgress(QWidget* parent, qint64 total) : dialog_(QStringLiteral("Printing..."), QStringLiteral("Cancel"), 0, 100, parent) {
    dialog_.setWindowModality(Qt::WindowModal);
    dialog_.setMinimumDuration(500);
    // Kept at least 1, so an empty table does not divide by zero in Step.
    total_ = std::max<qint64>(1, total);
  }
  bool Step(qint64 done) {
    // Only every 100th record updates the dialog and processes events. The value stops at 99
    // because a QProgressDialog that reaches its maximum resets or closes by default. For example,
    // 500 records done out of 2000 shows 25.
    if (done % 100 != 0) return true;
    dialog_.setValue(static_cast<int>(std::min<qint64>(99, done * 100 / total_)));
    // Processing events lets a click on Cancel arrive before wasCanceled is read.
    QApplication::processEvents();
    return !dialog_.wasCanceled();
  }

 private:
  QProgressDialog dialog_;
  qint64 total_;
};

}  // namespace

int RenderListReport(TDbfTable& table, const TViewColumns& columns,
                     const TListReportOptions& options, QPrinter& printer) {
  // Returns the number of pages started, or 0 when the table is closed or the printer cannot be
  // painted on.
  if (!table.Active()) return 0;
  QPainter painter;
  if (!painter.begin(&printer)) return 0;
  const double scale = Scale(printer);
  const QRectF page = PageRect(printer);
  const QFont body = BodyFont(), heading_font = HeadingFont(), title_font = TitleFont();
  const QFontMetricsF fm(body, &printer), hfm(heading_font, &printer), tfm(title_font, &printer);
  const double pad = 2 * scale;
  const double line_h = fm.height() + 2 * pad;
  const double heading_h = hfm.height() + 3 * pad;
  const std::vector<TPlacedColumn> placed = PlaceColumns(table, columns, scale, page.width());

  int pages = 0;
  double y = 0;
  auto start_page = [&] {
    // The first page comes with the printer, so newPage is called only from the second page on.
    if (pages > 0) printer.newPage();
    ++pages;
    y = 0;
    if (pages == 1 && !options.title.isEmpty()) {
      painter.setFont(title_font);
      const double h = tfm.height() + 4 * pad;
      painter.drawText(QRectF(0, 0, page.width(), h), Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignVCenter,
                       tfm.elidedText(options.title, Qt::ElideMiddle, page.width()));
      y += h + 2 * pad;
    }
    if (options.headings && !placed.empty()) {
      painter.setFont(heading_font);
      for (const TPlacedColumn& c : placed)
        DrawCell(painter, hfm, QRectF(c.x, y, c.width, heading_h), pad, c.heading, false);
      y += heading_h;
      painter.drawLine(QPointF(0, y), QPointF(placed.back().x + placed.back().width, y));
      y += pad;
    }
    // The rows drawn later rely on the body font being current after the title and headings.
    painter.setFont(body);
  };

  start_page();
  TVariant value;
  std::string buf;
  qint64 done = 0;
  bool first_line = true;
  table.ForEachShownRecord([&](std::int64_t record) {
    // A page holds at least one line, however small the paper.
    if (!first_line && y + line_h > page.height()) start_page();
    first_line = false;
    for (const TPlacedColumn& c : placed)
      DrawCell(painter, fm, QRectF(c.x, y, c.width, line_h), pad, ValueText(table, record, c.field, value, buf),
               c.right);
    y += line_h;
    ++done;
    // A false result from the progress callback is handed back to ForEachShownRecord; with no
    // callback, every record returns true.
    return !options.progress || options.progress(done);
  });
  painter.end();
  return pages;
}

int RenderRecordReport(TDbfTable& table, const TViewColumns& columns, const QString& title,
                       QPrinter& printer) {
  if (!table.Active()) return 0;
  QPainter painter;
  if (!painter.begin(&printer)) return 0;
  const double scale = Scale(printer);
  const QRectF page = PageRect(printer);
  const QFont body = BodyFont(), heading_font = HeadingFont(), title_font = TitleFont();
  const QFontMetricsF fm(body, &printer), hfm(heading_font, &printer), tfm(title_font, &printer);
  const double pad = 2 * scale;
  const double line_h = fm.height() + 2 * pad;

  // This counts the page that begin() opened, so a report that gets painted never returns 0 pages.
  int pages = 1;
  double top = 0;  // where the band starts on this page
  if (!title.isEmpty()) {
    painter.setFont(title_font);
    const double h = tfm.height() + 4 * pad;
    painter.drawText(QRectF(0, 0, page.width(), h), Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignVCenter,
                     tfm.elidedText(title, Qt::ElideMiddle, page.width()));
    top = h + 2 * pad;
  }
  if (!table.IsEmpty()) {
    double band_offset = 0;  // band position at the top of this page
    int k = 0;
    for (const TViewColumn& c : columns) {
      if (!ValidColumn(table, c)) continue;
      ++k;
      // Item k sits kRecordStep * k scaled pixels down the band, with its heading
      // kRecordHeadingDrop further. band_offset is subtracted so that the item which opened a new
      // page lands at that page's top.
      const double value_y = kRecordStep * k * scale;
      const double heading_y = value_y + kRecordHeadingDrop * scale;
      // The page breaks when the heading's line would cross the bottom edge.
      if (top + heading_y - band_offset + line_h > page.height()) {
        printer.newPage();
        ++pages;
        top = 0;
        band_offset = value_y;
      }
      // At least 1 pixel wide, and never wider than the page.
      const double width = std::min(std::max(1, c.width) * scale, page.width());
      const TField& field = table.Fields(c.field);
      painter.setFont(body);
      DrawCell(painter, fm, QRectF(0, top + value_y - band_offset, width, line_h), pad,
               QString::fromStdString(field.DisplayText()), false);
      painter.setFont(heading_font);
      DrawCell(painter, hfm, QRectF(0, top + heading_y - band_offset, width, line_h), pad,
               c.title.isEmpty() ? c.field_name : c.title, false);
    }
  }
  painter.end();
  return pages;
}

namespace {

enum class TReportKind { List, Record };

bool RunReport(TReportKind kind, TDbfTable& table, const TViewColumns& columns, const QString& title,
               bool preview, QWidget* parent) {
  if (!table.Active()) return false;
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(title);
  bool printed = true;
  // printed is read only on the direct path. In preview, the dialog may call render for each
  // repaint, and each list run gets a fresh progress dialog.
  auto render = [&](QPrinter* p) {
    if (kind == TReportKind::Record) {
      printed = RenderRecordReport(table, columns, title, *p) > 0;
      return;
    }
    TReportProgress progress(parent, table.RecordCount());
    TListReportOptions options;
    options.title = title;
    options.progress = [&](qint64 done) { return progress.Step(done); };
    printed = RenderListReport(table, columns, options, *p) > 0;
  };
  if (preview) {
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(title);
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, render);
    dialog.exec();
    // Preview always counts as success, whatever the render reported.
    return true;
  }
  // Only direct printing checks for an installed printer.
  if (QPrinterInfo::availablePrinters().isEmpty()) {
    Ui().ShowError(parent, QStringLiteral("No printer is installed."));
    return false;
  }
  render(&printer);
  if (!printed) Ui().ShowError(parent, QStringLiteral("The report could not be printed."));
  return printed;
}

}  // namespace

bool PrintListReport(TDbfTable& table, const TViewColumns& columns, const QString& title,
                     bool preview, QWidget* parent) {
  return RunReport(TReportKind::List, table, columns, title, preview, parent);
}

bool PrintRecordReport(TDbfTable& table, const TViewColumns& columns, const QString& title,
                       bool preview, QWidget* parent) {
  return RunReport(TReportKind::Record, table, columns, title, preview, parent);
}
