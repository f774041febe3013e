/*
 * Checks the building blocks of the resource layer: the body checksum, the zlib packer, the
 * 14-byte reply header, and the request queue of a provider derived from TResourceList. That
 * provider's ProcessDate answers or throws depending on the requested file name. Update only
 * queues a request, and Run drains the queue in order, so each test queues everything first and
 * then runs once. The last test follows the counters for bytes that are pending, sent and checked.
 */
#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/Log.h"
#include "support/FakeClient.h"

namespace kesh {
namespace {

using test::FakeClient;

TEST(BodyChecksum, ContinuesCrc32FromTheFixedSeed) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(BodyChecksum(abc, 3), 0x9BA2A085u);
  // A length of zero and a null pointer both give 0, so a reply with no body always carries a
  // checksum of 0.
  EXPECT_EQ(BodyChecksum(abc, 0), 0u);
  EXPECT_EQ(BodyChecksum(nullptr, 5), 0u);
}

TEST(PackBuffer, GivesOneZlibStreamThatInflatesBack) {
  std::vector<uint8_t> text(100000);
  // The values step by 7 through 0 to 250, and the 100000 bytes are more than the 32 KiB window.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 7 % 251);
  std::vector<uint8_t> packed = PackBuffer(text.data(), text.size());
  EXPECT_EQ(packed[0], 0x78);  // zlib wrapper, 32 KiB window
  EXPECT_EQ(test::Inflate(packed), text);
  // Even an empty input gives a complete zlib stream: 2 header bytes, an empty final block of 2
  // bytes, and the 4-byte Adler-32.
  EXPECT_EQ(PackBuffer(nullptr, 0).size(), 8u);  // the empty stream
}

TEST(ReplyBlock, HeaderCarriesCodeLengthAndBodyChecksum) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  std::vector<uint8_t> block = BuildReplyBlock(kReplyPackedData, abc, 3);
  // 14 header bytes plus the 3 body bytes.
  ASSERT_EQ(block.size(), 17u);
  std::vector<uint8_t> head(block.begin(), block.begin() + 14);
  // Four fixed bytes come first, then the checksum 0x9BA2A085 from the first test in little-endian
  // order, then the code 203 as two bytes and the length 3 as four bytes.
  EXPECT_EQ(head, (std::vector<uint8_t>{0x55, 0xAA, 0x55, 0xAA, 0x85, 0xA0, 0xA2, 0x9B, 203, 0, 3, 0, 0, 0}));
  // A reply with no body is the header alone.
  EXPECT_EQ(BuildReplyBlock(kReplyNotAvailable, nullptr, 0).size(), 14u);
}

// A provider whose answers are scripted by the file name of the request.
class ScriptedProvider : public TResourceList {
 public:
  ScriptedProvider() : TResourceList(stMap) {}
  std::vector<std::string> answered;

 protected:
  void ProcessDate(TUpdateData& updateData) override {
    answered.push_back(updateData.FileName);
    if (updateData.FileName == "throw") throw std::runtime_error("disk on fire");
    std::vector<uint8_t> reply = BuildReplyBlock(kReplyStoredData, nullptr, 0);
    updateData.ClientObject->SendSocket(*this, reply.data(), reply.size());
  }
  std::string ExceptionContext() const override { return "[Exception] ScriptedProvider"; }
};

std::unique_ptr<TUpdateData> Request(const std::string& name, IResourceClient& client) {
  auto record = std::make_unique<TUpdateData>();
  record->FileName = name;
  record->ClientObject = &client;
  return record;
}

TEST(RequestQueue, AnswersInArrivalOrderSkipsDeadClientsAndSurvivesErrors) {
  ScriptedProvider provider;
  FakeClient alive, failing, ghost, unplugged;
  ghost.ghost = true;
  unplugged.socket = false;
  // All five requests wait unanswered until Run takes them in this order.
  provider.Update(Request("one", alive));
  provider.Update(Request("ghost", ghost));
  provider.Update(Request("throw", failing));
  provider.Update(Request("unplugged", unplugged));
  provider.Update(Request("two", alive));
  TakeLogLines();
  provider.Run();
  // Requests from ghost clients and from clients without a socket never reach ProcessDate. The
  // throwing request was still handed over, so it is listed.
  EXPECT_EQ(provider.answered, (std::vector<std::string>{"one", "throw", "two"}));
  EXPECT_EQ(alive.replies.size(), 2u);
  // A request that throws marks its client as a ghost, and Run goes on to the next request.
  EXPECT_TRUE(failing.ghost);
  EXPECT_TRUE(failing.replies.empty());
  std::vector<std::string> log = TakeLogLines();
  // A failure is logged as two lines: first the provider's ExceptionContext, then the exception's
  // message.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].ends_with("] [Exception] ScriptedProvider"));
  EXPECT_TRUE(log[1].ends_with("] disk on fire"));
  EXPECT_EQ(provider.QueuedCount(), 0u);
}

TEST(RequestQueue, FinalizeAndClearDiscardWhatIsQueued) {
  ScriptedProvider provider;
  FakeClient client;
  provider.Update(Request("one", client));
  // Finalize drops the request queued before it, and Clear drops the next one, so Run finds
  // nothing.
  provider.Finalize();
  provider.Update(Request("two", client));
  provider.Clear();
  provider.Run();
  EXPECT_TRUE(provider.answered.empty());
}

TEST(SendAccounting, CountersFollowQueueSendAndDropAndResetOnLifecycle) {
  ScriptedProvider provider;
  provider.AddPending(5000);
  provider.AddSent(1500);
  // 5000 bytes were queued and 1500 of them sent, which leaves 3500 pending; the check counter
  // follows the sent bytes.
  EXPECT_EQ(provider.GetSendBlockSize(), 1500u);
  EXPECT_EQ(provider.GetRestSendBlockSize(), 3500u);
  EXPECT_EQ(provider.GetCheckSendBlockSize(), 1500u);
  provider.DropPending(6000);  // more than is pending: clamped at 0
  EXPECT_EQ(provider.GetRestSendBlockSize(), 0u);
  // Initialize sets the sent and check counters back to zero.
  provider.Initialize();
  EXPECT_EQ(provider.GetSendBlockSize(), 0u);
  EXPECT_EQ(provider.GetCheckSendBlockSize(), 0u);
}

}  // namespace
}  // namespace kesh
