// TResourceFileList: the provider of whole files (one instance each for Data, Map and Wav).
// Owns the listed names, whether each was a regular file at Initialize, and each file's cached
// reply (header + zlib body, shared with the client streams that queue it), dropped after 30 s
// without a request. A file is opened only while its reply is built, on a worker thread when the
// provider has workers, so thousands of listed files hold no descriptors.
// Borrows the archive password list (the Data instance answers the dtSelf request with it) and
// the workers. The controller fills it (Clear, Add, Initialize) and runs it every tick; every
// member runs on the loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Messages.h"
#include "resources/NamedList.h"
#include "resources/ReplyCache.h"
#include "resources/Resources.h"

namespace kesh {

class TResourceFileList : public TResourceList {
 public:
  // How often the eviction pass runs, and how long a reply stays cached without a request.
  static constexpr uint32_t kFreeMemCheckIntervalMs = 10000;
  static constexpr uint32_t kCacheIdleMs = 30000;

  explicit TResourceFileList(TSocketType socketType);
  ~TResourceFileList() override;

  // The archive password list answered to dtSelf requests; borrowed, must outlive the provider.
  void SetPasswordList(const std::vector<std::string>* passwordList) { passwordList_ = passwordList; }
  // Called between files while Initialize looks at them, so a long start keeps the service alive.
  void SetProcessMessages(std::function<void()> processMessages) { processMessages_ = std::move(processMessages); }
  // Replies are built on `pool`'s workers and handed back through `loop`; both borrowed, must
  // outlive the provider. Without them replies are built at once on the loop thread.
  void SetWorkers(TWorkerPool* pool, TEventLoop* loop) { cache_.SetWorkers(pool, loop); }

  void Add(const std::string& fileName);
  int Count();
  std::vector<std::string> Names();
  // Whether the listed name at `index` was a regular file at Initialize (it is opened only when
  // its reply is built).
  bool IsOpen(int index);
  // Whether the listed name at `index` has a cached reply.
  bool IsCached(int index);
  uint64_t CachedBytes() override;
  bool IsListed(const std::string& fileName) override { return m_FileNameList.IndexOf(fileName).has_value(); }
  size_t BuildsInFlight() const { return cache_.BuildsInFlight(); }

  void Initialize() override;
  void Finalize() override;
  void Clear() override;

  // The reply of `fileName` (ASCII letter case ignored), built at once when not cached: the
  // cached block, or a header-only 206 (not listed, missing at Initialize, or unreadable now;
  // logged once per name).
  TSharedReply Read(const std::string& fileName);

 protected:
  void FreeOldMemorys() override;
  void ProcessDate(TUpdateData& updateData) override;
  std::string ExceptionContext() const override;

 private:
  struct FileState {
    bool present = false;        // a regular file at Initialize
    bool problemLogged = false;  // a 206 for this name has been logged
  };

  void AnswerPasswordList(TUpdateData& updateData);
  void LogProblemOnce(size_t index, const std::string& problem);

  // An item per serving name from Initialize to Finalize; a reload fills a new list beside it.
  TReloadableList<FileState> names_;
  TNamedList<FileState>& m_FileNameList = names_.Serving();  // the names requests are answered from
  TReplyCache cache_;                    // by position in the list
  uint32_t m_dwFreeMemCheckTick;
  int step_ = 0;  // what ProcessDate was doing, for its exception context line
  const std::vector<std::string>* passwordList_ = nullptr;
  std::function<void()> processMessages_;
};

}  // namespace kesh
