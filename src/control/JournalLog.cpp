#include "control/JournalLog.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "platform/Files.h"

namespace kesh {
namespace {

constexpr int kStandardOutputFd = 1;
constexpr int kStandardErrorFd = 2;

// A line and what it begins with (after its stamp), or what it holds.
struct TPattern {
  const char* text;
  bool atStart;
  TLogPriority priority;
  bool messageFollows;  // the next line is this failure's message
};

// Ordered: the first match decides.
constexpr TPattern kPatterns[] = {
    // Failed starts and service errors, each followed by its message.
    {"服务器启动失败", true, TLogPriority::Error, true},
    {"[Exception]", true, TLogPriority::Error, true},
    // Failed reads and writes of the program's own files, files that cannot be opened.
    {"保存 ", true, TLogPriority::Error, false},  // "保存 FILE 失败: ..." (no other line begins so)
    {"读取 ", true, TLogPriority::Error, false},  // "读取 FILE 失败: ..."
    {"无法打开文件: ", true, TLogPriority::Error, false},
    {"控制接口启动失败", true, TLogPriority::Error, false},
    // Clients dropped for what they did.
    {"断开连接: ", false, TLogPriority::Error, false},
    // An error the operator would have been shown in a message box.
    {"[错误信息]", true, TLogPriority::Error, false},
    {"客户端目录错误", true, TLogPriority::Error, false},  // KeshFilePath names no usable folder
    // Damaged or unusable resources, and what keeps working without them.
    {"密码错误:", true, TLogPriority::Warning, false},
    {"图库", true, TLogPriority::Warning, false},  // 图库文件无效, 图库图片无效, 图库索引...
    {"Pak文件", true, TLogPriority::Warning, false},  // Pak文件索引损坏, Pak文件数据损坏
    {"微端网关连接断开", true, TLogPriority::Warning, false},
    {"控制接口: 连接数已满", true, TLogPriority::Warning, false},
    {"控制接口: 日志跟随连接读取过慢", true, TLogPriority::Warning, false},
    {"控制接口: accept", true, TLogPriority::Warning, false},
    {"自动启动跳过", true, TLogPriority::Warning, false},
    {"忽略重新加载", true, TLogPriority::Warning, false},
    {"服务管理器通知失败", true, TLogPriority::Warning, false},
    // Settings and list lines replaced or set aside, files left alone, scans that skipped something.
    {"警告: ", true, TLogPriority::Warning, false},
    {"不是Pak文件", true, TLogPriority::Warning, false},
    {"不保存 ", true, TLogPriority::Warning, false},
    {"未加载 ", true, TLogPriority::Warning, false},
    {"无法读取目录: ", true, TLogPriority::Warning, false},
    {"跳过: ", true, TLogPriority::Warning, false},
    {"目录层数超过", true, TLogPriority::Warning, false},
};

// The text after a leading "[...] " stamp; the line itself when it has none.
std::string_view WithoutStamp(std::string_view line) {
  if (line.empty() || line.front() != '[') return line;
  const size_t end = line.find("] ");
  // A stamp holds digits, '-', ':' and a blank only: "[Exception]" and "[错误信息]" are text.
  if (end == std::string_view::npos) return line;
  for (char c : line.substr(1, end - 1)) {
    if (!(c >= '0' && c <= '9') && c != '-' && c != ':' && c != ' ') return line;
  }
  return line.substr(end + 2);
}

}  // namespace

TLogPriority TLogPriorityClassifier::Classify(std::string_view line) {
  const std::string_view text = WithoutStamp(line);
  if (messageFollows_) {
    messageFollows_ = false;
    return TLogPriority::Error;
  }
  for (const TPattern& pattern : kPatterns) {
    const bool match = pattern.atStart ? text.starts_with(pattern.text) : text.find(pattern.text) != std::string_view::npos;
    if (!match) continue;
    messageFollows_ = pattern.messageFollows;
    return pattern.priority;
  }
  return TLogPriority::Info;
}

std::string JournalLine(TLogPriority priority, const std::string& line) {
  return "<" + std::to_string(static_cast<int>(priority)) + ">" + line;
}

bool IsJournalStream(const char* journalStream, uint64_t device, uint64_t inode) {
  if (journalStream == nullptr) return false;
  char* end = nullptr;
  const unsigned long long wantDevice = std::strtoull(journalStream, &end, 10);
  if (end == journalStream || *end != ':') return false;
  const char* inodeText = end + 1;
  const unsigned long long wantInode = std::strtoull(inodeText, &end, 10);
  if (end == inodeText || *end != '\0') return false;
  return wantDevice == device && wantInode == inode;
}

bool StandardOutputIsJournal() { return DescriptorIsJournal(kStandardOutputFd); }
bool StandardErrorIsJournal() { return DescriptorIsJournal(kStandardErrorFd); }

bool DescriptorIsJournal(int fd) {
  std::optional<TFileIdentity> identity = DescriptorIdentity(fd);
  return identity && IsJournalStream(std::getenv("JOURNAL_STREAM"), identity->device, identity->node);
}

}  // namespace kesh
