#include "platform/Log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace kesh {
namespace {

TEST(Log, LinesCarryTimeStampAndComeOutInOrderOnce) {
  TakeLogLines();
  AddLogLine("first");
  AddLogLine("第二行");
  std::vector<std::string> lines = TakeLogLines();
  ASSERT_EQ(lines.size(), 2u);
  std::regex format(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] first)");
  EXPECT_TRUE(std::regex_match(lines[0], format)) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("] 第二行")) << lines[1];
  EXPECT_TRUE(TakeLogLines().empty());
}

// The loop that shows lines sleeps when idle: the first line of a batch, from any thread, wakes it
// once; later lines of the same batch ride along.
TEST(Log, TheWakeHookFiresOncePerBatchFromAnyThread) {
  TakeLogLines();
  int wakes = 0;
  SetLogWakeHook([&] { ++wakes; });
  std::thread([] {
    AddLogLine("from a worker");
    AddLogLine("and another");
  }).join();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(TakeLogLines().size(), 2u);
  AddLogLine("next batch");
  EXPECT_EQ(wakes, 2);
  SetLogWakeHook(nullptr);
  TakeLogLines();
  AddLogLine("no hook");
  EXPECT_EQ(wakes, 2);
  TakeLogLines();
}

}  // namespace
}  // namespace kesh
