#include "resources/ResourcesPak.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "crypto/PasswordToken.h"
#include "platform/CodePage.h"
#include "platform/DescriptorBudget.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/TickClock.h"
#include "resources/PakPasswords.h"

namespace kesh {
namespace {

// Step numbers of the provider's exception context line.
constexpr int kStepEntryRead = 9;
constexpr int kStepEntrySend = 10;
constexpr int kStepEntrySent = 11;
constexpr int kStepSummary = 14;

// Step numbers of an entry read (the exception line of TResourcePak::Read names the last one).
constexpr int kStepSeek = 1;
constexpr int kStepRecordRead = 2;
constexpr int kStepSizeDecision = 3;
constexpr int kStepStoredCheck = 4;
constexpr int kStepStoredBuffer = 5;
constexpr int kStepStoredData = 6;
constexpr int kStepStoredHeader = 7;
constexpr int kStepRawSize = 8;
constexpr int kStepRawCheck = 9;
constexpr int kStepRawBuffer = 99;
constexpr int kStepRawRecord = 100;
constexpr int kStepRawData = 10;
constexpr int kStepRawCompress = 11;
constexpr int kStepRawChoose = 12;
constexpr int kStepReplyBuild = 14;
constexpr int kStepEmptyDone = 190;

// An image of this many pixels or fewer has nothing a client could draw and gets no reply.
constexpr int32_t kMinImagePixels = 16;
// The raw-size rule asks for up to 4 times the pixel rows a writer stores (15 to 32 bits per
// pixel), so a last entry legitimately runs past the end of the file; beyond 4 times what the file
// holds from the entry on, the record is damaged and would only make us allocate for nothing.
constexpr int64_t kRawSizeOverreadFactor = 4;
// Reply blocks carry a signed 32-bit size.
constexpr int64_t kMaxReplyBlock = std::numeric_limits<int32_t>::max();
// Body of a generation-3 entry before its data: type, compression, encryption flag, length.
constexpr size_t kEntryPrefixSize20130901 = 7;

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void WriteHeader(uint8_t* block, uint16_t code, size_t bodyLength) {
  auto header = BuildReplyHeader(code, BodyChecksum(block + kReplyHeaderSize, bodyLength),
                                 static_cast<uint32_t>(bodyLength));
  std::memcpy(block, header.data(), kReplyHeaderSize);
}

}  // namespace

// --- TResourcePak -------------------------------------------------------------------------

TResourcePak::TResourcePak(std::string fileName)
    : m_sFileName(std::move(fileName)), m_dwFreeMemCheckTick(GetTickCount()) {
  cache_.SetOnProblem([](uint64_t, const std::string& problem) { AddLogLines(problem); });
}

TResourcePak::~TResourcePak() { Finalize(); }

void TResourcePak::Finalize() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  cache_.Clear();
  m_IndexList.clear();
  m_IndexArray.clear();
  m_FileStream.reset();
  if (holdsDescriptor_) ReleaseProviderDescriptors(1);
  holdsDescriptor_ = false;
}

void TResourcePak::Initialize(const TPakPasswordList* passwords) {
  Finalize();
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  m_nImageCount = 0;
  m_boPassWordOK = false;
  if (!FileExists(m_sFileName)) return;
  // An archive that would eat into the descriptors kept for clients stays closed (206).
  if (!HoldProviderDescriptors(1, m_sFileName)) return;
  holdsDescriptor_ = true;
  std::string error;
  // Shared with the entry builds in flight, so a stop or reload never closes it under them.
  if (std::optional<TPakFile> opened = TPakFile::Open(m_sFileName, &error)) {
    m_FileStream = std::make_shared<const TPakFile>(std::move(*opened));
  }
  if (!m_FileStream) {
    AddLogLine("无法打开文件: " + m_sFileName + " (" + error + ")");
    ReleaseProviderDescriptors(1);
    holdsDescriptor_ = false;
    return;
  }
  m_sPassWord = passwords != nullptr ? passwords->LookupPassword(m_sFileName) : std::string(kDefaultPakPassword);
  const std::string password = Utf8ToGbk(m_sPassWord);
  try {
    TPakOpenState state = OpenPakArchive(*m_FileStream, password, true);
    m_btQuellmark = state.generation;
    m_Header = state.header;
    m_Header20130901 = state.header20130901;
    m_nHeaderEnd = state.headerEnd;
    m_boPassWordOK = state.passwordOK;
    if (!m_boPassWordOK) {
      // No password opens a file that is no archive: saying "wrong password" would send the
      // operator looking in the wrong place.
      AddLogLine(state.notArchive.empty() ? "密码错误:" + m_sFileName
                                          : "不是Pak文件: " + m_sFileName + " (" + state.notArchive + ")");
      return;
    }
    std::string problem;
    // The entry count is what the index in the file holds, never what the header claims: a
    // damaged header must not announce entries that are not there to every client.
    constexpr size_t kMaxEntryCount = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (m_btQuellmark == 3) {
      m_IndexArray = ReadPakIndex20130901(*m_FileStream, state, password, &problem);
      m_nImageCount = static_cast<int32_t>(std::min(m_IndexArray.size(), kMaxEntryCount));
    } else {
      m_IndexList = ReadPakIndex(*m_FileStream, state, &problem);
      m_nImageCount = static_cast<int32_t>(std::min(m_IndexList.size(), kMaxEntryCount));
    }
    if (!problem.empty()) AddLogLine("Pak文件索引损坏: " + m_sFileName + " (" + problem + ")");
  } catch (const std::exception& failure) {
    AddLogLine("[Exception] TResourcePak::Initialize " + m_sFileName);
    AddLogLine(failure.what());
    Finalize();
    m_nImageCount = 0;
    m_boPassWordOK = false;
  }
}


namespace {

// What one entry build reads; copies only, so it may run on a worker while the archive changes.
struct EntryJob {
  std::shared_ptr<const TPakFile> file;
  std::string fileName;
  int32_t index;
};

// A cached 206: the damage is logged once while it stays in the cache.
TBuiltReply Damaged(const EntryJob& job, const std::string& why) {
  return {HeaderOnlyReply(kReplyNotAvailable), true,
          "Pak文件数据损坏: " + job.fileName + " Index:" + std::to_string(job.index) + " (" + why + ")"};
}

// An entry of generations 0-2 at `pos`, its record deciphered with `key`; `nError` follows the
// steps for the exception context line.
TBuiltReply BuildEntry(const EntryJob& job, int64_t pos, uint32_t headerEnd, const TKeyMaterial& key, int& nError) {
  if (pos <= 0) {
    nError = kStepEmptyDone;
    return {HeaderOnlyReply(kReplyStoredData), true, {}};  // an empty entry
  }
  const TPakFile& file = *job.file;
  nError = kStepSeek;
  if (pos < static_cast<int64_t>(headerEnd) || file.Available(pos) < static_cast<int64_t>(kPakImageInfoSize)) {
    return Damaged(job, "entry offset " + std::to_string(pos) + " outside the data of a " + std::to_string(file.Size()) +
                            "-byte file");
  }
  nError = kStepRecordRead;
  TPakRecordBytes stored{};
  if (file.ReadInto(pos, stored.data(), stored.size()) < stored.size()) return Damaged(job, "entry record cut short");
  const TPakImageInfo info = ParsePakImageInfo(CipherPakImageInfo(stored, key));
  nError = kStepSizeDecision;
  // Nothing a client could draw: 206 each time, nothing kept, nothing logged.
  if (int32_t{info.nWidth} * int32_t{info.nHeight} <= kMinImagePixels) return {HeaderOnlyReply(kReplyNotAvailable), false, {}};
  const int64_t dataAt = pos + static_cast<int64_t>(kPakImageInfoSize);
  const int64_t available = file.Available(dataAt);
  // Enciphering the deciphered record again gives back the stored bytes (the 16-byte message is
  // one keystream xor), so the stored record goes into the reply as it is.
  if (info.Length > 0) {
    nError = kStepStoredCheck;
    if (info.Length > available) {
      return Damaged(job, "entry of " + std::to_string(info.Length) + " bytes, the file holds " +
                              std::to_string(available) + " after its record");
    }
    nError = kStepStoredBuffer;
    const size_t bodySize = static_cast<size_t>(info.Length) + kPakImageInfoSize;
    std::vector<uint8_t> block(kReplyHeaderSize + bodySize);
    std::memcpy(block.data() + kReplyHeaderSize, stored.data(), stored.size());
    nError = kStepStoredData;
    size_t got = file.ReadInto(dataAt, block.data() + kReplyHeaderSize + kPakImageInfoSize, static_cast<size_t>(info.Length));
    if (got < static_cast<size_t>(info.Length)) return Damaged(job, "entry data cut short");
    nError = kStepStoredHeader;
    WriteHeader(block.data(), kReplyStoredData, bodySize);
    return {MakeSharedReply(std::move(block)), true, {}};
  }
  nError = kStepRawSize;
  std::optional<int64_t> rawSize = PakRawDataSize(info);
  nError = kStepRawCheck;
  if (!rawSize) {
    return Damaged(job, "negative image size " + std::to_string(info.nWidth) + "x" + std::to_string(info.nHeight));
  }
  const int64_t n = *rawSize;
  if (n > kRawSizeOverreadFactor * available ||
      n + static_cast<int64_t>(kPakImageInfoSize + kReplyHeaderSize) > kMaxReplyBlock) {
    return Damaged(job, "raw image of " + std::to_string(n) + " bytes, the file holds " + std::to_string(available) +
                            " after its record");
  }
  nError = kStepRawBuffer;
  // Bytes past the end of the file stay zero.
  std::vector<uint8_t> raw(kPakImageInfoSize + static_cast<size_t>(n), 0);
  nError = kStepRawRecord;
  std::memcpy(raw.data(), stored.data(), stored.size());
  nError = kStepRawData;
  file.ReadInto(dataAt, raw.data() + kPakImageInfoSize, static_cast<size_t>(n));
  nError = kStepRawCompress;
  std::vector<uint8_t> packed;
  bool packedOK = true;
  try {
    packed = PackBuffer(raw.data(), raw.size());
  } catch (const std::exception&) {
    packedOK = false;  // sent as it is
  }
  nError = kStepRawChoose;
  const bool compress = packedOK && packed.size() < raw.size();
  nError = kStepReplyBuild;
  return {MakeSharedReply(compress ? BuildReplyBlock(kReplyPackedData, packed.data(), packed.size())
                                   : BuildReplyBlock(kReplyStoredData, raw.data(), raw.size())),
          true,
          {}};
}

TBuiltReply BuildEntry20130901(const EntryJob& job, const TPakIndexHeader20130901& record) {
  const TPakFile& file = *job.file;
  if (record.Offset < kPakDataStart20130901 || record.Offset >= file.Size() || record.Length <= 0) {
    return {HeaderOnlyReply(kReplyNotAvailable), false, {}};
  }
  if (!PakRecordReadable20130901(record, file.Size())) {
    return Damaged(job, "entry of " + std::to_string(PakStoredSize20130901(record)) + " bytes at offset " +
                            std::to_string(record.Offset) + " runs past the end of a " + std::to_string(file.Size()) +
                            "-byte file");
  }
  const size_t n = static_cast<size_t>(PakStoredSize20130901(record));
  std::vector<uint8_t> block(kReplyHeaderSize + kEntryPrefixSize20130901 + n);
  uint8_t* body = block.data() + kReplyHeaderSize;
  body[0] = record.FileType;
  body[1] = record.btCompType;
  body[2] = record.btEncrypt;
  Put32(body + 3, static_cast<uint32_t>(record.Length));
  if (file.ReadInto(record.Offset, body + kEntryPrefixSize20130901, n) < n) return Damaged(job, "entry data cut short");
  WriteHeader(block.data(), kReplyStoredData, kEntryPrefixSize20130901 + n);
  return {MakeSharedReply(std::move(block)), true, {}};
}

}  // namespace

bool TResourcePak::Serves(int32_t index) const {
  if (index < 0 || index >= m_nImageCount || !m_FileStream) return false;
  return m_btQuellmark != 3 || static_cast<size_t>(index) < m_IndexArray.size();
}

TReplyCache::BuildFn TResourcePak::MakeBuild(int32_t index) const {
  EntryJob job{m_FileStream, m_sFileName, index};
  // A read that fails is logged with the step it reached, as a context line and the message; the
  // request gets 206 and the next one tries again.
  auto failed = [job](const std::string& context, const std::exception& error) {
    return TBuiltReply{HeaderOnlyReply(kReplyNotAvailable), false,
                       context + " " + job.fileName + " Index:" + std::to_string(job.index) + "\n" + error.what()};
  };
  if (m_btQuellmark == 3) {
    TPakIndexHeader20130901 record = m_IndexArray[static_cast<size_t>(index)];
    return [job, record, failed] {
      try {
        return BuildEntry20130901(job, record);
      } catch (const std::exception& error) {
        return failed("[Exception] TResourcePak::Read_20130901 nError:0", error);
      }
    };
  }
  const int64_t pos = m_IndexList[static_cast<size_t>(index)];
  const TKeyMaterial key{m_Header.KeyData, m_Header.Chain};
  const uint32_t headerEnd = m_nHeaderEnd;
  return [job, pos, headerEnd, key, failed] {
    int nError = 0;
    try {
      return BuildEntry(job, pos, headerEnd, key, nError);
    } catch (const std::exception& error) {
      return failed("[Exception] TResourcePak::Read nError:" + std::to_string(nError), error);
    }
  };
}

void TResourcePak::Answer(int32_t index, IResourceClient& client, TResourceList& list) {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  if (!Serves(index)) {
    client.SendReply(list, HeaderOnlyReply(kReplyNotAvailable));
  } else if (m_btQuellmark != 3 && static_cast<size_t>(index) >= m_IndexList.size()) {
    // Beyond what the file holds of the index: an empty entry, answered without a slot.
    client.SendReply(list, HeaderOnlyReply(kReplyStoredData));
  } else {
    cache_.Answer(static_cast<uint64_t>(index), client, list, true, [&] { return MakeBuild(index); });
  }
}

TSharedReply TResourcePak::Read(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  if (!Serves(index)) return HeaderOnlyReply(kReplyNotAvailable);
  if (m_btQuellmark != 3 && static_cast<size_t>(index) >= m_IndexList.size()) return HeaderOnlyReply(kReplyStoredData);
  return cache_.Read(static_cast<uint64_t>(index), [&] { return MakeBuild(index); });
}

int32_t TResourcePak::SummaryCount() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  if (m_btQuellmark == 3) return static_cast<int32_t>(m_IndexArray.size());
  return m_boPassWordOK ? m_nImageCount : 0;
}

std::vector<uint8_t> TResourcePak::SummaryBody() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  const uint32_t entryCount = static_cast<uint32_t>(SummaryCount());
  if (m_btQuellmark == 3) {
    std::vector<uint8_t> body(kPakSummaryBodySize20130901, 0);
    Put32(body.data(), entryCount);
    body[4] = m_btQuellmark;
    std::string token = PasswordToken(Utf8ToGbk(m_sPassWord));
    if (token.size() > kPakSummaryTokenMax) token.resize(kPakSummaryTokenMax);
    body[5] = static_cast<uint8_t>(token.size());
    std::memcpy(body.data() + 6, token.data(), token.size());
    return body;
  }
  std::vector<uint8_t> body(kPakSummaryBodySize, 0);
  Put32(body.data(), entryCount);
  body[4] = m_btQuellmark;
  std::memcpy(body.data() + 5, m_Header.KeyData.data(), kKeyDataSize);
  std::memcpy(body.data() + 5 + kKeyDataSize, m_Header.Chain.data(), kChainSize);
  return body;
}

bool TResourcePak::IsCached(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  return index >= 0 && cache_.IsCached(static_cast<uint64_t>(index));
}

uint64_t TResourcePak::CachedBytes() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  return cache_.Bytes();
}

uint64_t TResourcePakList::CachedBytes() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  uint64_t total = 0;
  for (const auto& entry : m_FileNameList) {
    if (entry.item) total += entry.item->CachedBytes();
  }
  return total;
}

void TResourcePak::FreeOldMemorys() {
  const uint32_t now = GetTickCount();
  if (TickDiff(now, m_dwFreeMemCheckTick) <= kFreeMemCheckIntervalMs) return;
  m_dwFreeMemCheckTick = now;
  std::unique_lock<std::recursive_mutex> guard(m_CriticalSection, std::try_to_lock);
  if (!guard.owns_lock() || !m_FileStream) return;
  cache_.EvictIdle(now, kCacheIdleMs);
}

// --- TResourcePakList ---------------------------------------------------------------------

TResourcePakList::TResourcePakList() : TResourceList(stPak), m_dwFreeMemCheckTick(GetTickCount()) {}

TResourcePakList::~TResourcePakList() = default;

void TResourcePakList::Add(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  names_.Filling().Add(fileName);
}

void TResourcePakList::InsertFirst(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  names_.Filling().InsertFirst(fileName);
}

int TResourcePakList::Count() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  return static_cast<int>(names_.Filling().Size());
}

std::vector<std::string> TResourcePakList::Names() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  return names_.Filling().Names();
}

void TResourcePakList::Initialize() {
  TResourceList::Initialize();
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  // The serving archives keep answering while the new ones open (their events run inside).
  for (size_t i = 0; i < names_.Filling().Size(); ++i) {
    if (processMessages_) processMessages_();
    // The list may have been cleared by a command that ran inside processMessages_.
    if (i >= names_.Filling().Size()) break;
    auto pak = std::make_unique<TResourcePak>(names_.Filling()[i].name);
    pak->SetWorkers(pool_, loop_);
    pak->Initialize(passwords_);
    names_.Filling()[i].item = std::move(pak);
  }
  names_.Swap();
}

void TResourcePakList::Finalize() {
  TResourceList::Finalize();
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  names_.Swap();
  m_FileNameList.DropItems();
  names_.DropRetired(true);
}

void TResourcePakList::Clear() {
  TResourceList::Clear();
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  names_.Clear();
}

TResourcePak* TResourcePakList::Find(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  auto* entry = m_FileNameList.Find(fileName);
  return entry != nullptr ? entry->item.get() : nullptr;
}

TSharedReply TResourcePakList::Read(const std::string& fileName, int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  TResourcePak* pak = Find(fileName);
  if (pak == nullptr) return nullptr;
  return pak->Read(index);
}

void TResourcePakList::ProcessDate(TUpdateData& updateData) {
  switch (updateData.DataType) {
    case utImage: {
      step_ = kStepEntryRead;
      TResourcePak* pak = Find(updateData.FileName);
      if (pak == nullptr) {
        updateData.ClientObject->MakeGhost();  // not a listed archive (or not open yet)
        return;
      }
      step_ = kStepEntrySend;
      pak->Answer(updateData.Index, *updateData.ClientObject, *this);
      step_ = kStepEntrySent;
      return;
    }
    case utIndex:
      step_ = kStepSummary;
      AnswerIndex(updateData);
      return;
    default:
      return;  // whole files are not served from archives: no reply
  }
}

void TResourcePakList::AnswerIndex(TUpdateData& updateData) {
  std::unique_lock<std::recursive_mutex> guard(m_LockResource);
  TResourcePak* pak = Find(updateData.FileName);
  const uint8_t* block = nullptr;
  size_t size = 0;
  if (pak == nullptr) {
    std::fill_n(m_DefaultIndexBuffer.begin(), kReplyHeaderSize, 0);
    WriteHeader(m_DefaultIndexBuffer.data(), kReplyNotAvailable, 0);
    block = m_DefaultIndexBuffer.data();
    size = kReplyHeaderSize;
  } else {
    const std::vector<uint8_t> body = pak->SummaryBody();
    const uint16_t code = pak->SummaryCount() >= 1 ? kReplyStoredData : kReplyNotAvailable;
    uint8_t* target = pak->Quellmark() == 3 ? m_DefaultIndexBuffer20130901.data() : m_DefaultIndexBuffer.data();
    size = kReplyHeaderSize + body.size();
    std::memcpy(target + kReplyHeaderSize, body.data(), body.size());
    WriteHeader(target, code, body.size());
    block = target;
  }
  guard.unlock();  // the client's counter lock is taken after the resource locks are released
  updateData.ClientObject->SendSocket(*this, block, size);
}

std::string TResourcePakList::ExceptionContext() const {
  return "[Exception] TResourcePakList::ProcessDate:" + std::to_string(step_);
}

void TResourcePakList::FreeOldMemorys() {
  {
    // Objects a reload replaced while replies were built for them go once those are answered.
    std::lock_guard<std::recursive_mutex> guard(m_LockResource);
    names_.DropRetired(false);
  }
  const uint32_t now = GetTickCount();
  if (TickDiff(now, m_dwFreeMemCheckTick) <= kFreeMemCheckIntervalMs) return;
  m_dwFreeMemCheckTick = now;
  std::unique_lock<std::recursive_mutex> guard(m_LockResource, std::try_to_lock);
  if (!guard.owns_lock()) return;
  for (auto& entry : m_FileNameList) {
    if (entry.item != nullptr) entry.item->FreeOldMemorys();
  }
}

}  // namespace kesh
