#include "gui/QtLoopDriver.h"

namespace kesh {
namespace {

constexpr int kPumpIntervalMs = 1;  // the main timer's tick

}  // namespace

TQtLoopDriver::TQtLoopDriver(TEventLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop), notifier_(loop.PollFd(), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this] { Pump(); });
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { Pump(); });
  timer_.start(kPumpIntervalMs);
}

void TQtLoopDriver::Pump() {
  // A handler that opens a modal dialog runs Qt's loop inside this call; our own loop handles the
  // nesting, but the notifier would fire again at once for the same readiness, so it is held
  // quiet while a pump is under way and the timer keeps the service going.
  if (pumping_) {
    loop_.ProcessMessages();
    return;
  }
  pumping_ = true;
  notifier_.setEnabled(false);
  loop_.ProcessMessages();
  notifier_.setEnabled(true);
  pumping_ = false;
}

}  // namespace kesh
