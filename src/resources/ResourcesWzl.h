// TResourceWzlList: the provider of single images of .WZL image libraries and of each library's
// index count. Owns the listed library names and one TResourceWzl per name while the service
// runs; a TResourceWzl owns its two open files (library and index), its index offsets and the
// reply it built for each image asked for, dropped again after 30 s without a request.
// Borrows the clients named by its queued requests. The controller fills the list (Clear, Add,
// Initialize) and runs it every tick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/Messages.h"
#include "resources/Resources.h"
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

  // The reply for image `index`: the block is owned by the library and valid until the next call
  // into it. False only when building the reply failed (logged).
  bool Read(int32_t index, const uint8_t*& buffer, size_t& count);

  const std::string& FileName() const { return m_sFileName; }
  const std::string& IndexFileName() const { return m_sIndexFileName; }
  bool IsOpen();
  int32_t IndexCount();  // the index's entry count as its header gives it; 0 while closed
  bool IsCached(int32_t index);
  uint64_t CachedBytes();

 private:
  struct TWzlBuffer {
    std::vector<uint8_t> Buffer;  // the complete reply; empty while not loaded
    uint32_t dwLatestTime = 0;    // last hand-out
  };

  const uint8_t* DefaultBuffer();
  // Builds slot `index`'s reply from the file (a 206 when the file cannot serve it); throws on a
  // read or packing failure, leaving the slot unloaded.
  void LoadImage(int32_t index, TWzlBuffer& slot);
  // Caches a header-only 206 for an image the file cannot serve, and says why in the log.
  void Refuse(int32_t index, TWzlBuffer& slot, const std::string& reason);
  void CloseFiles();

  const std::string m_sFileName;
  const std::string m_sIndexFileName;
  uint32_t m_dwFreeMemCheckTick;
  std::vector<TWzlBuffer> m_ImgArr;  // min(ImageCount, stored offsets) slots while open
  std::vector<int32_t> m_IndexList;  // the offsets the index file holds, at most kMaxWzlIndexEntries
  int32_t m_nImageCount = 0;         // ImageCount of the library's header
  TWzxIndexExtent indexExtent_;      // the index's count and how much of it the file covers
  std::vector<int32_t> m_UseIndexList;  // loaded images in load order
  int m_FileStream = -1;
  int m_IndexStream = -1;
  int64_t fileSize_ = 0;  // of the library, at Initialize
  std::recursive_mutex m_CriticalSection;
  uint8_t m_DefaultBuffer[kReplyHeaderSize] = {};
  uint8_t emptySlotBuffer_[kReplyHeaderSize] = {};  // the answer for an entry a short index leaves out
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

  void Add(const std::string& fileName);
  int Count();
  std::vector<std::string> Names();

  void Initialize() override;
  void Finalize() override;
  void Clear() override;

  // Image `index` of the library named `fileName` (ASCII letter case ignored): false when the
  // name is not listed, has no library, or the library failed to build the reply.
  bool Read(const std::string& fileName, int32_t index, const uint8_t*& buffer, size_t& count);
  // The library of the first entry named `fileName`, or null; owned by the list, valid until the
  // next Initialize, Finalize or Clear.
  TResourceWzl* Find(const std::string& fileName);
  uint64_t CachedBytes() override;

 protected:
  void FreeOldMemorys() override;
  void ProcessDate(TUpdateData& updateData) override;
  std::string ExceptionContext() const override;

 private:
  struct Entry {
    std::string name;
    std::unique_ptr<TResourceWzl> library;
  };

  void DropLibraries();
  void AnswerIndexCount(TUpdateData& updateData);

  uint32_t m_dwFreeMemCheckTick;
  std::vector<Entry> m_FileNameList;
  // First entry of each name folded to lower case, so a lookup is one probe instead of a walk.
  std::unordered_map<std::string, size_t> firstByFoldedName_;
  std::recursive_mutex m_LockResource;  // guards the entries and their libraries
  uint8_t m_DefaultIndexBuffer[kIndexReplySize] = {};
  std::function<void()> processMessages_;

  // What ProcessDate was doing, for its exception context line (read right after it threw,
  // while the record it points to is still alive).
  int step_ = 0;
  size_t outBytes_ = 0;
  const TUpdateData* current_ = nullptr;
};

}  // namespace kesh
