/*
 * Checks how log lines get journal priorities and how the journal's stream is recognised. A
 * TLogPriorityClassifier judges lines in the order they are logged, so a failure line can make the
 * line after it an error as well, and later lines are judged on their own again. JournalLine then
 * puts the priority before the text as a number in angle brackets. IsJournalStream tests a
 * variable's text against two given numbers.
 */
#include "control/JournalLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesh {
namespace {

// Lines in the order they are logged: a failure's context line and the message after it are both
// errors; the lines that follow are judged on their own again.
TEST(JournalLog, EachLineGetsThePriorityOfWhatItSays) {
  constexpr TLogPriority kErr = TLogPriority::Error, kWarn = TLogPriority::Warning, kInfo = TLogPriority::Info;
  struct Case {
    std::string line;
    TLogPriority priority;
  } cases[] = {
      {"[2026-12-13 04:00:00] 正在启动服务器...", kInfo},
      {"[2026-12-13 04:00:00] 服务器启动失败...", kErr},
      {"[2026-12-13 04:00:00] bind: Address already in use", kErr},  // the failure's message
      {"[2026-12-13 04:00:00] 服务器启动成功...", kInfo},
      {"[2026-12-13 04:00:01] [Exception] TResourceWzl::Read /srv/kesh/Data/a.wzl 3", kErr},
      {"[2026-12-13 04:00:01] std::bad_alloc", kErr},
      {"[2026-12-13 04:00:01] 过滤连接: 10.0.0.7", kInfo},
      {"[2026-12-13 04:00:02] 保存 /srv/kesh/BlockIPList.txt 失败: No space left on device", kErr},
      {"[2026-12-13 04:00:02] 读取 /srv/kesh/Pak.txt 失败: Permission denied", kErr},
      {"[2026-12-13 04:00:02] 无法打开文件: /srv/kesh/Data/b.wzl (Permission denied)", kErr},
      {"[2026-12-13 04:00:03] 待发送数据超过上限(67108864字节), 断开连接: 10.0.0.8", kErr},
      {"[2026-12-13 04:00:03] 未处理数据超过65536字节, 断开连接: 10.0.0.9", kErr},
      {"[2026-12-13 04:00:03] [错误信息] 端口设置错误 (no operator: answered Ok)", kErr},
      {"[2026-12-13 04:00:03] [提示信息] 设置已保存 (no operator: answered Ok)", kInfo},
      {"[2026-12-13 04:00:04] 密码错误:/srv/kesh/Resources/Data/a.pak", kWarn},
      {"[2026-12-13 04:00:04] 图库文件无效: /srv/kesh/Data/c.wzl (header shorter than 64 bytes)", kWarn},
      {"[2026-12-13 04:00:04] Pak文件索引损坏: /srv/kesh/Resources/Data/d.pak (entry 3)", kWarn},
      {"[2026-12-13 04:00:04] 微端网关连接断开...", kWarn},
      {"[2026-12-13 04:00:05] 状态: 连接用户: 3 速度: 1.00 KB/s", kInfo},
      {"[2026-12-13 04:00:05] 客户端目录错误, KeshFilePath: 'D:\\Client\\' is a Windows path", kErr},
      {"[2026-12-13 04:00:05] 警告: Config.ini ServerPort=18888x 无效, 使用 8888", kWarn},
      {"[2026-12-13 04:00:05] 不是Pak文件: /srv/kesh/Resources/Data/e.pak (empty file)", kWarn},
      {"[2026-12-13 04:00:05] 跳过: /srv/kesh/Data/loop (a folder it is already inside)", kWarn},
      {"[2026-12-13 04:00:05] 无法读取目录: /srv/kesh/Map/x (Permission denied)", kWarn},
      {"[Exception] TResourceFileList::Read", kErr},  // without a stamp
      {"out of memory", kErr},
      {"服务器启动成功...", kInfo},
  };
  // A single classifier is used for every case because it keeps state from one line to the next. A
  // fresh one per case would lose the context that makes "bind: Address already in use" an error.
  TLogPriorityClassifier classifier;
  for (const Case& c : cases) EXPECT_EQ(classifier.Classify(c.line), c.priority) << c.line;
  // The prefix numbers follow syslog levels: error is 3, warning is 4 and info is 6.
  EXPECT_EQ(JournalLine(TLogPriority::Error, "[x] y"), "<3>[x] y");
  EXPECT_EQ(JournalLine(TLogPriority::Warning, "y"), "<4>y");
  EXPECT_EQ(JournalLine(TLogPriority::Info, "y"), "<6>y");
}

// Only the exact text "2049:1234" matches. A different number on either side, an empty or partial
// text, or trailing characters all fail.
TEST(JournalLog, TheJournalIsTheStreamJournalStreamNames) {
  struct Case {
    const char* variable;
    bool journal;
  } cases[] = {
      {"2049:1234", true}, {"2049:1235", false}, {"2050:1234", false}, {nullptr, false},
      {"", false},         {"2049", false},      {"2049:", false},     {"2049:1234x", false},
      {":1234", false},
  };
  for (const Case& c : cases) {
    // A null variable is printed as "(unset)", so the failure message never streams a null
    // pointer.
    EXPECT_EQ(IsJournalStream(c.variable, 2049, 1234), c.journal) << (c.variable ? c.variable : "(unset)");
  }
}

}  // namespace
}  // namespace kesh
