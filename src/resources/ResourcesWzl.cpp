/*
 * Serves single images from .WZL libraries, and each library's index count.
 * TResourceWzl::Initialize opens a library and its .WZX index and keeps the index offsets. An
 * image number is then answered in one of two ways: AnswerWithoutBuild gives a fixed header-only
 * reply, or the reply cache answers it. The cache's builds run BuildImage on an ImageJob copy, so
 * they can still read the shared file after the library closes. TResourceWzlList keeps one
 * TResourceWzl per listed name; Initialize fills a new set beside the serving one and swaps it in,
 * and ProcessDate dispatches each queued request by type.
 */
#include "resources/ResourcesWzl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/DescriptorBudget.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/TickClock.h"

namespace kesh {
namespace {

// Step numbers of the exception context line: where ProcessDate was when it failed.
constexpr int kStepReadImage = 9;
constexpr int kStepSendImage = 10;
constexpr int kStepImageSent = 11;
// Steps 14 to 17 belong to AnswerIndexCount; steps 9 to 11 belong to the image branch of
// ProcessDate.
constexpr int kStepFindLibrary = 14;
constexpr int kStepLibraryFound = 15;
constexpr int kStepLibraryNotFound = 16;
constexpr int kStepSendIndex = 17;

// Reads up to `count` bytes at `offset`, fewer only at the end of the file. Throws on an error.
size_t ReadAt(int fd, uint8_t* into, size_t count, int64_t offset) {
  // `done` also gives the file position of the next pread, so a partial read resumes where the
  // last one stopped.
  size_t done = 0;
  while (done < count) {
    ssize_t got = pread(fd, into + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      // A signal that interrupts pread leaves nothing read, so the same range is asked for again.
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("read failed: ") + std::strerror(errno));
    }
    // Zero means end of file. The loop stops and the caller gets a count below `count`, which the
    // parsers and BuildImage treat as cut short.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

int64_t FileSizeOf(int fd) {
  struct stat info {};
  // The size is taken once, and the bounds checks built on it do not see later changes to the
  // file.
  if (fstat(fd, &info) != 0) throw std::runtime_error(std::string("fstat failed: ") + std::strerror(errno));
  return static_cast<int64_t>(info.st_size);
}

int OpenForReading(const std::string& path) {
  std::string error;
  int fd = OpenRegularFileForReading(path, &error);
  // The failure is logged here; callers see only a negative descriptor and then release what they
  // hold.
  if (fd < 0) AddLogLine("无法打开文件: " + path + " (" + error + ")");
  return fd;
}

// `path` itself, or the file in its folder whose name differs only in ASCII letter case: index
// files copied from Windows keep whatever spelling their tool gave them.
std::optional<std::string> FindFileIgnoringCase(const std::string& path) {
  // An exact match is returned without listing the folder.
  if (FileExists(path)) return path;
  // Example: "data/hum.wzx" splits into folder "data/" and name "hum.wzx", and an entry "HUM.WZX"
  // there gives "data/HUM.WZX". With no slash the folder is empty, "." is listed, and the bare
  // entry name is returned.
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = path.substr(folder.size());
  for (const FolderEntry& entry : ListFolder(folder.empty() ? "." : folder)) {
    // The first matching entry in listing order wins; folders with a matching name are skipped.
    if (!entry.isFolder && EqualsIgnoreAsciiCase(entry.name, name)) return folder + entry.name;
  }
  return std::nullopt;
}

void LogBadLibrary(const std::string& fileName, const std::string& reason) {
  AddLogLine("图库文件无效: " + fileName + " (" + reason + ")");
}

// What one image build reads; copies only, so it may run on a worker while the library changes.
struct ImageJob {
  TSharedFilePtr file;
  std::string fileName;
  int32_t index;
  int64_t offset;    // from the index
  int64_t fileSize;  // of the library, at Initialize
};

// A header-only 206 kept in the cache, so the reason is logged once while it stays there.
TBuiltReply Refuse(const ImageJob& job, const std::string& reason) {
  return {HeaderOnlyReply(kReplyNotAvailable), true,
          "图库图片无效: " + job.fileName + " " + std::to_string(job.index) + " (" + reason + ")"};
}

TBuiltReply BuildImage(const ImageJob& job) {
  const int fd = job.file->Fd();
  // An offset of zero or below marks an empty slot (the writer leaves such entries zero). It is
  // answered with a stored-data header and no body.
  if (job.offset <= 0) return {HeaderOnlyReply(kReplyStoredData), true, {}};
  // An offset inside the library header would read header bytes as an image header.
  if (job.offset < static_cast<int64_t>(kWzlHeaderSize)) return Refuse(job, "offset inside the library header");
  const int64_t dataStart = job.offset + static_cast<int64_t>(kWzlImageInfoSize);
  // The image header must fit wholly before the end of the file as measured at Initialize.
  // `dataStart` then marks where the image's own bytes begin.
  if (dataStart > job.fileSize) return Refuse(job, "offset past the end of the file");
  uint8_t infoBytes[kWzlImageInfoSize];
  // Near the end ReadAt may return fewer bytes, and ParseWzlImageInfo refuses a short count.
  std::optional<TWzlImageInfo> info = ParseWzlImageInfo(infoBytes, ReadAt(fd, infoBytes, sizeof infoBytes, job.offset));
  if (!info) return Refuse(job, "image header cut short");
  const int64_t remaining = job.fileSize - dataStart;

  // A positive Length means stored data: the body is the image header followed by Length bytes,
  // checksummed and sent unpacked. Example: Length 1000 gives a body of kWzlImageInfoSize + 1000
  // bytes behind the reply header.
  if (info->Length > 0) {
    const int64_t length = info->Length;
    if (length > remaining) return Refuse(job, std::to_string(length) + " bytes past the end of the file");
    // The limit counts the image header too, so Length equal to kMaxWzlImageBytes is already
    // refused.
    if (length + static_cast<int64_t>(kWzlImageInfoSize) > kMaxWzlImageBytes) {
      return Refuse(job, std::to_string(length) + " bytes is too large");
    }
    const size_t bodyLength = static_cast<size_t>(length) + kWzlImageInfoSize;
    // One allocation holds reply header and body. The header is copied in front last, because its
    // checksum covers the body read into place.
    std::vector<uint8_t> block(kReplyHeaderSize + bodyLength);
    uint8_t* body = block.data() + kReplyHeaderSize;
    std::memcpy(body, infoBytes, kWzlImageInfoSize);
    // The file may have shrunk since Initialize; a short read is refused rather than sent with
    // zeros.
    if (ReadAt(fd, body + kWzlImageInfoSize, static_cast<size_t>(length), dataStart) < static_cast<size_t>(length)) {
      return Refuse(job, "image cut short");
    }
    auto header = BuildReplyHeader(kReplyStoredData, BodyChecksum(body, bodyLength), static_cast<uint32_t>(bodyLength));
    std::copy(header.begin(), header.end(), block.begin());
    return {MakeSharedReply(std::move(block)), true, {}};
  }

  // A Length of zero or below means raw rows, sized from width, height and pixel format.
  std::optional<TWzlRawLayout> layout = WzlRawLayout(*info);
  if (!layout) return Refuse(job, "negative width or height");
  // Only the rows proper must lie inside the file; the extra bytes counted in sentBytes may run
  // past it. Example: 24-bit, width 10, height 5 gives rowBytes 160 and sentBytes 480. If 100
  // bytes remain, the image is refused. If 200 remain, all 200 are read and the last 280 stay
  // zero.
  if (layout->rowBytes > remaining) return Refuse(job, "rows run past the end of the file");
  if (layout->sentBytes + static_cast<int64_t>(kWzlImageInfoSize) > kMaxWzlImageBytes) {
    return Refuse(job, std::to_string(layout->sentBytes) + " bytes of rows is too large");
  }
  // For 15 to 32 bits the block sent runs on past the image's rows into what follows it; at the
  // end of the file the part past the end stays zero.
  std::vector<uint8_t> raw(kWzlImageInfoSize + static_cast<size_t>(layout->sentBytes), 0);
  std::memcpy(raw.data(), infoBytes, kWzlImageInfoSize);
  // An unknown pixel format has an empty layout, so only the image header is packed.
  if (layout->sentBytes > 0) {
    ReadAt(fd, raw.data() + kWzlImageInfoSize, static_cast<size_t>(std::min(layout->sentBytes, remaining)), dataStart);
  }
  // PackBuffer's result keeps kReplyHeaderSize bytes at its front. They are filled below with a
  // packed-data header whose checksum and length cover the packed bytes only.
  std::vector<uint8_t> block = PackBuffer(raw.data(), raw.size(), kReplyHeaderSize);
  const size_t packedSize = block.size() - kReplyHeaderSize;
  auto header = BuildReplyHeader(kReplyPackedData, BodyChecksum(block.data() + kReplyHeaderSize, packedSize),
                                 static_cast<uint32_t>(packedSize));
  std::copy(header.begin(), header.end(), block.begin());
  return {MakeSharedReply(std::move(block)), true, {}};
}

}  // namespace

// ---- TResourceWzl ----

TResourceWzl::TResourceWzl(std::string fileName, std::string indexFileName)
    : m_sFileName(std::move(fileName)), m_sIndexFileName(std::move(indexFileName)), m_dwFreeMemCheckTick(GetTickCount()) {
  // Problems reported by the cache, such as the reasons built by Refuse, go straight to the log.
  cache_.SetOnProblem([](uint64_t, const std::string& problem) { AddLogLines(problem); });
}

// Builds already running keep their own hold on the library file through ImageJob::file.
TResourceWzl::~TResourceWzl() { Finalize(); }

void TResourceWzl::CloseFiles() {
  // The budget is returned only if Initialize took it, so a second call or a refused hold gives
  // back nothing extra.
  if (holdsDescriptors_) ReleaseProviderDescriptors(kLibraryDescriptors);
  holdsDescriptors_ = false;
  // m_FileStream is never closed here directly, because file_ owns that descriptor.
  file_.reset();  // closes the library once no build reads it any more
  if (m_IndexStream >= 0) close(m_IndexStream);
  m_FileStream = -1;
  m_IndexStream = -1;
}

void TResourceWzl::Finalize() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  cache_.Clear();
  imageSlots_ = 0;
  // Swapping with an empty vector frees the storage, which clear() would keep.
  std::vector<int32_t>().swap(m_IndexList);
  m_nImageCount = 0;
  // With an empty extent, IndexCount and AnswerWithoutBuild see no entries.
  indexExtent_ = {};
  CloseFiles();
  fileSize_ = 0;
}

void TResourceWzl::Initialize() {
  // Finalize runs first, so calling Initialize again reloads: every earlier file, offset and
  // cached image is dropped. The mutex is recursive, so the Finalize calls below may run while it
  // is held.
  Finalize();
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  // A missing library stays closed, with no log line and no descriptors taken from the budget.
  if (!FileExists(m_sFileName)) return;
  // A library that would eat into the descriptors kept for clients stays closed (206).
  if (!HoldProviderDescriptors(kLibraryDescriptors, m_sFileName)) return;
  holdsDescriptors_ = true;
  try {
    // m_FileStream is kept beside file_ only for the reads below; builds use file_.
    m_FileStream = OpenForReading(m_sFileName);
    if (m_FileStream < 0) {
      CloseFiles();
      return;
    }
    file_ = std::make_shared<const TSharedFile>(m_FileStream);
    fileSize_ = FileSizeOf(m_FileStream);
    uint8_t head[kWzlHeaderSize];
    // A file shorter than the header gives a short count, which ParseWzlHeader refuses.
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
    // LoadIndex reports failure by leaving m_IndexStream negative, or by throwing, which the catch
    // below handles.
    LoadIndex();
    if (m_IndexStream < 0) {
      Finalize();
      return;
    }
    // Example: a header counting 5000 images with an index holding 3000 offsets serves 3000 slots.
    m_nImageCount = header->ImageCount;
    // An image needs a slot and an offset; the index bounds the slots, so a huge count in the
    // header allocates nothing.
    imageSlots_ = std::min(static_cast<size_t>(header->ImageCount), m_IndexList.size());
  } catch (const std::exception& error) {
    // Every failure ends closed with file_ null, so each image then answers 206 through
    // AnswerWithoutBuild.
    LogBadLibrary(m_sFileName, error.what());
    Finalize();
  }
}

void TResourceWzl::LoadIndex() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  // Any earlier index is dropped before searching again, so a failed reload leaves none behind.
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
  // WzxIndexExtent needs the size to know how many entries the file really covers.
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
  // ReadBytes caps the read at the stored entries and at the bytes after the header. A huge count
  // therefore allocates at most kMaxWzlIndexEntries entries.
  std::vector<uint8_t> bytes(static_cast<size_t>(extent.ReadBytes(indexSize)));
  size_t got = ReadAt(m_IndexStream, bytes.data(), bytes.size(), kWzxHeaderSize);
  // A file that shrank after fstat gives fewer bytes, so the offsets end early and imageSlots_
  // shrinks with them.
  bytes.resize(got);
  // A trailing partial entry becomes one more offset, with its missing bytes read as zero.
  m_IndexList = ParseWzxOffsets(bytes.data(), bytes.size());
  // The extent is stored last, so a throw above leaves it empty.
  indexExtent_ = extent;
}

bool TResourceWzl::IsOpen() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  // m_FileStream is non-negative only after a full Initialize, because every failure path runs
  // Finalize or CloseFiles.
  return m_FileStream >= 0;
}

int32_t TResourceWzl::IndexCount() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  // Example: an index claiming 500 entries whose file covers 300 still reports 500.
  return m_FileStream >= 0 ? indexExtent_.count : 0;
}

bool TResourceWzl::IsCached(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  // Negative numbers are refused before the cast to the cache's unsigned key.
  return index >= 0 && cache_.IsCached(static_cast<uint64_t>(index));
}

uint64_t TResourceWzl::CachedBytes() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  return cache_.Bytes();
}

uint64_t TResourceWzlList::CachedBytes() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  // Libraries that were never made add nothing to the total.
  uint64_t total = 0;
  for (const auto& entry : m_FileNameList) {
    if (entry.item) total += entry.item->CachedBytes();
  }
  return total;
}

TSharedReply TResourceWzl::AnswerWithoutBuild(int32_t index) const {
  // The checks give three outcomes. Example with count 500, covered 300, stored 300 and ImageCount
  // 1000: 600 gets 206, 450 gets an empty slot, and 250 needs a build. A closed library gives 206
  // for every number.
  if (file_ == nullptr || index < 0 || index >= indexExtent_.count || index >= m_nImageCount) {
    return HeaderOnlyReply(kReplyNotAvailable);
  }
  // Past the end of a short index: an empty slot.
  if (index >= indexExtent_.covered) return HeaderOnlyReply(kReplyStoredData);
  // Held by the file but past the entries kept in memory (logged when the index was read).
  if (!Serves(index)) return HeaderOnlyReply(kReplyNotAvailable);
  // Null means Serves(index) holds, so MakeBuild may index m_IndexList.
  return nullptr;
}

bool TResourceWzl::Serves(int32_t index) const {
  // The slots are min(ImageCount, offsets), so this also refuses numbers past either count.
  return file_ != nullptr && index >= 0 && static_cast<size_t>(index) < imageSlots_;
}

TReplyCache::BuildFn TResourceWzl::MakeBuild(int32_t index) const {
  // Precondition: Serves(index), so the subscript is inside m_IndexList. The job copies the file
  // pointer, name, offset and size. The lambda therefore refers to nothing in this object, and it
  // keeps the descriptor open while it runs.
  ImageJob job{file_, m_sFileName, index, m_IndexList[static_cast<size_t>(index)], fileSize_};
  return [job] {
    try {
      return BuildImage(job);
    } catch (const std::exception& error) {
      // A read that failed: the context line and the message; 206, and the next request tries again.
      return TBuiltReply{HeaderOnlyReply(kReplyNotAvailable), false,
                         "[Exception] TResourceWzl::Read " + job.fileName + " " + std::to_string(job.index) + "\n" +
                             error.what()};
    }
  };
}

void TResourceWzl::Answer(int32_t index, IResourceClient& client, TResourceList& list, size_t* sentBytes) {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  // Fixed replies bypass the cache, so they are neither stored nor counted in CachedBytes.
  if (TSharedReply fixed = AnswerWithoutBuild(index)) {
    if (sentBytes != nullptr) *sentBytes = fixed->size();
    client.SendReply(list, fixed);
    return;
  }
  // The factory runs under this lock, so MakeBuild reads offsets and the file pointer that no
  // reload is changing.
  cache_.Answer(static_cast<uint64_t>(index), client, list, true, [&] { return MakeBuild(index); }, sentBytes);
}

TSharedReply TResourceWzl::Read(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  if (TSharedReply fixed = AnswerWithoutBuild(index)) return fixed;
  return cache_.Read(static_cast<uint64_t>(index), [&] { return MakeBuild(index); });
}

void TResourceWzl::FreeOldMemorys() {
  const uint32_t now = GetTickCount();
  // The interval is checked before locking, so most ticks return at once.
  if (TickDiff(now, m_dwFreeMemCheckTick) <= kFreeMemCheckIntervalMs) return;
  m_dwFreeMemCheckTick = now;
  // On contention this pass is skipped rather than waited for. The tick is already stamped, so the
  // next try comes a full interval later.
  std::unique_lock<std::recursive_mutex> guard(m_CriticalSection, std::try_to_lock);
  if (!guard.owns_lock() || file_ == nullptr) return;
  cache_.EvictIdle(now, kCacheIdleMs);
}

// ---- TResourceWzlList ----

TResourceWzlList::TResourceWzlList() : TResourceList(stWzl), m_dwFreeMemCheckTick(GetTickCount()) {}

TResourceWzlList::~TResourceWzlList() = default;

void TResourceWzlList::Add(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  // Names go into the list being filled; requests keep using the serving set until Initialize
  // swaps.
  names_.Filling().Add(fileName);
}

int TResourceWzlList::Count() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  return static_cast<int>(names_.Filling().Size());
}

std::vector<std::string> TResourceWzlList::Names() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  return names_.Filling().Names();
}

void TResourceWzlList::DropLibraries() {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  m_FileNameList.DropItems();
}

void TResourceWzlList::Initialize() {
  TResourceList::Initialize();
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  // The serving libraries keep answering while the new ones open (their events run inside).
  for (size_t i = 0; i < names_.Filling().Size(); ++i) {
    if (processMessages_) processMessages_();
    // The list may have been cleared by a command that ran inside processMessages_.
    if (i >= names_.Filling().Size()) break;
    const std::string name = names_.Filling()[i].name;
    // The index name is derived from the library name; LoadIndex then accepts a file whose letter
    // case differs.
    auto library = std::make_unique<TResourceWzl>(name, WzxIndexFileName(name));
    library->SetWorkers(pool_, loop_);
    library->Initialize();
    // The library is stored even when it stayed closed, so its images answer 206 instead of the
    // client being made a ghost.
    names_.Filling()[i].item = std::move(library);
  }
  // Only after the swap do requests see the new libraries.
  names_.Swap();
}

void TResourceWzlList::Finalize() {
  TResourceList::Finalize();
  names_.Swap();
  DropLibraries();
  names_.DropRetired(true);
}

void TResourceWzlList::Clear() {
  TResourceList::Clear();
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  names_.Clear();
}

TResourceWzl* TResourceWzlList::Find(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  auto* entry = m_FileNameList.Find(fileName);
  return entry == nullptr ? nullptr : entry->item.get();
}

TSharedReply TResourceWzlList::Read(const std::string& fileName, int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(m_LockResource);
  // Find takes the same recursive lock again.
  TResourceWzl* library = Find(fileName);
  return library != nullptr ? library->Read(index) : nullptr;
}

void TResourceWzlList::ProcessDate(TUpdateData& updateData) {
  // These are set before any work, so ExceptionContext names this request if anything below
  // throws.
  current_ = &updateData;
  outBytes_ = 0;
  switch (updateData.DataType) {
    case utImage: {
      step_ = kStepReadImage;
      TResourceWzl* library = Find(updateData.FileName);
      if (library == nullptr) {
        updateData.ClientObject->MakeGhost();  // not a listed library (or not open yet)
        break;
      }
      step_ = kStepSendImage;
      library->Answer(updateData.Index, *updateData.ClientObject, *this, &outBytes_);
      // This step is reached only if Answer returns, so a context line showing step 10 means
      // Answer threw.
      step_ = kStepImageSent;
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
  // The buffer is a member reused by every call; SendSocket copies what it is given.
  uint8_t* body = m_DefaultIndexBuffer + kReplyHeaderSize;
  // The count is stored little-endian, so 513 becomes the bytes 01 02 00 00.
  for (int i = 0; i < 4; ++i) body[i] = static_cast<uint8_t>(static_cast<uint32_t>(entries) >> (8 * i));
  // A count of zero, from an unlisted or closed library or an empty index, is sent as 206 with a
  // zero body.
  auto header = BuildReplyHeader(entries > 0 ? kReplyStoredData : kReplyNotAvailable,
                                 BodyChecksum(body, kIndexReplySize - kReplyHeaderSize),
                                 static_cast<uint32_t>(kIndexReplySize - kReplyHeaderSize));
  std::copy(header.begin(), header.end(), m_DefaultIndexBuffer);
  outBytes_ = kIndexReplySize;
  updateData.ClientObject->SendSocket(*this, m_DefaultIndexBuffer, kIndexReplySize);
}

std::string TResourceWzlList::ExceptionContext() const {
  // Example: a throw inside Answer for image 7 of "d/Hum.wzl" gives "[Exception]
  // TResourceWzlList::ProcessDate:10 Index:7 OutBytes:0 d/Hum.wzl".
  std::string context = "[Exception] TResourceWzlList::ProcessDate:" + std::to_string(step_);
  if (current_ == nullptr) return context;
  return context + " Index:" + std::to_string(current_->Index) + " OutBytes:" + std::to_string(outBytes_) + " " +
         current_->FileName;
}

void TResourceWzlList::FreeOldMemorys() {
  {
    // Objects a reload replaced while replies were built for them go once those are answered.
    std::lock_guard<std::recursive_mutex> guard(m_LockResource);
    // This runs on every call, ahead of the interval check.
    names_.DropRetired(false);
  }
  const uint32_t now = GetTickCount();
  if (TickDiff(now, m_dwFreeMemCheckTick) <= kFreeMemCheckIntervalMs) return;
  m_dwFreeMemCheckTick = now;
  // The pass is skipped on contention, and each library also applies its own shorter interval.
  std::unique_lock<std::recursive_mutex> guard(m_LockResource, std::try_to_lock);
  if (!guard.owns_lock()) return;
  for (auto& entry : m_FileNameList) {
    if (entry.item) entry.item->FreeOldMemorys();
  }
}

}  // namespace kesh
