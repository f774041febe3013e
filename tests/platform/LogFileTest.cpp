// The service's log file: lines appended with a line end, the file rotated once it would pass
// its size limit, the previous rotation replaced.
#include "platform/LogFile.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace kesh {
namespace {

TEST(LogFile, AppendsAndRotatesBySize) {
  test::TempDir dir;
  const std::string path = dir.File("server.log");
  {
    TLogFile log(path, 20);
    log.Append({"first line", "second"});        // 11 + 7 bytes: fits
    EXPECT_EQ(dir.Read("server.log"), "first line\nsecond\n");
    log.Append({"third"});                       // would make 24: rotates first
    EXPECT_EQ(dir.Read("server.log"), "third\n");
    EXPECT_EQ(dir.Read("server.log.1"), "first line\nsecond\n");
    log.Append({"a line of nineteen"});          // 19 bytes more: rotates, replacing the older one
    EXPECT_EQ(dir.Read("server.log.1"), "third\n");
    EXPECT_EQ(dir.Read("server.log"), "a line of nineteen\n");
  }
  // A new writer continues the file and counts what is already there.
  TLogFile again(path, 30);
  again.Append({"more"});  // 24 of 30 bytes
  EXPECT_EQ(dir.Read("server.log"), "a line of nineteen\nmore\n");
  again.Append({"seven!"});  // 31: rotates
  EXPECT_EQ(dir.Read("server.log"), "seven!\n");
  EXPECT_EQ(dir.Read("server.log.1"), "a line of nineteen\nmore\n");
}

}  // namespace
}  // namespace kesh
