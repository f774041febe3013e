// The log as a service manager's journal reads it: each line's syslog priority, taken from what
// the line says, and the "<N>" prefix the journal files it under, so `journalctl -p err` finds
// failed starts, failed writes and dropped clients. Lines elsewhere keep their "[date time] text"
// form. A classifier is a small value owned by whoever prints the lines (app/RunHeadless); it
// sees the lines in the order they were logged, on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kesh {

// Syslog priorities, as the journal reads them from a "<N>" line prefix.
enum class TLogPriority : int { Error = 3, Warning = 4, Info = 6 };

class TLogPriorityClassifier {
 public:
  // `line` with or without its "[date time] " stamp. A line that announces a failure ("服务器启动
  // 失败...", "[Exception] ...") is followed by the failure's own message, whatever it says:
  // that next line gets the same priority.
  TLogPriority Classify(std::string_view line);

 private:
  bool messageFollows_ = false;
};

// "<3>" + line, and so on.
std::string JournalLine(TLogPriority priority, const std::string& line);

// Whether a stream with this device and inode is the journal's: systemd names its stream in
// JOURNAL_STREAM as "device:inode" (decimal). Null or malformed: no.
bool IsJournalStream(const char* journalStream, uint64_t device, uint64_t inode);
// The same for a descriptor, and for standard output and standard error, now.
bool DescriptorIsJournal(int fd);
bool StandardOutputIsJournal();
bool StandardErrorIsJournal();

}  // namespace kesh
