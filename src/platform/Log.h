// The process-wide log: a locked queue of time-stamped lines waiting to be shown.
// Exists from program start to exit, so any layer may call AddLogLine at any time, even
// before the server context exists. The main timer drains it with TakeLogLines and shows the
// lines (log pane, standard output); there is no log file.
#pragma once

#include <string>
#include <vector>

namespace kesh {

// Appends "[" + local date and time + "] " + text to the waiting lines.
void AddLogLine(const std::string& text);

// Moves every waiting line out, oldest first; the lock is held only for the move.
std::vector<std::string> TakeLogLines();

// The time stamp used in log lines: "YYYY-MM-DD HH:MM:SS" in local time.
std::string LogTimeStamp();

}  // namespace kesh
