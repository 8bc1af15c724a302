// lumview: the table viewer.
#include <QApplication>

#include "LumbraDialogs.h"
#include "MainWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  SetUpApplication();
  TForm1 window;
  window.SetDialogs(std::make_unique<TLumbraDialogs>());
  // Arguments after the program name go to the window before it is first shown.
  window.ApplyCommandLine(QApplication::arguments().mid(1));
  window.show();
  return QApplication::exec();
}
