#include "resources/Resources.h"

#include <zlib.h>
#ifdef KESH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <limits>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/Log.h"
#include "protocol/Messages.h"

namespace kesh {
namespace {

// zlib's crc32 continued from this value gives the body checksum clients verify.
constexpr uLong kBodyChecksumSeed = 0xDBC66688u;
// zlib's default level; libdeflate's level 6 makes about the same size, faster.
constexpr int kPackLevel = 6;

#ifdef KESH_HAVE_LIBDEFLATE
struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
// One compressor per thread: making one allocates its tables, too slow to do per reply.
libdeflate_compressor* ThreadCompressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(kPackLevel));
  if (!compressor) throw std::runtime_error("libdeflate_alloc_compressor failed");
  return compressor.get();
}
#endif

}  // namespace

TResourceList::TResourceList(TSocketType socketType) : m_SocketType(socketType) {}

TResourceList::~TResourceList() = default;

void TResourceList::ResetCounters() {
  std::lock_guard<std::recursive_mutex> guard(m_CsSocket);
  m_nCheckSendBlockSize = 0;
  m_nSendBlockSize = 0;
  m_nRestSendBlockSize = 0;
}

void TResourceList::DiscardQueue() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  m_UpdateList.clear();
}

void TResourceList::Initialize() { ResetCounters(); }

void TResourceList::Finalize() {
  ResetCounters();
  DiscardQueue();
}

void TResourceList::Clear() {
  ResetCounters();
  DiscardQueue();
}

void TResourceList::Update(std::unique_ptr<TUpdateData> updateData) {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  m_UpdateList.push_back(std::move(updateData));
}

size_t TResourceList::QueuedCount() {
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  return m_UpdateList.size();
}

void TResourceList::Run() {
  FreeOldMemorys();
  std::lock_guard<std::recursive_mutex> guard(m_CriticalSection);
  // Records queued while this batch is answered (a nested event) wait for the next tick.
  std::vector<std::unique_ptr<TUpdateData>> batch;
  batch.swap(m_UpdateList);
  for (std::unique_ptr<TUpdateData>& record : batch) {
    IResourceClient* client = record->ClientObject;
    if (client == nullptr || client->GetGhost() || !client->HasSocket()) continue;
    // A name stored on disk in GBK (a folder copied from Windows) is listed with those bytes.
    if (!record->FileNameGbk.empty() && !IsListed(record->FileName) && IsListed(record->FileNameGbk)) {
      record->FileName = record->FileNameGbk;
    }
    try {
      ProcessDate(*record);
    } catch (const std::exception& error) {
      AddLogLine(ExceptionContext());
      AddLogLine(error.what());
      client->MakeGhost();
    }
    record.reset();
  }
}

uint64_t TResourceList::GetSendBlockSize() {
  std::lock_guard<std::recursive_mutex> guard(m_CsSocket);
  return m_nSendBlockSize;
}

uint64_t TResourceList::GetRestSendBlockSize() {
  std::lock_guard<std::recursive_mutex> guard(m_CsSocket);
  return m_nRestSendBlockSize;
}

uint64_t TResourceList::GetCheckSendBlockSize() {
  std::lock_guard<std::recursive_mutex> guard(m_CsSocket);
  return m_nCheckSendBlockSize;
}

void TResourceList::SetSendBlockSize(uint64_t value) {
  std::lock_guard<std::recursive_mutex> guard(m_CsSocket);
  m_nSendBlockSize = value;
}

void TResourceList::SetRestSendBlockSize(uint64_t value) {
  std::lock_guard<std::recursive_mutex> guard(m_CsSocket);
  m_nRestSendBlockSize = value;
}

void TResourceList::SetCheckSendBlockSize(uint64_t value) {
  std::lock_guard<std::recursive_mutex> guard(m_CsSocket);
  m_nCheckSendBlockSize = value;
}

void TResourceList::AddPending(uint64_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(m_CsSocket);
  m_nRestSendBlockSize += bytes;
}

void TResourceList::AddSent(uint64_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(m_CsSocket);
  m_nSendBlockSize += bytes;
  m_nRestSendBlockSize -= bytes;
  m_nCheckSendBlockSize += bytes;
}

void TResourceList::DropPending(uint64_t bytes) {
  // Two separately locked steps, as the statistics expect; the result is clamped at 0.
  int64_t rest = static_cast<int64_t>(GetRestSendBlockSize()) - static_cast<int64_t>(bytes);
  SetRestSendBlockSize(rest > 0 ? static_cast<uint64_t>(rest) : 0);
}

uint32_t BodyChecksum(const uint8_t* data, size_t count) {
  if (data == nullptr || count == 0) return 0;
  uLong crc = kBodyChecksumSeed;
  // crc32 takes at most a uInt per call.
  while (count > 0) {
    uInt chunk = count > 0x40000000u ? 0x40000000u : static_cast<uInt>(count);
    crc = crc32(crc, data, chunk);
    data += chunk;
    count -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

TSharedReply HeaderOnlyReply(uint16_t code) {
  // The five reply codes; built once, before any thread asks (static initialisation is safe).
  static const std::array<TSharedReply, 5> replies = [] {
    std::array<TSharedReply, 5> made;
    for (uint16_t i = 0; i < made.size(); ++i) {
      auto header = BuildReplyHeader(static_cast<uint16_t>(kReplyStoredData + i), 0, 0);
      made[i] = MakeSharedReply(TReplyBytes(header.begin(), header.end()));
    }
    return made;
  }();
  if (code >= kReplyStoredData && code < kReplyStoredData + replies.size()) return replies[code - kReplyStoredData];
  auto header = BuildReplyHeader(code, 0, 0);
  return MakeSharedReply(TReplyBytes(header.begin(), header.end()));
}

// A cached block lives long: give back what the compressor's worst-case bound reserved.
static void ReleaseSlack(std::vector<uint8_t>& packed) {
  if (packed.capacity() - packed.size() > packed.size() / 8) packed.shrink_to_fit();
}

std::vector<uint8_t> PackBuffer(const uint8_t* data, size_t count, size_t reserveHeader) {
  static const uint8_t kNothing = 0;
  if (data == nullptr) data = &kNothing;  // an empty input still makes a valid stream
#ifdef KESH_HAVE_LIBDEFLATE
  // Nothing packs to zlib's own 8-byte stream (libdeflate's is 11 bytes long); both are valid.
  if (count > 0) {
    libdeflate_compressor* compressor = ThreadCompressor();
    std::vector<uint8_t> packed(reserveHeader + libdeflate_zlib_compress_bound(compressor, count));
    size_t packedSize = libdeflate_zlib_compress(compressor, data, count, packed.data() + reserveHeader,
                                                 packed.size() - reserveHeader);
    if (packedSize == 0) throw std::runtime_error("libdeflate compression failed");
    packed.resize(reserveHeader + packedSize);
    ReleaseSlack(packed);
    return packed;
  }
#endif
  if (count > std::numeric_limits<uLong>::max()) throw std::runtime_error("input too large for zlib");
  uLongf packedSize = compressBound(static_cast<uLong>(count));
  std::vector<uint8_t> packed(reserveHeader + packedSize);
  int result = compress2(packed.data() + reserveHeader, &packedSize, data, static_cast<uLong>(count), kPackLevel);
  if (result != Z_OK) throw std::runtime_error("zlib compression failed (" + std::to_string(result) + ")");
  packed.resize(reserveHeader + packedSize);
  ReleaseSlack(packed);
  return packed;
}

const char* PackBufferLibrary() {
#ifdef KESH_HAVE_LIBDEFLATE
  return "libdeflate";
#else
  return "zlib";
#endif
}

std::vector<uint8_t> PackFile(int fd, size_t reserveHeader, uint64_t* readBytes, uint64_t maxPackedBytes) {
  constexpr size_t kChunk = 64 * 1024;  // bytes read from the file per step
  constexpr size_t kMaxOutputStep = size_t{1} << 30;  // zlib counts output room in 32 bits
  z_stream stream{};
  if (deflateInit(&stream, kPackLevel) != Z_OK) throw std::runtime_error("zlib deflateInit failed");
  // Room for the whole stream up front when the size is known, so a large file is not copied
  // over and over while its output grows.
  struct stat info {};
  uLong expected = fstat(fd, &info) == 0 && info.st_size > 0 ? deflateBound(&stream, static_cast<uLong>(info.st_size)) : 0;
  expected = std::min<uint64_t>(expected, maxPackedBytes);
  std::vector<uint8_t> packed(reserveHeader + expected + kChunk);
  size_t packedSize = reserveHeader;
  std::vector<uint8_t> input(kChunk);
  off_t offset = 0;
  int flush = Z_NO_FLUSH;
  try {
    while (flush != Z_FINISH) {
      ssize_t got = pread(fd, input.data(), input.size(), offset);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("read failed: ") + std::strerror(errno));
      }
      offset += got;
      flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(got);
      // Standard deflate pump: call again while the output space was used up; with Z_FINISH a
      // call that leaves space has ended the stream.
      do {
        if (packed.size() - packedSize < kChunk) {
          if (packedSize - reserveHeader > maxPackedBytes) {
            throw std::runtime_error("packs to more than " + std::to_string(maxPackedBytes) + " bytes");
          }
          packed.resize(packed.size() * 2);
        }
        const size_t room = std::min(packed.size() - packedSize, kMaxOutputStep);
        stream.next_out = packed.data() + packedSize;
        stream.avail_out = static_cast<uInt>(room);
        if (deflate(&stream, flush) == Z_STREAM_ERROR) throw std::runtime_error("zlib compression failed");
        packedSize += room - stream.avail_out;
      } while (stream.avail_out == 0);
    }
  } catch (...) {
    deflateEnd(&stream);
    throw;
  }
  deflateEnd(&stream);
  packed.resize(packedSize);
  ReleaseSlack(packed);
  if (readBytes != nullptr) *readBytes = static_cast<uint64_t>(offset);
  return packed;
}

std::vector<uint8_t> BuildReplyBlock(uint16_t code, const uint8_t* body, size_t bodyLength) {
  auto header = BuildReplyHeader(code, BodyChecksum(body, bodyLength), static_cast<uint32_t>(bodyLength));
  std::vector<uint8_t> block(kReplyHeaderSize + bodyLength);
  std::memcpy(block.data(), header.data(), kReplyHeaderSize);
  if (bodyLength > 0) std::memcpy(block.data() + kReplyHeaderSize, body, bodyLength);
  return block;
}

}  // namespace kesh
