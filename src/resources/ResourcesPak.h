// TResourcePakList: the provider of single entries of .PAK archives and of archive summaries.
// Owns the listed archive names, one TResourcePak per name from Initialize on, and the two
// summary blocks. Borrows the archive password list (it must outlive the provider) and the
// workers. The controller fills it (Clear, Add, InsertFirst, Initialize) and runs it every tick;
// every member runs on the loop thread (entry builds run on the workers and read only copies and
// the shared archive file).
//
// TResourcePak: one archive opened with its password. Owns the open file, its deciphered header,
// its index and the cached reply of every entry asked for within the last 30 s (blocks shared
// with the client streams that queue them).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Messages.h"
#include "resources/NamedList.h"
#include "resources/PakFormat.h"
#include "resources/ReplyCache.h"
#include "resources/Resources.h"

namespace kesh {

class TPakPasswordList;

// Sizes of the summary replies: header and body.
inline constexpr size_t kPakSummaryBodySize = 4 + 1 + kKeyDataSize + kChainSize;  // 153
inline constexpr size_t kPakSummaryBodySize20130901 = 4 + 1 + 51;                 // 56
inline constexpr size_t kPakSummaryTokenMax = 50;  // token characters a generation-3 summary carries

class TResourcePak {
 public:
  // How often an archive looks for idle replies, and how long a reply stays without a request.
  static constexpr uint32_t kFreeMemCheckIntervalMs = 10000;
  static constexpr uint32_t kCacheIdleMs = 30000;

  explicit TResourcePak(std::string fileName);
  ~TResourcePak();
  TResourcePak(const TResourcePak&) = delete;
  TResourcePak& operator=(const TResourcePak&) = delete;

  // Opens the file and checks the password the list gives it (the default password without a
  // list); a wrong one is logged and leaves the archive without entries.
  void Initialize(const TPakPasswordList* passwords);
  void Finalize();

  // Without workers (the default) entries are built at once on the caller's thread.
  void SetWorkers(TWorkerPool* pool, TEventLoop* loop) { cache_.SetWorkers(pool, loop); }
  // Replies being built on the workers for this object right now (loop thread).
  size_t BuildsInFlight() const { return cache_.BuildsInFlight(); }
  // Queues the reply for entry `index` for `client` on the stream of `list`: cached, waited for,
  // or built (on a worker when the archive has them). A missing or damaged entry is a 206 reply
  // (damage logged once while the 206 stays cached).
  void Answer(int32_t index, IResourceClient& client, TResourceList& list);
  // The same reply, built at once when not cached: a block shared with this archive's cache.
  TSharedReply Read(int32_t index);

  void FreeOldMemorys();

  // The summary body: 153 bytes (generations 0-2) or 56 (generation 3), and its entry count.
  std::vector<uint8_t> SummaryBody();
  int32_t SummaryCount();

  const std::string& FileName() const { return m_sFileName; }
  const std::string& PassWord() const { return m_sPassWord; }  // UTF-8
  bool PassWordOK() const { return m_boPassWordOK; }
  uint8_t Quellmark() const { return m_btQuellmark; }
  int32_t ImageCount() const { return m_nImageCount; }
  bool HasFile() const { return m_FileStream != nullptr; }
  const TPakFileHeader& Header() const { return m_Header; }
  // Whether entry `index` has a reply in the cache.
  bool IsCached(int32_t index);
  uint64_t CachedBytes();

 private:
  bool Serves(int32_t index) const;
  // What a build of entry `index` reads: immutable copies, safe on a worker.
  TReplyCache::BuildFn MakeBuild(int32_t index) const;

  std::string m_sFileName;
  std::string m_sPassWord;
  uint32_t m_dwFreeMemCheckTick;
  // Replies of the entries asked for, by entry number: an index that claims millions of entries
  // costs nothing until they are asked for.
  TReplyCache cache_;
  int32_t m_nImageCount = 0;
  // Offsets of the index as far as the file holds them; entries beyond it are empty.
  std::vector<int32_t> m_IndexList;
  std::shared_ptr<const TPakFile> m_FileStream;  // shared with entry builds in flight
  bool holdsDescriptor_ = false;  // counted against the providers' descriptor budget
  std::recursive_mutex m_CriticalSection;
  TPakFileHeader m_Header;
  bool m_boPassWordOK = false;
  uint8_t m_btQuellmark = 0;
  uint32_t m_nHeaderEnd = 0;
  TPakFileHeader20130901 m_Header20130901;
  std::vector<TPakIndexHeader20130901> m_IndexArray;
};

class TResourcePakList : public TResourceList {
 public:
  // How often the eviction pass runs over the archives.
  static constexpr uint32_t kFreeMemCheckIntervalMs = 30000;

  TResourcePakList();
  ~TResourcePakList() override;

  // The password list archives are opened with; borrowed, must outlive the provider. Without one
  // every archive is opened with the default password.
  void SetPasswords(const TPakPasswordList* passwords) { passwords_ = passwords; }
  // Called before each archive while Initialize opens them, so a long start keeps serving.
  void SetProcessMessages(std::function<void()> processMessages) { processMessages_ = std::move(processMessages); }

  void Add(const std::string& fileName);
  // Entries are built on `pool` and handed back through `loop` (both borrowed, must outlive the
  // list); set before Initialize.
  void SetWorkers(TWorkerPool* pool, TEventLoop* loop) {
    pool_ = pool;
    loop_ = loop;
  }
  // Puts a name in front of all others (the client folder's own ZaverUI.Pak).
  void InsertFirst(const std::string& fileName);
  int Count();
  std::vector<std::string> Names();

  void Initialize() override;
  void Finalize() override;
  void Clear() override;

  // The reply for entry `index` of the named archive (full path, ASCII case ignored), shared with
  // the archive's cache. Null when the name is not listed, has no archive object, or reading
  // failed.
  TSharedReply Read(const std::string& fileName, int32_t index);
  // The archive object of a listed name, or null; valid until Finalize or Clear.
  TResourcePak* Find(const std::string& fileName);
  uint64_t CachedBytes() override;
  bool IsListed(const std::string& fileName) override { return m_FileNameList.IndexOf(fileName).has_value(); }

 protected:
  void FreeOldMemorys() override;
  void ProcessDate(TUpdateData& updateData) override;
  std::string ExceptionContext() const override;

 private:
  void AnswerIndex(TUpdateData& updateData);

  uint32_t m_dwFreeMemCheckTick;
  std::recursive_mutex m_LockResource;  // guards the entries and the archives attached to them
  // An archive per serving name from Initialize to Finalize; a reload fills a new list beside it.
  TReloadableList<TResourcePak> names_;
  TNamedList<TResourcePak>& m_FileNameList = names_.Serving();  // the names requests are answered from
  std::array<uint8_t, kReplyHeaderSize + kPakSummaryBodySize> m_DefaultIndexBuffer{};
  std::array<uint8_t, kReplyHeaderSize + kPakSummaryBodySize20130901> m_DefaultIndexBuffer20130901{};
  int step_ = 0;  // what ProcessDate was doing, for its exception context line
  const TPakPasswordList* passwords_ = nullptr;
  std::function<void()> processMessages_;
  TWorkerPool* pool_ = nullptr;
  TEventLoop* loop_ = nullptr;
};

}  // namespace kesh
