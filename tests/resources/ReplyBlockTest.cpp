// Reply blocks keep their bytes on the heap or in a memory file by size and by the descriptor
// budget; either way they read back the same, and a file's descriptor holds those very bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "platform/DescriptorBudget.h"
#include "resources/ReplyBlock.h"

namespace kesh {
namespace {

#ifdef _WIN32
constexpr bool kSystemHasMemoryFiles = false;
#else
constexpr bool kSystemHasMemoryFiles = true;
#endif

TReplyBytes Pattern(size_t size) {
  TReplyBytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
  return bytes;
}

TEST(ReplyBlock, MidSizeRepliesMoveToAMemoryFileAndReadBackTheSame) {
  struct Case {
    size_t size;
    bool inFile;
  };
  const Case cases[] = {
      {14, false},
      {TReplyData::kMinFileBytes - 1, false},
      {TReplyData::kMinFileBytes, kSystemHasMemoryFiles},
      {TReplyData::kMaxFileBytes, kSystemHasMemoryFiles},
      {TReplyData::kMaxFileBytes + 1, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.size);
    const TReplyBytes expected = Pattern(each.size);
    const int heldBefore = HeldReplyFileDescriptors();
    {
      TSharedReply reply = MakeSharedReply(TReplyBytes(expected));
      ASSERT_EQ(reply->size(), expected.size());
      EXPECT_TRUE(std::equal(reply->begin(), reply->end(), expected.begin()));
      EXPECT_EQ(reply->FileDescriptor() >= 0, each.inFile);
      EXPECT_EQ(HeldReplyFileDescriptors(), heldBefore + (each.inFile ? 1 : 0));
#ifndef _WIN32
      if (each.inFile) {
        std::vector<uint8_t> fromFile(expected.size());
        ASSERT_EQ(pread(reply->FileDescriptor(), fromFile.data(), fromFile.size(), 0),
                  static_cast<ssize_t>(fromFile.size()));
        EXPECT_EQ(fromFile, expected);
      }
#endif
    }
    EXPECT_EQ(HeldReplyFileDescriptors(), heldBefore);  // given back with the block
  }
}

// Reply files take at most a quarter of what the providers may hold: past that, the heap.
TEST(ReplyBlock, RepliesStayOnTheHeapOnceTheirShareOfDescriptorsIsTaken) {
  SetDescriptorLimitForTests(40);  // reserve 20, budget 20, reply files 5
  std::vector<TSharedReply> kept;
  for (int i = 0; i < 8; ++i) kept.push_back(MakeSharedReply(Pattern(TReplyData::kMinFileBytes)));
  int inFiles = 0;
  for (const TSharedReply& reply : kept) inFiles += reply->FileDescriptor() >= 0 ? 1 : 0;
  EXPECT_EQ(inFiles, kSystemHasMemoryFiles ? 5 : 0);
  kept.clear();
  EXPECT_EQ(HeldReplyFileDescriptors(), 0);
  SetDescriptorLimitForTests(0);
}

}  // namespace
}  // namespace kesh
