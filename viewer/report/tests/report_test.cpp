// The print reports rendered to PDF and read back with poppler's pdftotext: the words, their
// pages and their positions on the page.
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "DbfTable.h"
#include "Report.h"
#include "TestKit.h"

using namespace testkit;

namespace {

// One word of pdftotext's output: its text, its box in points from the page's top left, and its
// page counting from 1.
struct Word {
  QString text;
  double x0, y0, x1, y1;
  int page;
};

// Words with their boxes in points from the page's top left, as pdftotext -bbox gives them.
std::vector<Word> PdfWords(const QString& pdf) {
  int status = 0;
  // "-" sends the bbox HTML to standard output, where Run collects it.
  const QString html = Run("pdftotext", {"-bbox", pdf, "-"}, &status);
  std::vector<Word> words;
  // A failing pdftotext gives no words, so the checks that look for words fail instead of the test
  // crashing.
  if (status != 0) return words;
  // Both page starts and words are matched in document order, so each "<page" seen raises the page
  // number the following words get.
  static const QRegularExpression re(
      R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  int page = 0;
  for (auto it = re.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    if (m.captured(0).startsWith("<page")) {
      ++page;
      continue;
    }
    // Capture groups 1 to 4 are xMin, yMin, xMax, yMax and group 5 is the word's text.
    words.push_back({m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                     m.captured(4).toDouble(), page});
  }
  return words;
}

// Returns the first match in pdftotext's order, so a text printed on several pages yields its
// earliest occurrence.
const Word* Find(const std::vector<Word>& words, const QString& text) {
  for (const Word& w : words)
    if (w.text == text) return &w;
  return nullptr;
}

int CountOf(const std::vector<Word>& words, const QString& text) {
  return static_cast<int>(std::count_if(words.begin(), words.end(), [&](const Word& w) { return w.text == text; }));
}

// -1 when pdfinfo prints no Pages line, which never equals a page count returned by a report.
int PdfPages(const QString& pdf) {
  const QString info = Run("pdfinfo", {pdf});
  const auto m = QRegularExpression(R"(Pages:\s+(\d+))").match(info);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

void SetUpPdf(QPrinter& printer, const QString& path) {
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  printer.setPageSize(QPageSize(QPageSize::A4));
}

}  // namespace

class ReportTest : public QObject {
  Q_OBJECT

 private slots:
  void ListReportPrintsEveryShownRecordOnce();
  void ListReportFollowsTheFilter();
  void ListColumnsKeepTheirGridWidths_data();
  void ListColumnsKeepTheirGridWidths();
  void RecordReportStacksTheCurrentRecord();
  void RecordReportContinuesOnTheNextPage();
  void PreviewShowsTheReportPages();
  void PrintWithoutPrinterSaysSo();

 private:
  // One temporary directory serves every test; each test uses its own file names in it, and it is
  // removed with the test object.
  QTemporaryDir dir_;
};

void ReportTest::ListReportPrintsEveryShownRecordOnce() {
  std::vector<TSampleRow> rows = NumberedRows(150);
  // qty equals i, so rows 10, 20, ... 150 are deleted: 15 of 150, leaving 135 shown, the last
  // count the progress callback should see.
  for (TSampleRow& r : rows) r.deleted = r.qty % 10 == 0;
  const QString table_path = dir_.filePath("list.dbf");
  MakeSample(table_path, rows);
  TDbfTable t;
  OpenTable(t, table_path);
  const QString pdf = dir_.filePath("list.pdf");
  QPrinter printer(QPrinter::HighResolution);
  SetUpPdf(printer, pdf);
  TListReportOptions options;
  options.title = "ListTitle";
  qint64 last_progress = 0;
  options.progress = [&](qint64 n) { last_progress = n; return true; };
  // Titled headings print as three words ("Title of NAME"), so the word "NAME" marks the heading
  // row on each page.
  const int pages = RenderListReport(t, AllColumns(t, 110, true), options, printer);

  QVERIFY(pages >= 2);
  QCOMPARE(PdfPages(pdf), pages);
  QCOMPARE(last_progress, 135);
  const std::vector<Word> words = PdfWords(pdf);
  QCOMPARE(CountOf(words, "ListTitle"), 1);
  QCOMPARE(Find(words, "ListTitle")->page, 1);
  // Headings at the top of every page.
  for (int p = 1; p <= pages; ++p)
    QVERIFY2(std::any_of(words.begin(), words.end(), [&](const Word& w) { return w.page == p && w.text == "NAME"; }),
             qPrintable(QString("page %1 lacks headings").arg(p)));
  // Every shown record once, in order, deleted ones not at all.
  double last_key = -1;
  for (const TSampleRow& r : rows) {
    QCOMPARE(CountOf(words, r.name), r.deleted ? 0 : 1);
    if (r.deleted) continue;
    const Word* w = Find(words, r.name);
    // Page times 10000 plus the top edge orders words by page, then downwards, since an A4 page is
    // under 10000 points high: page 2 at y 100 gives 20100, above page 1 at y 800, 10800.
    const double key = w->page * 10000 + w->y0;
    QVERIFY(key > last_key);
    last_key = key;
  }
  // Values as the grid shows them: numbers, dates, logicals, memos.
  QVERIFY(Find(words, "3.75"));
  QVERIFY(Find(words, "2/4/2001"));
  QVERIFY(Find(words, "True") && Find(words, "False"));
  QVERIFY(Find(words, "(Memo)"));
}

void ReportTest::ListReportFollowsTheFilter() {
  const QString table_path = dir_.filePath("filtered.dbf");
  MakeSample(table_path, NumberedRows(40));
  TDbfTable t;
  OpenTable(t, table_path);
  // Of 40 rows only qty 5 and 37 to 40 pass, and the report should list them in that order.
  t.SetFilter("QTY > 36 OR QTY = 5");
  t.SetFiltered(true);
  const QString pdf = dir_.filePath("filtered.pdf");
  QPrinter printer(QPrinter::HighResolution);
  SetUpPdf(printer, pdf);
  QCOMPARE(RenderListReport(t, AllColumns(t), {}, printer), 1);
  const std::vector<Word> words = PdfWords(pdf);
  QStringList names;
  // The heading "NAME" does not start with "Name", so only the record values are collected.
  for (const Word& w : words)
    if (w.text.startsWith("Name")) names << w.text;
  QCOMPARE(names, QStringList({"Name0005", "Name0037", "Name0038", "Name0039", "Name0040"}));
}

void ReportTest::ListColumnsKeepTheirGridWidths_data() {
  QTest::addColumn<QList<int>>("widths");
  QTest::addColumn<bool>("shrunk");
  // Narrow widths total 514 pixels, 385.5 points, and fit an A4 paint width; the wide ones total
  // 2450 pixels, 1837.5 points, and must shrink.
  QTest::newRow("narrow") << QList<int>{80, 150, 64, 100, 50, 70} << false;
  QTest::newRow("wider than the page") << QList<int>{400, 500, 300, 600, 200, 450} << true;
}

void ReportTest::ListColumnsKeepTheirGridWidths() {
  QFETCH(QList<int>, widths);
  QFETCH(bool, shrunk);
  const QString table_path = dir_.filePath("widths.dbf");
  // Both data rows share one table file, made only by the first.
  if (!QFile::exists(table_path)) MakeSample(table_path, NumberedRows(3));
  TDbfTable t;
  OpenTable(t, table_path);
  TViewColumns cols = AllColumns(t);
  // Six widths, one for each field of the sample layout.
  for (std::size_t i = 0; i < cols.size(); ++i) cols[i].width = widths[static_cast<int>(i)];
  const QString pdf = dir_.filePath("widths.pdf");
  QPrinter printer(QPrinter::HighResolution);
  SetUpPdf(printer, pdf);
  // The paint rectangle is taken in points, the unit of pdftotext's boxes.
  const QRectF paint = printer.pageLayout().paintRect(QPageLayout::Point);
  QCOMPARE(RenderListReport(t, cols, {}, printer), 1);
  const std::vector<Word> words = PdfWords(pdf);

  double total = 0;
  // Pixels at 96 per inch to points at 72: 80 pixels give 60 points.
  for (int w : widths) total += w * 72.0 / 96.0;
  // When shrinking, every column is scaled by the same factor so that the total equals the paint
  // width.
  const double factor = shrunk ? paint.width() / total : 1.0;
  QCOMPARE(total > paint.width(), shrunk);
  double x = paint.left();
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const Word* heading = Find(words, cols[i].title);
    QVERIFY(heading);
    // Headings start at the column's left edge plus the 2-pixel padding.
    QVERIFY2(std::abs(heading->x0 - (x + 1.5)) < 1.0,
             qPrintable(QString("%1 at %2, column at %3").arg(cols[i].title).arg(heading->x0).arg(x)));
    const double right = x + widths[static_cast<int>(i)] * 72.0 / 96.0 * factor;
    // The only word "3" is the quantity of row 3, so it shows where right-aligned numbers end.
    if (cols[i].field_name == "QTY") {
      // Numbers end at the column's right edge.
      const Word* value = Find(words, "3");
      QVERIFY(value);
      // A right-aligned value ends 1.5 points (2 pixels) inside the column's right edge.
      QVERIFY2(std::abs(value->x1 - (right - 1.5)) < 1.5, qPrintable(QString::number(value->x1)));
    }
    x = right;
  }
  // The last column must end within the paint area, allowing half a point for rounding.
  QVERIFY(x <= paint.right() + 0.5);
}

void ReportTest::RecordReportStacksTheCurrentRecord() {
  const QString table_path = dir_.filePath("record.dbf");
  std::vector<TSampleRow> rows = NumberedRows(5);
  rows[2].note = "A note";
  MakeSample(table_path, rows);
  TDbfTable t;
  OpenTable(t, table_path);
  // First plus two Next calls make the third record current, the one holding the note.
  t.First();
  t.Next();
  t.Next();
  const QString pdf = dir_.filePath("record.pdf");
  QPrinter printer(QPrinter::HighResolution);
  SetUpPdf(printer, pdf);
  const QRectF paint = printer.pageLayout().paintRect(QPageLayout::Point);
  TViewColumns cols = AllColumns(t, 200, true);
  QCOMPARE(RenderRecordReport(t, cols, QString(), printer), 1);
  // RecNo still 3 shows the report read the record without moving the cursor.
  QCOMPARE(t.RecNo(), 3);  // the cursor stays
  const std::vector<Word> words = PdfWords(pdf);

  // Record 3's values in field order; the memo with text prints as (MEMO), unlike the list's empty
  // memos.
  const QStringList values{"Name0003", "3", "3.75", "2/4/2001", "False", "(MEMO)"};
  for (int k = 1; k <= values.size(); ++k) {
    const Word* value = Find(words, values[k - 1]);
    // Headings are three words ("Title of NAME"); the field name stands for the heading.
    const Word* name = Find(words, cols[k - 1].field_name);
    QVERIFY2(value && name, qPrintable(values[k - 1]));
    // Field k's band starts 50k pixels below the paint top: k = 2 gives 100 pixels, 75 points; its
    // value must start within 6 points below that.
    const double band_y = paint.top() + 50.0 * k * 72.0 / 96.0;
    QVERIFY2(value->y0 > band_y && value->y0 < band_y + 6, qPrintable(QString("%1: %2 vs %3").arg(values[k - 1]).arg(value->y0).arg(band_y)));
    // The heading lies 20 pixels, 15 points, below its value, within 1.5 points.
    QVERIFY2(std::abs((name->y0 - value->y0) - 20.0 * 72.0 / 96.0) < 1.5,
             qPrintable(QString("%1: value %2, heading %3").arg(values[k - 1]).arg(value->y0).arg(name->y0)));
    QVERIFY(value->x0 < paint.left() + 3);
  }
  // No neighbouring record reaches the page.
  QCOMPARE(CountOf(words, "Name0002") + CountOf(words, "Name0004"), 0);
}

void ReportTest::RecordReportContinuesOnTheNextPage() {
  const QString table_path = dir_.filePath("long.dbf");
  MakeSample(table_path, NumberedRows(1));
  TDbfTable t;
  OpenTable(t, table_path);
  t.First();
  // 30 stacked fields need 1500 pixels, more than an A4 page holds.
  TViewColumns cols;
  // Every column reads the same field, so the value Name0001 prints 30 times under different
  // headings.
  for (int i = 0; i < 30; ++i) cols.push_back({0, "NAME", QString("Head%1").arg(i + 1), 150});
  const QString pdf = dir_.filePath("long.pdf");
  QPrinter printer(QPrinter::HighResolution);
  SetUpPdf(printer, pdf);
  const int pages = RenderRecordReport(t, cols, "Long", printer);
  QCOMPARE(pages, 2);
  QCOMPARE(PdfPages(pdf), 2);
  const std::vector<Word> words = PdfWords(pdf);
  QCOMPARE(CountOf(words, "Name0001"), 30);
  for (int i = 1; i <= 30; ++i) QCOMPARE(CountOf(words, QString("Head%1").arg(i)), 1);
  QCOMPARE(Find(words, "Head1")->page, 1);
  QCOMPARE(Find(words, "Head30")->page, 2);
}

void ReportTest::PreviewShowsTheReportPages() {
  const QString table_path = dir_.filePath("preview.dbf");
  MakeSample(table_path, NumberedRows(200));
  TDbfTable t;
  OpenTable(t, table_path);
  int preview_pages = -1;
  QString title;
  // The preview is modal: look for it until it is up, then read it and close it.
  QTimer poll;
  int tries = 0;
  connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      // After about 10 seconds any other modal window in the way is closed, so the test cannot
      // hang on it.
      if (++tries > 500 && QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
      return;
    }
    poll.stop();
    title = dialog->windowTitle();
    preview_pages = dialog->findChild<QPrintPreviewWidget*>()->pageCount();
    // Rejecting ends the modal preview and lets PrintListReport return.
    dialog->reject();
  });
  poll.start(20);
  QVERIFY(PrintListReport(t, AllColumns(t), "preview.dbf", true, nullptr));
  QCOMPARE(title, QString("preview.dbf"));

  // The preview holds the pages the same report gives on paper of the same size.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir_.filePath("preview.pdf"));
  TListReportOptions options;
  options.title = "preview.dbf";
  const int pages = RenderListReport(t, AllColumns(t), options, printer);
  QVERIFY(pages >= 2);
  QCOMPARE(preview_pages, pages);
}

void ReportTest::PrintWithoutPrinterSaysSo() {
  // The test runs only where no printer is installed, so a real printer never receives output.
  if (!QPrinterInfo::availablePrinters().isEmpty()) QSKIP("a printer is installed here; nothing is sent to it");
  const QString table_path = dir_.filePath("noprinter.dbf");
  MakeSample(table_path, NumberedRows(2));
  TDbfTable t;
  OpenTable(t, table_path);
  // The scripted UI catches the error message that would otherwise appear in a window.
  TScriptedUi ui;
  QVERIFY(!PrintListReport(t, AllColumns(t), "x", false, nullptr));
  QVERIFY(!PrintRecordReport(t, AllColumns(t), "x", false, nullptr));
  // Each of the two calls reports the missing printer exactly once.
  QCOMPARE(ui.messages, QStringList({"error: No printer is installed.", "error: No printer is installed."}));
}

QTEST_MAIN(ReportTest)
#include "report_test.moc"
