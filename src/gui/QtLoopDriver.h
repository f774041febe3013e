// Drives our event loop from Qt's: a notifier on the loop's poll descriptor handles ready sockets
// at once, and a precise 1 ms timer runs due timers and deferred calls. Because Qt's modal
// dialogs run Qt's loop, the service keeps running while any of them is open.
// Borrows the loop (it must outlive the driver); owns its notifier and timers.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <vector>

#include "platform/EventLoop.h"

namespace kesh {

class TQtLoopDriver : public QObject {
  Q_OBJECT

 public:
  explicit TQtLoopDriver(TEventLoop& loop, QObject* parent = nullptr);

 private:
  void Pump();
  QTimer& TimerForLevel(size_t level);

  TEventLoop& loop_;
  QSocketNotifier notifier_;
  // Qt never delivers a timer inside its own slot, so a modal dialog opened from a pump would
  // stop the timer that drives us. Each nesting level therefore has a timer of its own, armed
  // only while the pump below it runs.
  std::vector<std::unique_ptr<QTimer>> timers_;
  size_t depth_ = 0;
};

}  // namespace kesh
