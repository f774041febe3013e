#include "resources/Resources.h"

#include <zlib.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/Log.h"
#include "protocol/Messages.h"

namespace kesh {
namespace {

// zlib's crc32 continued from this value gives the body checksum clients verify.
constexpr uLong kBodyChecksumSeed = 0xDBC66688u;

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

std::vector<uint8_t> PackBuffer(const uint8_t* data, size_t count) {
  uLongf packedSize = compressBound(static_cast<uLong>(count));
  std::vector<uint8_t> packed(packedSize);
  int result = compress2(packed.data(), &packedSize, data, static_cast<uLong>(count), Z_DEFAULT_COMPRESSION);
  if (result != Z_OK) throw std::runtime_error("zlib compression failed (" + std::to_string(result) + ")");
  packed.resize(packedSize);
  return packed;
}

std::vector<uint8_t> PackFile(int fd, size_t reserveHeader) {
  constexpr size_t kChunk = 64 * 1024;  // bytes read from the file per step
  z_stream stream{};
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("zlib deflateInit failed");
  std::vector<uint8_t> packed(reserveHeader + kChunk);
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
        if (packed.size() - packedSize < kChunk) packed.resize(packed.size() * 2);
        stream.next_out = packed.data() + packedSize;
        stream.avail_out = static_cast<uInt>(packed.size() - packedSize);
        if (deflate(&stream, flush) == Z_STREAM_ERROR) throw std::runtime_error("zlib compression failed");
        packedSize = packed.size() - stream.avail_out;
      } while (stream.avail_out == 0);
    }
  } catch (...) {
    deflateEnd(&stream);
    throw;
  }
  deflateEnd(&stream);
  packed.resize(packedSize);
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
