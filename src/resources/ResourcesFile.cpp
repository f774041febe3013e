#include "resources/ResourcesFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/TickClock.h"
#include "protocol/Messages.h"

namespace kesh {
namespace {

// Step numbers of the exception context line: which kind of request was being answered.
constexpr int kStepData = 0;
constexpr int kStepMap = 3;
constexpr int kStepWav = 6;
constexpr int kStepSelf = 9;

}  // namespace

TResourceFileList::TResourceBuffer::~TResourceBuffer() {
  if (FileStream >= 0) close(FileStream);
}

TResourceFileList::TResourceFileList(TSocketType socketType)
    : TResourceList(socketType), m_dwFreeMemCheckTick(GetTickCount()) {}

TResourceFileList::~TResourceFileList() = default;

void TResourceFileList::Add(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  firstByFoldedName_.emplace(ToLowerAscii(fileName), m_FileNameList.size());
  m_FileNameList.push_back({fileName, nullptr});
}

int TResourceFileList::Count() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  return static_cast<int>(m_FileNameList.size());
}

std::vector<std::string> TResourceFileList::Names() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  std::vector<std::string> names;
  names.reserve(m_FileNameList.size());
  for (const Entry& entry : m_FileNameList) names.push_back(entry.name);
  return names;
}

bool TResourceFileList::IsOpen(int index) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  return index >= 0 && static_cast<size_t>(index) < m_FileNameList.size() && m_FileNameList[index].record != nullptr;
}

bool TResourceFileList::IsCached(int index) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  return IsOpen(index) && !m_FileNameList[index].record->Buffer.empty();
}

uint64_t TResourceFileList::CachedBytes() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  uint64_t total = 0;
  for (const Entry& entry : m_FileNameList) {
    if (entry.record) total += entry.record->Buffer.size();
  }
  return total;
}

void TResourceFileList::DropRecords() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  for (Entry& entry : m_FileNameList) entry.record.reset();
}

void TResourceFileList::Initialize() {
  TResourceList::Initialize();
  DropRecords();
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  for (size_t i = 0; i < m_FileNameList.size(); ++i) {
    if (!FileExists(m_FileNameList[i].name)) continue;
    if (processMessages_) processMessages_();
    // The list may have been cleared by a command that ran inside processMessages_.
    if (i >= m_FileNameList.size()) break;
    Entry& entry = m_FileNameList[i];
    std::string error;
    int fd = OpenRegularFileForReading(entry.name, &error);
    if (fd < 0) {
      AddLogLine("无法打开文件: " + entry.name + " (" + error + ")");
      continue;
    }
    auto record = std::make_unique<TResourceBuffer>();
    record->dwLatestTime = GetTickCount();
    record->FileStream = fd;
    entry.record = std::move(record);
  }
}

void TResourceFileList::Finalize() {
  TResourceList::Finalize();
  DropRecords();
}

void TResourceFileList::Clear() {
  TResourceList::Clear();
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  m_FileNameList.clear();
  firstByFoldedName_.clear();
}

const uint8_t* TResourceFileList::DefaultBuffer(uint16_t code) {
  auto header = BuildReplyHeader(code, 0, 0);
  std::copy(header.begin(), header.end(), m_DefaultBuffer);
  return m_DefaultBuffer;
}

bool TResourceFileList::Read(const std::string& fileName, const uint8_t*& buffer, size_t& count) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  try {
    auto found = firstByFoldedName_.find(ToLowerAscii(fileName));
    if (found == firstByFoldedName_.end()) {
      buffer = DefaultBuffer(kReplyNotAvailable);
      count = kReplyHeaderSize;
      return true;
    }
    TResourceBuffer* record = m_FileNameList[found->second].record.get();
    if (record == nullptr) return false;
    if (record->Buffer.empty()) {
      std::vector<uint8_t> block = PackFile(record->FileStream, kReplyHeaderSize);
      size_t packedSize = block.size() - kReplyHeaderSize;
      auto header = BuildReplyHeader(kReplyPackedData, BodyChecksum(block.data() + kReplyHeaderSize, packedSize),
                                     static_cast<uint32_t>(packedSize));
      std::copy(header.begin(), header.end(), block.begin());
      record->Buffer = std::move(block);
    }
    record->dwLatestTime = GetTickCount();
    buffer = record->Buffer.data();
    count = record->Buffer.size();
    return true;
  } catch (const std::exception& error) {
    AddLogLine("[Exception] TResourceFileList::Read");
    AddLogLine(error.what());
    return false;
  }
}

void TResourceFileList::ProcessDate(TUpdateData& updateData) {
  if (updateData.DataType != utFiles) return;
  switch (updateData.Directory) {
    case dtData: step_ = kStepData; break;
    case dtMap: step_ = kStepMap; break;
    case dtWav: step_ = kStepWav; break;
    case dtSelf:
      step_ = kStepSelf;
      AnswerPasswordList(updateData);
      return;
    default:
      return;  // music and unknown folders get no reply
  }
  const uint8_t* buffer = nullptr;
  size_t count = 0;
  if (Read(updateData.FileName, buffer, count)) {
    updateData.ClientObject->SendSocket(*this, buffer, count);
  } else {
    updateData.ClientObject->MakeGhost();
  }
}

void TResourceFileList::AnswerPasswordList(TUpdateData& updateData) {
  std::string text;
  if (passwordList_ != nullptr) {
    for (const std::string& line : *passwordList_) text += line + "\r\n";
  }
  std::string bytes = Utf8ToGbk(text);
  std::vector<uint8_t> packed;
  if (!bytes.empty()) packed = PackBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::vector<uint8_t> block = BuildReplyBlock(kReplyPackedData, packed.data(), packed.size());
  updateData.ClientObject->SendSocket(*this, block.data(), block.size());
}

std::string TResourceFileList::ExceptionContext() const {
  return "TResourceFileList::ProcessDate:" + std::to_string(step_);
}

void TResourceFileList::FreeOldMemorys() {
  uint32_t now = GetTickCount();
  if (TickDiff(now, m_dwFreeMemCheckTick) <= kFreeMemCheckIntervalMs) return;
  m_dwFreeMemCheckTick = now;
  std::unique_lock<std::recursive_mutex> guard(m_LockResource, std::try_to_lock);
  if (!guard.owns_lock()) return;
  for (Entry& entry : m_FileNameList) {
    TResourceBuffer* record = entry.record.get();
    if (record == nullptr || record->Buffer.empty()) continue;
    if (TickDiff(now, record->dwLatestTime) > kCacheIdleMs) {
      std::vector<uint8_t>().swap(record->Buffer);  // give the memory back, not just the size
    }
  }
}

}  // namespace kesh
