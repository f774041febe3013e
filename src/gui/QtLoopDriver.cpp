#include "gui/QtLoopDriver.h"

namespace kesh {
namespace {

constexpr int kPumpIntervalMs = 1;  // the main timer's tick

}  // namespace

TQtLoopDriver::TQtLoopDriver(TEventLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop), notifier_(loop.PollFd(), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this] { Pump(); });
  TimerForLevel(0).start(kPumpIntervalMs);
}

QTimer& TQtLoopDriver::TimerForLevel(size_t level) {
  while (timers_.size() <= level) {
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer.get(), &QTimer::timeout, this, [this] { Pump(); });
    timers_.push_back(std::move(timer));
  }
  return *timers_[level];
}

void TQtLoopDriver::Pump() {
  size_t level = depth_++;
  // While a pump runs, readiness is left to the timers: the notifier would fire again at once
  // for the same ready descriptor inside every nested Qt loop.
  if (level == 0) notifier_.setEnabled(false);
  QTimer& nested = TimerForLevel(level + 1);
  nested.start(kPumpIntervalMs);
  loop_.ProcessMessages();
  nested.stop();
  if (--depth_ == 0) notifier_.setEnabled(true);
}

}  // namespace kesh
