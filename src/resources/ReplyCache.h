// The replies a provider has built, by key (an entry number, an image number), each a shared
// immutable block dropped after a time without requests; and the building of missing ones, on
// the worker pool when the provider has one and the client can wait, at once otherwise.
// Several requests for a reply being built wait for the same build, each in its own place on
// its client's stream; a client dropped meanwhile frees its place and costs nothing afterwards.
// Owns the cached blocks (shared with client streams) and the waiting lists; borrows the pool
// and the loop (they outlive it). Threads: every member on the loop thread; a build function
// runs on a worker and must only read what it captured.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "resources/ReplyBlock.h"
#include "resources/UpdateCommon.h"

namespace kesh {

class TEventLoop;
class TWorkerPool;

struct TBuiltReply {
  TSharedReply reply;    // never null
  bool cacheable = true; // false for a 206 given for a failure worth trying again later
  std::string problem;   // why the reply is a 206 (lines split by '\n'); logged by the provider
};

// Logs each line of `text` (a context line and a message) as a line of its own.
void AddLogLines(const std::string& text);

class TReplyCache {
 public:
  // Builds one reply from inputs it owns; may run on a worker thread. It reports its own
  // failures (log line, 206); an exception it lets out is logged and answered 206.
  using BuildFn = std::function<TBuiltReply()>;

  TReplyCache();
  ~TReplyCache();
  TReplyCache(const TReplyCache&) = delete;
  TReplyCache& operator=(const TReplyCache&) = delete;

  // Called on the loop thread with the key and problem of each build that reported one.
  void SetOnProblem(std::function<void(uint64_t key, const std::string& problem)> onProblem) {
    onProblem_ = std::move(onProblem);
  }
  // Without workers every build runs at once on the caller's thread.
  void SetWorkers(TWorkerPool* pool, TEventLoop* loop) {
    pool_ = pool;
    loop_ = loop;
  }

  // Queues the reply of `key` for `client` on the stream of `list`: the cached block, or a wait
  // for the build in progress, or a new build made by `makeBuild` (called on this thread).
  // `offload`: whether the build is worth a worker (it reads or packs much). `sentBytes` (when
  // given) gets the reply's length when it is handed to the client at once.
  void Answer(uint64_t key, IResourceClient& client, TResourceList& list, bool offload,
              const std::function<BuildFn()>& makeBuild, size_t* sentBytes = nullptr);
  // The reply of `key`, built at once on this thread when not cached (and cached if it may be).
  TSharedReply Read(uint64_t key, const std::function<BuildFn()>& makeBuild);

  // The cached block of `key`, refreshing its time; null when there is none.
  TSharedReply Find(uint64_t key);
  bool IsCached(uint64_t key) const { return cached_.count(key) != 0; }
  uint64_t Bytes() const;
  size_t BuildsInFlight() const { return builds_.size(); }
  // Drops the blocks not asked for within `idleMs`; queues that hold one keep it alive.
  void EvictIdle(uint32_t now, uint32_t idleMs);
  // Forgets every key: cached blocks go, builds in flight still answer their waiting clients
  // but are not cached (the keys may mean other things now).
  void Clear();

 private:
  struct Cached {
    TSharedReply reply;
    uint32_t lastUse;
  };
  struct Build {
    uint64_t key;
    uint64_t generation;
    std::vector<std::weak_ptr<TReplySlot>> waiting;
  };

  static TBuiltReply RunBuild(const BuildFn& build);
  void Finish(uint64_t buildId, TBuiltReply built);

  std::unordered_map<uint64_t, Cached> cached_;
  std::unordered_map<uint64_t, Build> builds_;           // by build number
  std::unordered_map<uint64_t, uint64_t> buildOfKey_;    // key -> build number, this generation
  uint64_t nextBuildId_ = 1;
  uint64_t generation_ = 0;
  std::function<void(uint64_t, const std::string&)> onProblem_;
  TWorkerPool* pool_ = nullptr;
  TEventLoop* loop_ = nullptr;
  // Finished builds come back through the loop after a hop; they reach this cache only while it
  // exists.
  std::shared_ptr<TReplyCache*> self_;
};

}  // namespace kesh
