// Runs the export and import tests in one program, with the ANSI code page fixed so that the
// bytes of text exports do not depend on the machine's locale.
#include <QApplication>
#include <QtTest>

#include "CodePage.h"

QObject* NewExportTest();
QObject* NewImportTest();

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  codepage::SetAnsiCodePage(1252);
  int failed = 0;
  for (QObject* test : {NewExportTest(), NewImportTest()}) {
    failed += QTest::qExec(test, argc, argv);
    delete test;
  }
  return failed == 0 ? 0 : 1;
}
