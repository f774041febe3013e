#include "resources/ResourcesWzl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/TickClock.h"

namespace kesh {
namespace {

// Step numbers of the exception context line: where ProcessDate was when it failed.
constexpr int kStepReadImage = 9;
constexpr int kStepSendImage = 10;
constexpr int kStepImageSent = 11;
constexpr int kStepFindLibrary = 14;
constexpr int kStepLibraryFound = 15;
constexpr int kStepLibraryNotFound = 16;
constexpr int kStepSendIndex = 17;

// Reads up to `count` bytes at `offset`, fewer only at the end of the file. Throws on an error.
size_t ReadAt(int fd, uint8_t* into, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = pread(fd, into + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("read failed: ") + std::strerror(errno));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

int64_t FileSizeOf(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) throw std::runtime_error(std::string("fstat failed: ") + std::strerror(errno));
  return static_cast<int64_t>(info.st_size);
}

int OpenForReading(const std::string& path) {
  std::string error;
  int fd = OpenRegularFileForReading(path, &error);
  if (fd < 0) AddLogLine("无法打开文件: " + path + " (" + error + ")");
  return fd;
}

// `path` itself, or the file in its folder whose name differs only in ASCII letter case: index
// files copied from Windows keep whatever spelling their tool gave them.
std::optional<std::string> FindFileIgnoringCase(const std::string& path) {
  if (FileExists(path)) return path;
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = path.substr(folder.size());
  for (const FolderEntry& entry : ListFolder(folder.empty() ? "." : folder)) {
    if (!entry.isFolder && EqualsIgnoreAsciiCase(entry.name, name)) return folder + entry.name;
  }
  return std::nullopt;
}

void LogBadLibrary(const std::string& fileName, const std::string& reason) {
  AddLogLine("图库文件无效: " + fileName + " (" + reason + ")");
}

}  // namespace

// ---- TResourceWzl ----

TResourceWzl::TResourceWzl(std::string fileName, std::string indexFileName)
    : m_sFileName(std::move(fileName)), m_sIndexFileName(std::move(indexFileName)), m_dwFreeMemCheckTick(GetTickCount()) {}

TResourceWzl::~TResourceWzl() { Finalize(); }

void TResourceWzl::CloseFiles() {
  if (m_FileStream >= 0) close(m_FileStream);
  if (m_IndexStream >= 0) close(m_IndexStream);
  m_FileStream = -1;
  m_IndexStream = -1;
}

void TResourceWzl::Finalize() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  std::vector<TWzlBuffer>().swap(m_ImgArr);
  std::vector<int32_t>().swap(m_UseIndexList);
  std::vector<int32_t>().swap(m_IndexList);
  m_nImageCount = 0;
  indexExtent_ = {};
  CloseFiles();
  fileSize_ = 0;
}

void TResourceWzl::Initialize() {
  Finalize();
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  if (!FileExists(m_sFileName)) return;
  try {
    m_FileStream = OpenForReading(m_sFileName);
    if (m_FileStream < 0) return;
    fileSize_ = FileSizeOf(m_FileStream);
    uint8_t head[kWzlHeaderSize];
    std::optional<TWzlImageHeader> header = ParseWzlHeader(head, ReadAt(m_FileStream, head, sizeof head, 0));
    if (!header) {
      LogBadLibrary(m_sFileName, "header shorter than " + std::to_string(kWzlHeaderSize) + " bytes");
      Finalize();
      return;
    }
    if (header->ImageCount < 0) {
      LogBadLibrary(m_sFileName, "negative image count " + std::to_string(header->ImageCount));
      Finalize();
      return;
    }
    LoadIndex();
    if (m_IndexStream < 0) {
      Finalize();
      return;
    }
    m_nImageCount = header->ImageCount;
    // Only an image with a stored offset needs a slot; the index file bounds the slots, so a huge
    // count in either header allocates nothing.
    m_ImgArr.resize(std::min(static_cast<size_t>(header->ImageCount), m_IndexList.size()));
  } catch (const std::exception& error) {
    LogBadLibrary(m_sFileName, error.what());
    Finalize();
  }
}

void TResourceWzl::LoadIndex() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  std::vector<int32_t>().swap(m_IndexList);
  indexExtent_ = {};
  if (m_IndexStream >= 0) close(m_IndexStream);
  m_IndexStream = -1;
  std::optional<std::string> path = FindFileIgnoringCase(m_sIndexFileName);
  if (!path) {
    AddLogLine("图库索引文件不存在: " + m_sIndexFileName);
    return;
  }
  m_IndexStream = OpenForReading(*path);
  if (m_IndexStream < 0) return;
  int64_t indexSize = FileSizeOf(m_IndexStream);
  uint8_t head[kWzxHeaderSize];
  std::optional<int32_t> count = ParseWzxCount(head, ReadAt(m_IndexStream, head, sizeof head, 0));
  if (!count) {
    LogBadLibrary(*path, "header shorter than " + std::to_string(kWzxHeaderSize) + " bytes");
    close(m_IndexStream);
    m_IndexStream = -1;
    return;
  }
  // The count stands as given; entries past the end of a short file are empty slots, answered
  // without being stored, so the count sizes no allocation.
  TWzxIndexExtent extent = WzxIndexExtent(*count, indexSize, kMaxWzlIndexEntries);
  if (extent.covered < extent.count) {
    AddLogLine("图库索引较短: " + *path + " (" + std::to_string(extent.count) + " entries, the file holds " +
               std::to_string(extent.covered) + "; the rest are empty)");
  }
  if (extent.stored < extent.covered) {
    LogBadLibrary(*path, std::to_string(extent.covered) + " entries, only the first " +
                             std::to_string(kMaxWzlIndexEntries) + " are served");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(extent.ReadBytes(indexSize)));
  size_t got = ReadAt(m_IndexStream, bytes.data(), bytes.size(), kWzxHeaderSize);
  bytes.resize(got);
  m_IndexList = ParseWzxOffsets(bytes.data(), bytes.size());
  indexExtent_ = extent;
}

bool TResourceWzl::IsOpen() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  return m_FileStream >= 0;
}

int32_t TResourceWzl::IndexCount() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  return m_FileStream >= 0 ? indexExtent_.count : 0;
}

bool TResourceWzl::IsCached(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  return index >= 0 && static_cast<size_t>(index) < m_ImgArr.size() && !m_ImgArr[index].Buffer.empty();
}

uint64_t TResourceWzl::CachedBytes() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  uint64_t total = 0;
  for (const TWzlBuffer& slot : m_ImgArr) total += slot.Buffer.size();
  return total;
}

uint64_t TResourceWzlList::CachedBytes() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  uint64_t total = 0;
  for (const Entry& entry : m_FileNameList) {
    if (entry.library) total += entry.library->CachedBytes();
  }
  return total;
}

const uint8_t* TResourceWzl::DefaultBuffer() {
  auto header = BuildReplyHeader(kReplyNotAvailable, 0, 0);
  std::copy(header.begin(), header.end(), m_DefaultBuffer);
  return m_DefaultBuffer;
}

bool TResourceWzl::Read(int32_t index, const uint8_t*& buffer, size_t& count) {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  if (m_FileStream < 0 || index < 0 || index >= indexExtent_.count || index >= m_nImageCount) {
    buffer = DefaultBuffer();
    count = kReplyHeaderSize;
    return true;
  }
  if (index >= indexExtent_.covered) {
    // Past the end of a short index: an empty slot.
    auto header = BuildReplyHeader(kReplyStoredData, 0, 0);
    std::copy(header.begin(), header.end(), emptySlotBuffer_);
    buffer = emptySlotBuffer_;
    count = kReplyHeaderSize;
    return true;
  }
  if (static_cast<size_t>(index) >= m_ImgArr.size()) {
    // Held by the file but past the entries kept in memory (logged when the index was read).
    buffer = DefaultBuffer();
    count = kReplyHeaderSize;
    return true;
  }
  try {
    TWzlBuffer& slot = m_ImgArr[index];
    if (slot.Buffer.empty()) {
      LoadImage(index, slot);
      m_UseIndexList.push_back(index);
    }
    slot.dwLatestTime = GetTickCount();
    buffer = slot.Buffer.data();
    count = slot.Buffer.size();
    return true;
  } catch (const std::exception& error) {
    AddLogLine("[Exception] TResourceWzl::Read " + m_sFileName + " " + std::to_string(index));
    AddLogLine(error.what());
    return false;
  }
}

void TResourceWzl::Refuse(int32_t index, TWzlBuffer& slot, const std::string& reason) {
  AddLogLine("图库图片无效: " + m_sFileName + " " + std::to_string(index) + " (" + reason + ")");
  slot.Buffer = BuildReplyBlock(kReplyNotAvailable, nullptr, 0);
}

void TResourceWzl::LoadImage(int32_t index, TWzlBuffer& slot) {
  const int64_t offset = m_IndexList[index];
  if (offset <= 0) {
    slot.Buffer = BuildReplyBlock(kReplyStoredData, nullptr, 0);
    return;
  }
  if (offset < static_cast<int64_t>(kWzlHeaderSize)) return Refuse(index, slot, "offset inside the library header");
  const int64_t dataStart = offset + static_cast<int64_t>(kWzlImageInfoSize);
  if (dataStart > fileSize_) return Refuse(index, slot, "offset past the end of the file");
  uint8_t infoBytes[kWzlImageInfoSize];
  std::optional<TWzlImageInfo> info = ParseWzlImageInfo(infoBytes, ReadAt(m_FileStream, infoBytes, sizeof infoBytes, offset));
  if (!info) return Refuse(index, slot, "image header cut short");
  const int64_t remaining = fileSize_ - dataStart;

  if (info->Length > 0) {
    const int64_t length = info->Length;
    if (length > remaining) return Refuse(index, slot, std::to_string(length) + " bytes past the end of the file");
    if (length + static_cast<int64_t>(kWzlImageInfoSize) > kMaxWzlImageBytes) {
      return Refuse(index, slot, std::to_string(length) + " bytes is too large");
    }
    const size_t bodyLength = static_cast<size_t>(length) + kWzlImageInfoSize;
    std::vector<uint8_t> block(kReplyHeaderSize + bodyLength);
    uint8_t* body = block.data() + kReplyHeaderSize;
    std::memcpy(body, infoBytes, kWzlImageInfoSize);
    if (ReadAt(m_FileStream, body + kWzlImageInfoSize, static_cast<size_t>(length), dataStart) <
        static_cast<size_t>(length)) {
      return Refuse(index, slot, "image cut short");
    }
    auto header = BuildReplyHeader(kReplyStoredData, BodyChecksum(body, bodyLength), static_cast<uint32_t>(bodyLength));
    std::copy(header.begin(), header.end(), block.begin());
    slot.Buffer = std::move(block);
    return;
  }

  std::optional<TWzlRawLayout> layout = WzlRawLayout(*info);
  if (!layout) return Refuse(index, slot, "negative width or height");
  if (layout->rowBytes > remaining) return Refuse(index, slot, "rows run past the end of the file");
  if (layout->sentBytes + static_cast<int64_t>(kWzlImageInfoSize) > kMaxWzlImageBytes) {
    return Refuse(index, slot, std::to_string(layout->sentBytes) + " bytes of rows is too large");
  }
  // For 15 to 32 bits the block sent runs on past the image's rows into what follows it; at the
  // end of the file the part past the end stays zero.
  std::vector<uint8_t> raw(kWzlImageInfoSize + static_cast<size_t>(layout->sentBytes), 0);
  std::memcpy(raw.data(), infoBytes, kWzlImageInfoSize);
  if (layout->sentBytes > 0) {
    ReadAt(m_FileStream, raw.data() + kWzlImageInfoSize, static_cast<size_t>(std::min(layout->sentBytes, remaining)),
           dataStart);
  }
  std::vector<uint8_t> packed = PackBuffer(raw.data(), raw.size());
  slot.Buffer = BuildReplyBlock(kReplyPackedData, packed.data(), packed.size());
}

void TResourceWzl::FreeOldMemorys() {
  const uint32_t now = GetTickCount();
  if (TickDiff(now, m_dwFreeMemCheckTick) <= kFreeMemCheckIntervalMs) return;
  m_dwFreeMemCheckTick = now;
  std::unique_lock<std::recursive_mutex> guard(m_CriticalSection, std::try_to_lock);
  if (!guard.owns_lock() || m_FileStream < 0) return;
  // One pass that keeps the survivors in load order; removing entries one by one from the
  // middle would cost a move of the tail each time.
  std::erase_if(m_UseIndexList, [&](int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= m_ImgArr.size()) return false;
    TWzlBuffer& slot = m_ImgArr[index];
    if (slot.Buffer.empty() || TickDiff(now, slot.dwLatestTime) <= kCacheIdleMs) return false;
    std::vector<uint8_t>().swap(slot.Buffer);  // give the memory back, not just the size
    return true;
  });
}

// ---- TResourceWzlList ----

TResourceWzlList::TResourceWzlList() : TResourceList(stWzl), m_dwFreeMemCheckTick(GetTickCount()) {}

TResourceWzlList::~TResourceWzlList() = default;

void TResourceWzlList::Add(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  firstByFoldedName_.emplace(ToLowerAscii(fileName), m_FileNameList.size());
  m_FileNameList.push_back({fileName, nullptr});
}

int TResourceWzlList::Count() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  return static_cast<int>(m_FileNameList.size());
}

std::vector<std::string> TResourceWzlList::Names() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  std::vector<std::string> names;
  names.reserve(m_FileNameList.size());
  for (const Entry& entry : m_FileNameList) names.push_back(entry.name);
  return names;
}

void TResourceWzlList::DropLibraries() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  for (Entry& entry : m_FileNameList) entry.library.reset();
}

void TResourceWzlList::Initialize() {
  TResourceList::Initialize();
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  for (size_t i = 0; i < m_FileNameList.size(); ++i) {
    if (processMessages_) processMessages_();
    // The list may have been cleared by a command that ran inside processMessages_.
    if (i >= m_FileNameList.size()) break;
    Entry& entry = m_FileNameList[i];
    auto library = std::make_unique<TResourceWzl>(entry.name, WzxIndexFileName(entry.name));
    library->Initialize();
    entry.library = std::move(library);
  }
}

void TResourceWzlList::Finalize() {
  TResourceList::Finalize();
  DropLibraries();
}

void TResourceWzlList::Clear() {
  TResourceList::Clear();
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  m_FileNameList.clear();
  firstByFoldedName_.clear();
}

TResourceWzl* TResourceWzlList::Find(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  auto found = firstByFoldedName_.find(ToLowerAscii(fileName));
  return found == firstByFoldedName_.end() ? nullptr : m_FileNameList[found->second].library.get();
}

bool TResourceWzlList::Read(const std::string& fileName, int32_t index, const uint8_t*& buffer, size_t& count) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  TResourceWzl* library = Find(fileName);
  return library != nullptr && library->Read(index, buffer, count);
}

void TResourceWzlList::ProcessDate(TUpdateData& updateData) {
  current_ = &updateData;
  outBytes_ = 0;
  switch (updateData.DataType) {
    case utImage: {
      step_ = kStepReadImage;
      const uint8_t* buffer = nullptr;
      size_t count = 0;
      if (Read(updateData.FileName, updateData.Index, buffer, count)) {
        step_ = kStepSendImage;
        outBytes_ = count;
        updateData.ClientObject->SendSocket(*this, buffer, count);
        step_ = kStepImageSent;
      } else {
        updateData.ClientObject->MakeGhost();
      }
      break;
    }
    case utIndex:
      AnswerIndexCount(updateData);
      break;
    default:
      break;  // whole files are not served from libraries
  }
}

void TResourceWzlList::AnswerIndexCount(TUpdateData& updateData) {
  step_ = kStepFindLibrary;
  int32_t entries = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(m_LockResource);
    if (TResourceWzl* library = Find(updateData.FileName)) {
      step_ = kStepLibraryFound;
      entries = library->IndexCount();
    } else {
      step_ = kStepLibraryNotFound;
    }
  }
  step_ = kStepSendIndex;
  uint8_t* body = m_DefaultIndexBuffer + kReplyHeaderSize;
  for (int i = 0; i < 4; ++i) body[i] = static_cast<uint8_t>(static_cast<uint32_t>(entries) >> (8 * i));
  auto header = BuildReplyHeader(entries > 0 ? kReplyStoredData : kReplyNotAvailable,
                                 BodyChecksum(body, kIndexReplySize - kReplyHeaderSize),
                                 static_cast<uint32_t>(kIndexReplySize - kReplyHeaderSize));
  std::copy(header.begin(), header.end(), m_DefaultIndexBuffer);
  outBytes_ = kIndexReplySize;
  updateData.ClientObject->SendSocket(*this, m_DefaultIndexBuffer, kIndexReplySize);
}

std::string TResourceWzlList::ExceptionContext() const {
  std::string context = "[Exception] TResourceWzlList::ProcessDate:" + std::to_string(step_);
  if (current_ == nullptr) return context;
  return context + " Index:" + std::to_string(current_->Index) + " OutBytes:" + std::to_string(outBytes_) + " " +
         current_->FileName;
}

void TResourceWzlList::FreeOldMemorys() {
  const uint32_t now = GetTickCount();
  if (TickDiff(now, m_dwFreeMemCheckTick) <= kFreeMemCheckIntervalMs) return;
  m_dwFreeMemCheckTick = now;
  std::unique_lock<std::recursive_mutex> guard(m_LockResource, std::try_to_lock);
  if (!guard.owns_lock()) return;
  for (Entry& entry : m_FileNameList) {
    if (entry.library) entry.library->FreeOldMemorys();
  }
}

}  // namespace kesh
