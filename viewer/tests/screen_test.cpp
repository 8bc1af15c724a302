// Starts the main window on a real (virtual) X server with a table and keeps a screenshot of
// what a person would see. Run under xvfb-run by CTest.
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <QToolBar>
#include <QToolButton>

#include "DbfGrid.h"
#include "LumbraDialogs.h"
#include "MainWindow.h"
#include "ScreenGrab.h"
#include "MemDataSet.h"
#include "SampleText.h"

class ScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheSampleTable() {
    // The temporary directory and the table file in it are removed when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath("orders.dbf");
    {
      // The braces end the source and the table before the window opens the same path.
      TMemDataSet source;
      LoadSampleText(VX_SAMPLE_TEXT, source);
      TDbfTable table;
      table.SetTableName(path.toStdString());
      // Columns are copied in order, so field index i in the source matches field i in the new
      // table in the copy loop below.
      for (const TFieldDef& d : source.FieldDefs) table.FieldDefs.Add(d);
      table.CreateTableFile();
      table.Open();
      for (source.First(); !source.Eof(); source.Next()) {
        table.Append();
        for (int i = 0; i < source.FieldCount(); ++i) table.Fields(i).SetValue(source.Fields(i).Value());
        table.Post();
      }
    }
    TForm1 w;
    // The window gets the path as if it had been given on the command line.
    w.ApplyCommandLine({path});
    w.resize(1000, 500);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TDbfGridModel* m = w.Grid()->Model();
    // Row 0, column 1 is the second field of the sample's first record.
    QCOMPARE(m->data(m->index(0, 1), Qt::DisplayRole).toString(), QString("Alfreds Futterkiste"));
    const QImage shot = GrabPainted(&w, 0);
    QVERIFY(!shot.isNull());
    QVERIFY(shot.save(VX_SCREENSHOT));
    // A window with text on it has many colours; a blank or black screen has one or two.
    const int colours = CountColours(shot);
    QVERIFY2(colours > 20, qPrintable(QString("only %1 colours").arg(colours)));
  }

  // The window as it first opens (its own size) shows the whole toolbar; Table Info (F7) and
  // Quick Open (F4) as the user sees them. Each is kept as a screenshot.
  void TheFirstWindowTableInfoAndQuickOpen() {
    QTemporaryDir dir;
    const QString path = dir.filePath("orders.dbf");
    {
      TMemDataSet source;
      LoadSampleText(VX_SAMPLE_TEXT, source);
      TDbfTable table;
      table.SetTableName(path.toStdString());
      for (const TFieldDef& d : source.FieldDefs) table.FieldDefs.Add(d);
      table.CreateTableFile();
      table.Open();
      for (source.First(); !source.Eof(); source.Next()) {
        table.Append();
        for (int i = 0; i < source.FieldCount(); ++i) table.Fields(i).SetValue(source.Fields(i).Value());
        table.Post();
      }
    }
    TForm1 w;
    w.SetDialogs(std::make_unique<TLumbraDialogs>());
    w.ApplyCommandLine({path});
    // No resize here, so the toolbar is checked at the window's own first size.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // No "more" button: every command of the toolbar shows, Exit the last.
    auto* toolbar = w.findChild<QToolBar*>("toolbar");
    QVERIFY(toolbar);
    // qt_toolbar_ext_button is the button Qt shows when not all actions fit in the toolbar; it may
    // exist, but must stay hidden.
    for (QToolButton* b : toolbar->findChildren<QToolButton*>())
      QVERIFY2(b->objectName() != "qt_toolbar_ext_button" || !b->isVisible(), "the toolbar overflows");
    QVERIFY(toolbar->widgetForAction(w.Action("tbExit"))->isVisible());
    // The Exit button must also end inside the toolbar, not just be marked visible.
    QVERIFY(toolbar->widgetForAction(w.Action("tbExit"))->geometry().right() <= toolbar->width());
    QImage shot = GrabPainted(&w, w.winId());
    QVERIFY(shot.save(VX_FIRST_SCREENSHOT));

    // A modal window is grabbed and closed from a timer while it runs; it is closed whatever
    // the checks find, so that a failed check never leaves the test waiting on it.
    const auto grab_modal = [&](const QString& file, const std::function<void(QDialog&)>& check) {
      // The flag is shared so that the returned function can still read it after the timer lambda
      // has run.
      auto seen = std::make_shared<bool>(false);
      // A zero timer fires once the event loop runs, which is inside the dialog's own loop started
      // by trigger() below; so grab_modal must be called before the action is triggered.
      QTimer::singleShot(0, [seen, file, check] {
        QWidget* modal = nullptr;
        // Polls up to 500 times at 10 ms, about five seconds, for a modal widget to appear.
        for (int i = 0; i < 500 && !(modal = QApplication::activeModalWidget()); ++i) QTest::qWait(10);
        auto* dialog = qobject_cast<QDialog*>(modal);
        // Without a dialog the flag stays false, and the caller's check of the returned function
        // fails.
        if (!dialog) return;
        // The destructor rejects the dialog on every way out of this lambda, including the early
        // return of a failed QVERIFY.
        struct Close {
          QDialog* d;
          ~Close() { d->reject(); }
        } close{dialog};
        *seen = true;
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        check(*dialog);
        GrabPainted(dialog, dialog->winId()).save(file);
      });
      return [seen] { return *seen; };
    };
    auto info_seen = grab_modal(VX_TABLE_INFO_SCREENSHOT, [](QDialog& d) {
      QCOMPARE(d.windowTitle(), QString("Table Info - orders.dbf"));
      auto* type = d.findChild<QLineEdit*>("fileType");
      QVERIFY(type && !type->text().isEmpty());
      // The line edit must be at least as wide as its text, in pixels, for the file type not to be
      // cut off.
      QVERIFY2(type->width() >= type->fontMetrics().horizontalAdvance(type->text()), "the file type is clipped");
    });
    w.Action("actTableInfo")->trigger();
    // trigger() returns only after the dialog has closed, so the flag is final here.
    QVERIFY(info_seen());
    auto open_seen = grab_modal(VX_QUICK_OPEN_SCREENSHOT, [](QDialog& d) {
      QCOMPARE(d.windowTitle(), QString("Quick Open"));
      QVERIFY2(d.width() >= 400, qPrintable(QString::number(d.width())));
      auto* browse = d.findChild<QPushButton*>("browse");
      QVERIFY(browse && browse->isVisible());
    });
    w.Action("actQuickOpen")->trigger();
    QVERIFY(open_seen());
  }

  // Memo cells show their first line, and a click on a title sorts the records.
  void MemoPreviewsAndASortedColumn() {
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.dbf");
    // The notes cover a note on two lines, one that starts with a newline, an empty one, a long
    // one and one with a CRLF break.
    const char* const rows[][3] = {
        {"Maria Anders", "Berlin", "Called about the order\nwants delivery on Monday"},
        {"Ana Trujillo", "M\xc3\xa9xico D.F.", "Pays by bank transfer only"},
        {"Thomas Hardy", "London", "\nVisit planned for spring\nbring the catalogue"},
        {"Christina Berglund", "Lule\xc3\xa5", ""},
        {"Hanna Moos", "Mannheim", "Prefers e-mail; no calls before 10:00"},
        {"Fr\xc3\xa9\x64\xc3\xa9rique Citeaux", "Strasbourg", "Long-standing customer since 1998, asks for the yearly rebate in January"},
        {"Mart\xc3\xadn Sommer", "Madrid", "Address changed\r\nnew street: C/ Araquil, 67"},
        {"Laurence Lebihans", "Marseille", "Samples sent"},
    };
    {
      TDbfTable table;
      table.SetTableName(path.toStdString());
      // An xBase IV table is created here because it has a memo ('M') field.
      TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
      defs.AddNative("NAME", 'C', 24, 0);
      defs.AddNative("CITY", 'C', 16, 0);
      defs.AddNative("NOTE", 'M', 10, 0);
      table.CreateTableFile(&defs);
      table.Open();
      for (const auto& r : rows) {
        table.Append();
        for (int i = 0; i < 3; ++i) table.Fields(i).SetAsString(r[i]);
        table.Post();
      }
    }
    TForm1 w;
    w.ApplyCommandLine({path});
    w.resize(1000, 420);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QHeaderView* header = w.Grid()->View()->horizontalHeader();
    // A click 10 pixels into the second section, at half the header's height, sorts by CITY.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    QCOMPARE(w.SortField(), 1);
    TDbfGridModel* m = w.Grid()->Model();
    // Sorted by city, Berlin comes first, and its row carries the first note.
    QCOMPARE(m->data(m->index(0, 1), Qt::DisplayRole).toString(), QString("Berlin"));
    // Only the note's first line shows, followed by an ellipsis character (U+2026) because more
    // lines follow.
    QCOMPARE(m->data(m->index(0, 2), Qt::DisplayRole).toString(), QString("Called about the order") + QChar(0x2026));
    const QImage shot = GrabPainted(&w, 0);
    QVERIFY(shot.save(VX_SORTED_SCREENSHOT));
    const int colours = CountColours(shot);
    QVERIFY2(colours > 20, qPrintable(QString("only %1 colours").arg(colours)));
  }

  // The program itself on the X server: its window's title is the table's, once.
  void TheProgramsTitleIsNotDoubled() {
    QTemporaryDir dir;
    const QString path = dir.filePath("t.dbf");
    {
      TDbfTable table;
      table.SetTableName(path.toStdString());
      TDbfFieldDefs defs(TXBaseVersion::xBaseIV);
      defs.AddNative("NAME", 'C', 10, 0);
      table.CreateTableFile(&defs);
      table.Open();
      table.Append();
      table.FieldByName("NAME").SetAsString("one");
      table.Post();
    }
    QProcess lumview;
    // The program's output goes straight to the test's own output.
    lumview.setProcessChannelMode(QProcess::ForwardedChannels);
    lumview.start(VX_LUMVIEW, {path});
    QVERIFY(lumview.waitForStarted());
    QString names;
    // Polls up to 100 times at 100 ms, about ten seconds, until some window's name contains the
    // title prefix.
    for (int i = 0; i < 100 && !names.contains("Lumbra - "); ++i) {
      QTest::qWait(100);
      QProcess xwininfo;
      // xwininfo -root -tree lists every window on the X server with its name in double quotes.
      xwininfo.start("xwininfo", {"-root", "-tree"});
      QVERIFY(xwininfo.waitForFinished());
      names = QString::fromUtf8(xwininfo.readAllStandardOutput());
    }
    // The program is stopped before the check, so a failure never leaves it running.
    lumview.kill();
    lumview.waitForFinished();
    // With the quotes on both sides, the name must be exactly the prefix and the path, so a title
    // with the path twice does not match; on failure the whole window list is printed.
    QVERIFY2(names.contains("\"Lumbra - " + path + "\""), qPrintable(names));
  }
};

// QTEST_MAIN creates the application object and runs each private slot as a test.
QTEST_MAIN(ScreenTest)
#include "screen_test.moc"
