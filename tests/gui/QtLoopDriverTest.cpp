#include "gui/QtLoopDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>

namespace kesh {
namespace {

QApplication& DriverApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  static int argc = 1;
  static char name[] = "test_gui";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TEST(QtLoopDriver, OurTimersKeepRunningWhileAModalDialogOpenedFromThemIsOpen) {
  DriverApp();
  TEventLoop loop;
  TQtLoopDriver driver(loop);
  int ticks = 0;
  int ticksWhileOpen = -1;
  bool done = false;
  loop.StartTimer(1, [&] { ++ticks; });
  // Opened from inside one of our timers, the way the start opens the archive password window.
  loop.StartOneShot(5, [&] {
    QDialog dialog;
    int before = ticks;
    QTimer::singleShot(300, &dialog, [&] {
      ticksWhileOpen = ticks - before;
      dialog.reject();
    });
    dialog.exec();
    done = true;
  });
  QElapsedTimer clock;
  clock.start();
  while (!done && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_TRUE(done);
  EXPECT_GT(ticksWhileOpen, 10);  // about 300 when the loop keeps going, 0 when it stalls
}

}  // namespace
}  // namespace kesh
