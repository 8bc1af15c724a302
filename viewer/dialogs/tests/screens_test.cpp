// The New Table, Indexes, Table Info and Form View windows on a real (virtual) X server, each
// kept as a screenshot in the build folder for a person to look at. Run under xvfb-run.
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QTest>

#include "DbfGrid.h"
#include "FakeUi.h"
#include "LumbraDialogs.h"
#include "MainWindow.h"
#include "ScreenGrab.h"
#include "TestTables.h"

namespace {

// Saves what the screen shows of the window and checks that it is more than a blank area.
void Shoot(QWidget* w, const QString& name) {
  // Waits until the window is mapped, so the grab below does not capture an area that was never
  // drawn.
  QVERIFY(QTest::qWaitForWindowExposed(w));
  const QImage shot = GrabPainted(w, w->winId());
  QVERIFY(!shot.isNull());
  QVERIFY(shot.save(QString(VX_SHOTS) + "/" + name + ".png"));
  // More than 20 distinct colours shows real widgets and text; a blank or flat-filled capture
  // comes out with only a few.
  const int colours = CountColours(shot);
  QVERIFY2(colours > 20, qPrintable(name + QString(": only %1 colours").arg(colours)));
}

}  // namespace

class ScreensTest : public QObject {
  Q_OBJECT

  FakeUi ui_;

 private slots:
  // Each test function runs with ui_ installed through SetUi, and cleanup removes it again so
  // nothing keeps a pointer into this object.
  void init() { SetUi(&ui_); }
  void cleanup() { SetUi(nullptr); }

  void FourWindows() {
    QTemporaryDir dir;
    const QString path = MakeTable(dir, "people.dbf");
    TForm1 w;
    auto owned = std::make_unique<TLumbraDialogs>();
    TLumbraDialogs* dialogs = owned.get();
    // RunModal here shows the dialog and returns 0 at once, leaving it open for the steps below to
    // fill and grab.
    dialogs->RunModal = [](QDialog& d) {
      d.show();
      return 0;
    };
    w.SetDialogs(std::move(owned));
    QVERIFY(w.OpenInNewTab(path));
    w.resize(900, 500);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    TfrmNew* created = dialogs->New(w);
    created->table_type->setCurrentIndex(1);
    const std::vector<std::tuple<QString, QString, QString>> rows = {
        {"CUSTOMER", "Text", "40"}, {"ORDERED", "Date", "0"}, {"AMOUNT", "Float", "0"}, {"NOTES", "Memo", "50"}};
    for (const auto& [n, t, s] : rows) {
      created->field_name->setText(n);
      const int i = created->field_type->findText(t);
      created->field_type->setCurrentIndex(i);
      // setCurrentIndex does not raise activated, which Qt emits only for user choices, so it is
      // emitted by hand to run the dialog's reaction to a chosen type.
      emit created->field_type->activated(i);
      if (created->size->isEnabled()) created->size->setText(s);
      created->AddFieldRow();
    }
    // PAID is typed with Boolean chosen but not added, so the screenshot shows a pending row next
    // to the four listed ones.
    created->field_name->setText("PAID");
    const int boolean = created->field_type->findText("Boolean");
    created->field_type->setCurrentIndex(boolean);
    emit created->field_type->activated(boolean);
    created->show();
    Shoot(created, "lumview-new-table");
    created->hide();

    TfrmCreateIndex* make = dialogs->CreateIndexDialog(w);
    make->show();
    make->field_name->setCurrentText("CITY");
    make->index_name->setText("BYCITY");
    QVERIFY(make->CreateIndex());
    make->show();
    make->field_name->setCurrentText("UPPER(NAME)");
    make->index_name->setText("NAME.NDX");
    QVERIFY(make->CreateIndex());
    // ShowIndexes opens the list, and both indexes created above must be in it.
    QVERIFY(dialogs->ShowIndexes(w));
    TfrmIndexes* indexes = dialogs->IndexesDialog(w);
    QCOMPARE(indexes->list->count(), 2);
    Shoot(indexes, "lumview-indexes");
    indexes->hide();

    QVERIFY(dialogs->TableInfo(w, path));
    TfrmTableInfo* info = dialogs->TableInfoDialog(w);
    QCOMPARE(info->file_type->text(), QString("dBASE IV with memo"));
    QVERIFY(info->indexed->isChecked());
    Shoot(info, "lumview-table-info");
    info->hide();

    QVERIFY(dialogs->FormView(w, true));
    TfrmRecordView* form = dialogs->FormViewDialog(w);
    QCOMPARE(form->editors.size(), std::size_t(4));
    Shoot(form, "lumview-form-view");
  }
};

// QTEST_MAIN builds a full QApplication, which the windows need.
QTEST_MAIN(ScreensTest)
#include "screens_test.moc"
