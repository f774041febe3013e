// TResourceFileList: the provider of whole files (one instance each for Data, Map and Wav).
// Owns the listed names, one open file per name that existed at Initialize, and each file's
// cached reply (header + zlib body), dropped after 30 s without a request.
// Borrows the archive password list (the Data instance answers the dtSelf request with it).
// The controller fills it (Clear, Add, Initialize) and runs it every tick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/Messages.h"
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
  // Called between files while Initialize opens them, so a long start keeps the service alive.
  void SetProcessMessages(std::function<void()> processMessages) { processMessages_ = std::move(processMessages); }

  void Add(const std::string& fileName);
  int Count();
  std::vector<std::string> Names();
  // Whether the listed name at `index` has an open file (was found at Initialize).
  bool IsOpen(int index);
  // Whether the listed name at `index` has a cached reply.
  bool IsCached(int index);
  uint64_t CachedBytes() override;

  void Initialize() override;
  void Finalize() override;
  void Clear() override;

  // Looks `fileName` up ignoring ASCII letter case and hands out its reply: the cached block, or
  // a header-only 206 (not listed) or 202 (listed, but no reply could be built). The block is
  // owned by the provider and valid until the next call into it. False when the name is listed
  // without an open file, or reading failed (logged).
  bool Read(const std::string& fileName, const uint8_t*& buffer, size_t& count);

 protected:
  void FreeOldMemorys() override;
  void ProcessDate(TUpdateData& updateData) override;
  std::string ExceptionContext() const override;

 private:
  struct TResourceBuffer {
    std::vector<uint8_t> Buffer;  // complete reply, empty while not cached
    uint32_t dwLatestTime = 0;
    int FileStream = -1;          // open descriptor, closed with the record
    ~TResourceBuffer();
  };
  struct Entry {
    std::string name;
    std::unique_ptr<TResourceBuffer> record;
  };

  void DropRecords();
  void AnswerPasswordList(TUpdateData& updateData);
  const uint8_t* DefaultBuffer(uint16_t code);

  std::recursive_mutex m_LockResource;  // guards the entries and their records
  std::vector<Entry> m_FileNameList;
  // First entry of each name folded to lower case, so a lookup is one probe instead of a walk.
  std::unordered_map<std::string, size_t> firstByFoldedName_;
  uint32_t m_dwFreeMemCheckTick;
  uint8_t m_DefaultBuffer[kReplyHeaderSize] = {};
  int step_ = 0;  // what ProcessDate was doing, for its exception context line
  const std::vector<std::string>* passwordList_ = nullptr;
  std::function<void()> processMessages_;
};

}  // namespace kesh
