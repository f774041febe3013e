// Drives our event loop from Qt's: a notifier on the loop's poll descriptor handles ready sockets
// at once, and a precise 1 ms timer runs due timers and deferred calls. Because Qt's modal
// dialogs run Qt's loop, the service keeps running while any of them is open.
// Borrows the loop (it must outlive the driver); owns its notifier and timer.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/EventLoop.h"

namespace kesh {

class TQtLoopDriver : public QObject {
  Q_OBJECT

 public:
  explicit TQtLoopDriver(TEventLoop& loop, QObject* parent = nullptr);

 private:
  void Pump();

  TEventLoop& loop_;
  QSocketNotifier notifier_;
  QTimer timer_;
  bool pumping_ = false;
};

}  // namespace kesh
