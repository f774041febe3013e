// The reply cache with builds on a worker: requests for a reply being built wait for that one
// build, failures become 206, and clients or caches that go away meanwhile cost nothing.
#include "resources/ReplyCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/EventLoop.h"
#include "platform/Log.h"
#include "platform/WorkerPool.h"
#include "protocol/Messages.h"
#include "resources/ResourcesFile.h"

namespace kesh {
namespace {

// A client that can wait: keeps its slots and what was handed to it at once.
class WaitingClient : public IResourceClient {
 public:
  bool GetGhost() const override { return false; }
  bool HasSocket() const override { return true; }
  void SendSocket(TResourceList&, const uint8_t* buffer, size_t count) override {
    sent.push_back(MakeSharedReply(TReplyBytes(buffer, buffer + count)));
  }
  void SendReply(TResourceList&, const TSharedReply& reply) override { sent.push_back(reply); }
  std::shared_ptr<TReplySlot> ReserveReply(TResourceList& list) override {
    auto slot = std::make_shared<TReplySlot>();
    slot->owner = this;
    slot->list = &list;
    slots.push_back(slot);
    return slot;
  }
  void FillReply(TReplySlot& slot, TSharedReply reply) override { slot.reply = std::move(reply); }
  void MakeGhost() override {}

  std::vector<std::shared_ptr<TReplySlot>> slots;
  std::vector<TSharedReply> sent;
};

class ReplyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeLogLines();
    pool.SetBeforeJobHook([this] {
      std::unique_lock<std::mutex> lock(mutex);
      gateOpen.wait(lock, [this] { return open; });
    });
    cache->SetWorkers(&pool, &loop);
  }
  void TearDown() override { Open(); }
  void Open() {
    std::lock_guard<std::mutex> guard(mutex);
    open = true;
    gateOpen.notify_all();
  }
  // Runs the loop until `done`, at most a few seconds.
  bool PumpUntil(const std::function<bool()>& done) {
    for (int round = 0; round < 500 && !done(); ++round) loop.RunOnce(10);
    return done();
  }
  std::function<TReplyCache::BuildFn()> Build(std::function<TBuiltReply()> build) {
    return [this, build] {
      return [this, build] {
        ++builds;
        return build();
      };
    };
  }

  // The pool is joined before the gate and the loop it uses go.
  TEventLoop loop;
  std::mutex mutex;
  std::condition_variable gateOpen;
  bool open = false;
  std::atomic<int> builds{0};
  TWorkerPool pool{1};
  TResourceFileList list{stData};
  std::unique_ptr<TReplyCache> cache = std::make_unique<TReplyCache>();
};

TEST_F(ReplyCacheTest, RequestsForAReplyBeingBuiltShareOneBuildAndItsBlock) {
  TSharedReply made = MakeSharedReply(TReplyBytes(100, 1));
  WaitingClient first, second;
  auto build = Build([made] { return TBuiltReply{made, true, {}}; });
  cache->Answer(7, first, list, true, build);
  cache->Answer(7, second, list, true, build);
  EXPECT_EQ(cache->BuildsInFlight(), 1u);
  Open();
  ASSERT_TRUE(PumpUntil([&] { return first.slots[0]->reply && second.slots[0]->reply; }));
  EXPECT_EQ(first.slots[0]->reply, made);
  EXPECT_EQ(second.slots[0]->reply, made);  // the same block, not a copy
  EXPECT_EQ(builds, 1);
  WaitingClient third;
  cache->Answer(7, third, list, true, build);
  ASSERT_EQ(third.sent.size(), 1u);
  EXPECT_EQ(third.sent[0], made);
  EXPECT_TRUE(third.slots.empty());
}

TEST_F(ReplyCacheTest, ABuildThatThrowsAnswers206ToEveryWaiterAndIsTriedAgain) {
  WaitingClient first, second;
  auto failing = Build([]() -> TBuiltReply { throw std::runtime_error("disk on fire"); });
  cache->Answer(3, first, list, true, failing);
  cache->Answer(3, second, list, true, failing);
  Open();
  ASSERT_TRUE(PumpUntil([&] { return first.slots[0]->reply && second.slots[0]->reply; }));
  for (WaitingClient* client : {&first, &second}) {
    const TSharedReply& reply = client->slots[0]->reply;
    ASSERT_EQ(reply->size(), kReplyHeaderSize);
    EXPECT_EQ(ParseReplyHeader(reply->data(), reply->size())->Code, kReplyNotAvailable);
  }
  std::vector<std::string> log = TakeLogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].ends_with("disk on fire")) << log[0];
  EXPECT_FALSE(cache->IsCached(3));
  WaitingClient later;
  cache->Answer(3, later, list, true, failing);
  ASSERT_TRUE(PumpUntil([&] { return later.slots[0]->reply != nullptr; }));
  EXPECT_EQ(builds, 2);
}

TEST_F(ReplyCacheTest, AClientThatLeavesOrACacheThatGoesWhileBuildingCostsNothing) {
  WaitingClient leaving, staying;
  auto build = Build([] { return TBuiltReply{MakeSharedReply(TReplyBytes(20, 2)), true, {}}; });
  cache->Answer(1, leaving, list, true, build);
  cache->Answer(2, staying, list, true, build);
  leaving.slots.clear();  // its stream is gone: only the cache's weak reference is left
  cache.reset();          // the cache goes while both builds are in flight
  ASSERT_EQ(staying.slots.size(), 1u);
  ASSERT_NE(staying.slots[0]->reply, nullptr);  // answered 206 rather than left waiting
  EXPECT_EQ(ParseReplyHeader(staying.slots[0]->reply->data(), kReplyHeaderSize)->Code, kReplyNotAvailable);
  Open();
  // The finished builds come back to a loop whose cache is gone: nothing happens.
  ASSERT_TRUE(PumpUntil([&] { return builds == 2; }));
  for (int round = 0; round < 5; ++round) loop.RunOnce(5);
}

}  // namespace
}  // namespace kesh
