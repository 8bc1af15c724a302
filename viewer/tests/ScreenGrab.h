// Screenshots of windows on a real (virtual) X server, taken once the window shows something:
// a window is painted some time after it is exposed, and a busy machine decides how long.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWidget>

// The colours of every second pixel: a window with text on it has many, a blank or black
// area one or two.
inline int CountColours(const QImage& shot) {
  QSet<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
  return static_cast<int>(colours.size());
}

// What the screen shows of `window` (0: the whole screen) once more than `min_colours`
// colours show, or the last grab when ten seconds pass without that.
inline QImage GrabPainted(QWidget* w, WId window, int min_colours = 20) {
  QDeadlineTimer deadline(10000);
  for (;;) {
    QCoreApplication::processEvents();
    QImage shot = w->screen()->grabWindow(window).toImage();
    if (CountColours(shot) > min_colours || deadline.hasExpired()) return shot;
    QTest::qWait(20);
  }
}
