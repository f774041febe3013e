/*
 * Keeps one mutex-guarded queue of log lines for the whole process: AddLogLine adds the time and
 * appends, calling the wake hook only when the queue goes from empty to holding a line, and
 * TakeLogLines swaps the whole queue out for the reader.
 */
#include "platform/Log.h"

#include <ctime>
#include <mutex>

namespace kesh {
namespace {

struct WaitingLines {
  std::mutex lock;
  std::vector<std::string> lines;
  std::function<void()> wake;
};

// Built on first use, so logging works during static initialisation too; never destroyed, so
// logging from destructors at exit is safe.
WaitingLines& Waiting() {
  static auto* waiting = new WaitingLines;
  return *waiting;
}

}  // namespace

std::string LogTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void AddLogLine(const std::string& text) {
  std::string line = "[" + LogTimeStamp() + "] " + text;
  WaitingLines& waiting = Waiting();
  std::lock_guard<std::mutex> guard(waiting.lock);
  // Only the first line after a drain calls the hook, so a burst of lines wakes the reader once
  // and it takes them all together.
  const bool first = waiting.lines.empty();
  waiting.lines.push_back(std::move(line));
  if (first && waiting.wake) waiting.wake();
}

void SetLogWakeHook(std::function<void()> hook) {
  WaitingLines& waiting = Waiting();
  std::lock_guard<std::mutex> guard(waiting.lock);
  waiting.wake = std::move(hook);
}

std::vector<std::string> TakeLogLines() {
  std::vector<std::string> taken;
  WaitingLines& waiting = Waiting();
  std::lock_guard<std::mutex> guard(waiting.lock);
  taken.swap(waiting.lines);
  return taken;
}

}  // namespace kesh
