// TResourceWzlList: the provider of single images of .WZL image libraries and of each library's
// index count. Owns the listed library names and one TResourceWzl per name while the service
// runs; a TResourceWzl owns its two open files (library and index), its index offsets and the
// reply it built for each image asked for (shared with the client streams that queue it),
// dropped again after 30 s without a request. Images are built on the workers when the list has
// them (a build shares the library file, so closing the library meanwhile is safe).
// Borrows the clients named by its queued requests and the workers. The controller fills the list
// (Clear, Add, Initialize) and runs it every tick; every member runs on the loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/Messages.h"
#include "resources/NamedList.h"
#include "resources/ReplyCache.h"
#include "resources/Resources.h"
#include "resources/SharedFile.h"
#include "resources/WzlFormat.h"

namespace kesh {

// The most index entries held in memory; the entries of a larger index past it answer 206 (logged).
inline constexpr int32_t kMaxWzlIndexEntries = 1 << 21;
// The largest reply body built for one image (stored bytes, or raw rows before packing): an image
// claiming more is refused, so a corrupt header never sizes a huge block.
inline constexpr int64_t kMaxWzlImageBytes = 64 * 1024 * 1024;

// One library: its files stay open from Initialize to Finalize.
class TResourceWzl {
 public:
  // How often a library's eviction pass may run, and how long an image stays cached unasked.
  static constexpr uint32_t kFreeMemCheckIntervalMs = 10000;
  static constexpr uint32_t kCacheIdleMs = 30000;

  TResourceWzl(std::string fileName, std::string indexFileName);
  ~TResourceWzl();
  TResourceWzl(const TResourceWzl&) = delete;
  TResourceWzl& operator=(const TResourceWzl&) = delete;

  // Opens the library and its index; a library whose files are missing or unusable stays closed
  // and answers every image with 206.
  void Initialize();
  void LoadIndex();  // throws on a read failure; Initialize then closes the library
  void Finalize();
  void FreeOldMemorys();

  // Without workers (the default) images are built at once on the caller's thread.
  void SetWorkers(TWorkerPool* pool, TEventLoop* loop) { cache_.SetWorkers(pool, loop); }
  // Replies being built on the workers for this object right now (loop thread).
  size_t BuildsInFlight() const { return cache_.BuildsInFlight(); }
  // Queues the reply for image `index` for `client` on the stream of `list` (cached, waited for,
  // or built); `sentBytes` gets its length when it is handed over at once.
  void Answer(int32_t index, IResourceClient& client, TResourceList& list, size_t* sentBytes);
  // The reply for image `index`, built at once when not cached (a 206 when the library cannot
  // serve it, or building failed: logged).
  TSharedReply Read(int32_t index);

  const std::string& FileName() const { return m_sFileName; }
  const std::string& IndexFileName() const { return m_sIndexFileName; }
  bool IsOpen();
  int32_t IndexCount();  // the index's entry count as its header gives it; 0 while closed
  // The images the index file holds an entry for (and the library header counts): what a count of
  // the library's images should say, where IndexCount may claim more than the files hold.
  size_t IndexedImageCount() const { return imageSlots_; }
  bool IsCached(int32_t index);
  uint64_t CachedBytes();

 private:
  // What a build of image `index` reads: immutable copies, safe on a worker.
  TReplyCache::BuildFn MakeBuild(int32_t index) const;
  bool Serves(int32_t index) const;
  // The reply for a number that needs no build (206 for one the library does not serve, an empty
  // slot for an entry a short index leaves out); null when the image must be built.
  TSharedReply AnswerWithoutBuild(int32_t index) const;
  void CloseFiles();

  const std::string m_sFileName;
  const std::string m_sIndexFileName;
  uint32_t m_dwFreeMemCheckTick;
  size_t imageSlots_ = 0;  // min(ImageCount, offsets) while open: the images served
  int32_t m_nImageCount = 0;       // ImageCount of the library's header
  TWzxIndexExtent indexExtent_;    // the index's count and how much of it the file covers
  std::vector<int32_t> m_IndexList;
  TReplyCache cache_;  // by image number
  int m_FileStream = -1;     // file_'s descriptor, for the reads at Initialize
  TSharedFilePtr file_;      // owns the library's descriptor; shared with builds in flight
  // The library and its index, counted against the providers' descriptor budget while open.
  static constexpr int kLibraryDescriptors = 2;
  bool holdsDescriptors_ = false;
  int m_IndexStream = -1;
  int64_t fileSize_ = 0;  // of the library, at Initialize
  std::recursive_mutex m_CriticalSection;
};

class TResourceWzlList : public TResourceList {
 public:
  // How often the list lets its libraries evict.
  static constexpr uint32_t kFreeMemCheckIntervalMs = 30000;
  static constexpr size_t kIndexReplySize = kReplyHeaderSize + 4;  // header + the signed 32-bit count

  TResourceWzlList();
  ~TResourceWzlList() override;

  // Called before each library is opened, so a long start keeps the service alive.
  void SetProcessMessages(std::function<void()> processMessages) { processMessages_ = std::move(processMessages); }
  // Images are built on `pool` and handed back through `loop` (both borrowed, must outlive the
  // list); set before Initialize.
  void SetWorkers(TWorkerPool* pool, TEventLoop* loop) {
    pool_ = pool;
    loop_ = loop;
  }

  void Add(const std::string& fileName);
  int Count();
  std::vector<std::string> Names();

  void Initialize() override;
  void Finalize() override;
  void Clear() override;

  // Image `index` of the library named `fileName` (ASCII letter case ignored), built at once when
  // not cached; null when the name is not listed or has no library.
  TSharedReply Read(const std::string& fileName, int32_t index);
  // The library of the first entry named `fileName`, or null; owned by the list, valid until the
  // next Initialize, Finalize or Clear.
  TResourceWzl* Find(const std::string& fileName);
  uint64_t CachedBytes() override;
  bool IsListed(const std::string& fileName) override { return m_FileNameList.IndexOf(fileName).has_value(); }

 protected:
  void FreeOldMemorys() override;
  void ProcessDate(TUpdateData& updateData) override;
  std::string ExceptionContext() const override;

 private:
  void DropLibraries();
  void AnswerIndexCount(TUpdateData& updateData);

  uint32_t m_dwFreeMemCheckTick;
  // A library per serving name from Initialize to Finalize; a reload fills a new list beside it.
  TReloadableList<TResourceWzl> names_;
  TNamedList<TResourceWzl>& m_FileNameList = names_.Serving();  // the names requests are answered from
  std::recursive_mutex m_LockResource;  // guards the entries and their libraries
  TWorkerPool* pool_ = nullptr;
  TEventLoop* loop_ = nullptr;
  uint8_t m_DefaultIndexBuffer[kIndexReplySize] = {};
  std::function<void()> processMessages_;

  // What ProcessDate was doing, for its exception context line (read right after it threw,
  // while the record it points to is still alive).
  int step_ = 0;
  size_t outBytes_ = 0;
  const TUpdateData* current_ = nullptr;
};

}  // namespace kesh
