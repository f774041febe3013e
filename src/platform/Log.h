// The process-wide log: a locked queue of time-stamped lines waiting to be shown.
// Exists from program start to exit, so any layer may call AddLogLine at any time, even
// before the server context exists. The main window drains it with TakeLogLines and shows the
// lines (log pane, standard output), woken by the wake hook or its timer; there is no log file.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kesh {

// Appends "[" + local date and time + "] " + text to the waiting lines.
void AddLogLine(const std::string& text);

// Called on the adding thread, under the queue's lock, when a line arrives while none were
// waiting: the loop that shows the lines can be woken at once instead of polling for them. The
// hook must not log. Null (the default) removes it; setting waits for a call in progress.
void SetLogWakeHook(std::function<void()> hook);

// Moves every waiting line out, oldest first; the lock is held only for the move.
std::vector<std::string> TakeLogLines();

// The time stamp used in log lines: "YYYY-MM-DD HH:MM:SS" in local time.
std::string LogTimeStamp();

}  // namespace kesh
