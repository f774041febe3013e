/*
 * Caches built replies by key and builds missing ones, either at once on the caller's thread or on
 * a worker whose result is posted back to the loop. Answer tries the cache, then a build already
 * in flight for the key, then starts a build. Finish caches the result and fills every slot still
 * alive. The generation counted up by Clear stops a build started earlier from caching anything or
 * unregistering a newer build.
 */
#include "resources/ReplyCache.h"

#include <exception>
#include <string>

#include "platform/EventLoop.h"
#include "platform/Log.h"
#include "platform/TickClock.h"
#include "platform/WorkerPool.h"
#include "protocol/Messages.h"

namespace kesh {

void AddLogLines(const std::string& text) {
  size_t start = 0;
  // The `<=` test makes text ending in '\n' log a final empty line, and empty text log one empty
  // line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    AddLogLine(text.substr(start, end - start));
    start = end + 1;
  }
}

TReplyCache::TReplyCache() : self_(std::make_shared<TReplyCache*>(this)) {}

// A cache that goes while builds are in flight (a library dropped by a reload) would leave their
// waiting clients stuck behind slots nobody fills: they get a 206 now, and the finished builds
// find no cache to come back to.
TReplyCache::~TReplyCache() {
  // The builds are moved out first, so builds_ is already empty while FillReply runs for each
  // client.
  std::unordered_map<uint64_t, Build> builds;
  builds.swap(builds_);
  for (auto& [id, build] : builds) {
    for (const std::weak_ptr<TReplySlot>& waiting : build.waiting) {
      if (std::shared_ptr<TReplySlot> slot = waiting.lock()) slot->owner->FillReply(*slot, HeaderOnlyReply(kReplyNotAvailable));
    }
  }
}

TBuiltReply TReplyCache::RunBuild(const BuildFn& build) {
  try {
    TBuiltReply built = build();
    if (built.reply) return built;
    AddLogLine("[Exception] reply build gave no reply");
  } catch (const std::exception& error) {
    AddLogLine(std::string("[Exception] reply build: ") + error.what());
  } catch (...) {
    AddLogLine("[Exception] reply build: unknown error");
  }
  // Every failure becomes a shared 206 marked not cacheable, so the next request builds again.
  return {HeaderOnlyReply(kReplyNotAvailable), false, {}};
}

TSharedReply TReplyCache::Read(uint64_t key, const std::function<BuildFn()>& makeBuild) {
  if (TSharedReply cached = Find(key)) return cached;
  TBuiltReply built = RunBuild(makeBuild());
  if (!built.problem.empty() && onProblem_) onProblem_(key, built.problem);
  if (built.cacheable) cached_[key] = {built.reply, GetTickCount()};
  return built.reply;
}

void TReplyCache::Answer(uint64_t key, IResourceClient& client, TResourceList& list, bool offload,
                         const std::function<BuildFn()>& makeBuild, size_t* sentBytes) {
  if (TSharedReply cached = Find(key)) {
    if (sentBytes != nullptr) *sentBytes = cached->size();
    client.SendReply(list, cached);
    return;
  }
  auto building = buildOfKey_.find(key);
  if (building != buildOfKey_.end()) {
    // ReserveReply can give null. The client then falls through to a build of its own instead of
    // waiting.
    if (std::shared_ptr<TReplySlot> slot = client.ReserveReply(list)) {
      builds_[building->second].waiting.push_back(slot);
      return;
    }
    // A client that cannot wait gets a build of its own below.
  }
  std::shared_ptr<TReplySlot> slot;
  // A worker build needs both a pool and a loop to post back through. Without them, or without a
  // slot, the build runs here.
  if (offload && pool_ != nullptr && loop_ != nullptr) slot = client.ReserveReply(list);
  if (!slot) {
    if (client.GetGhost()) return;  // the reservation was refused at the client's cap
    TSharedReply reply = Read(key, makeBuild);
    if (sentBytes != nullptr) *sentBytes = reply->size();
    client.SendReply(list, reply);
    return;
  }
  const uint64_t buildId = nextBuildId_++;
  builds_[buildId] = Build{key, generation_, {slot}};
  buildOfKey_[key] = buildId;
  // The worker holds only a weak reference. If the cache is gone when the posted task runs, the
  // result is dropped.
  std::weak_ptr<TReplyCache*> self = self_;
  TEventLoop* loop = loop_;
  pool_->Submit([build = makeBuild(), self, loop, buildId] {
    TBuiltReply built = RunBuild(build);
    loop->Post([self, buildId, built = std::move(built)]() mutable {
      if (std::shared_ptr<TReplyCache*> cache = self.lock()) (*cache)->Finish(buildId, std::move(built));
    });
  });
}

void TReplyCache::Finish(uint64_t buildId, TBuiltReply built) {
  auto found = builds_.find(buildId);
  // The build may have been answered already by the destructor.
  if (found == builds_.end()) return;
  Build build = std::move(found->second);
  builds_.erase(found);
  // Suppose Clear runs while build 3 for key 5 is in flight, and a new request then starts build 4
  // for key 5. When build 3 finishes, its generation no longer matches, so it caches nothing and
  // leaves key 5 pointing at build 4. It still answers its own waiters.
  if (build.generation == generation_) {
    buildOfKey_.erase(build.key);
    if (!built.problem.empty() && onProblem_) onProblem_(build.key, built.problem);
    if (built.cacheable) cached_[build.key] = {built.reply, GetTickCount()};
  }
  for (const std::weak_ptr<TReplySlot>& waiting : build.waiting) {
    // A slot still alive is held by its client's stream, so its owner is alive too.
    if (std::shared_ptr<TReplySlot> slot = waiting.lock()) slot->owner->FillReply(*slot, built.reply);
  }
}

TSharedReply TReplyCache::Find(uint64_t key) {
  auto found = cached_.find(key);
  if (found == cached_.end()) return nullptr;
  found->second.lastUse = GetTickCount();
  return found->second.reply;
}

uint64_t TReplyCache::Bytes() const {
  uint64_t total = 0;
  for (const auto& [key, cached] : cached_) total += cached.reply->size();
  return total;
}

void TReplyCache::EvictIdle(uint32_t now, uint32_t idleMs) {
  // TickDiff is used so the age stays right when the tick counter wraps.
  std::erase_if(cached_, [&](const auto& item) { return TickDiff(now, item.second.lastUse) > idleMs; });
}

void TReplyCache::Clear() {
  cached_.clear();
  buildOfKey_.clear();
  // Counting up the generation marks every build now in flight as stale for Finish.
  ++generation_;
}

}  // namespace kesh
