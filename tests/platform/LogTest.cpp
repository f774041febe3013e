#include "platform/Log.h"

#include <gtest/gtest.h>

#include <regex>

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

}  // namespace
}  // namespace kesh
