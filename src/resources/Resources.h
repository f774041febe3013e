// Base of the five providers: the send counters the statistics rest on, the request queue
// that every provider answers in arrival order, and the helpers all replies share (reply block,
// body checksum, zlib packing).
// A provider owns its queued records; it borrows the clients they name. The controller creates
// the providers once and drives them through Initialize / Finalize / Clear / Run.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "resources/UpdateCommon.h"

namespace kesh {

class TResourceList {
 public:
  explicit TResourceList(TSocketType socketType);
  virtual ~TResourceList();
  TResourceList(const TResourceList&) = delete;
  TResourceList& operator=(const TResourceList&) = delete;

  // The base versions reset the three counters; derived versions call them first.
  // Finalize and Clear also discard queued requests, so no record outlives the service run
  // that queued it (its client may be freed before the next start).
  virtual void Initialize();
  virtual void Finalize();
  virtual void Clear();
  // Called every tick while the service runs: eviction, then the queue, in arrival order.
  virtual void Run();

  TSocketType SocketType() const { return m_SocketType; }

  // Takes ownership of a request; it is answered on the next Run.
  void Update(std::unique_ptr<TUpdateData> updateData);
  size_t QueuedCount();

  // Whether `fileName` is one of this provider's listed names (ASCII letter case ignored).
  virtual bool IsListed(const std::string& fileName) { return false; }

  // Bytes of replies held in this provider's cache right now (for the operator's status).
  virtual uint64_t CachedBytes() { return 0; }

  uint64_t GetSendBlockSize();
  uint64_t GetRestSendBlockSize();
  uint64_t GetCheckSendBlockSize();
  void SetSendBlockSize(uint64_t value);
  void SetRestSendBlockSize(uint64_t value);
  void SetCheckSendBlockSize(uint64_t value);

  // Send accounting done by the client object, each step under the counter lock.
  void AddPending(uint64_t bytes);  // a reply was queued on a client stream
  void AddSent(uint64_t bytes);     // the socket took bytes of this provider's stream
  void DropPending(uint64_t bytes); // a ghost's unsent bytes; the counter never goes below 0

 protected:
  // Cache eviction, run before the queue each tick.
  virtual void FreeOldMemorys() {}
  // Answers one request whose client is alive and connected. May throw: the error is logged
  // after ExceptionContext() and the client is dropped.
  virtual void ProcessDate(TUpdateData& updateData) = 0;
  virtual std::string ExceptionContext() const = 0;

  // The provider's queue lock, held while the queue is answered.
  std::recursive_mutex m_CriticalSection;

 private:
  void ResetCounters();
  void DiscardQueue();

  const TSocketType m_SocketType;
  std::recursive_mutex m_CsSocket;  // guards the three counters only
  uint64_t m_nCheckSendBlockSize = 0;
  uint64_t m_nSendBlockSize = 0;
  uint64_t m_nRestSendBlockSize = 0;
  std::vector<std::unique_ptr<TUpdateData>> m_UpdateList;
};

// CRC-32 of the body continued from 0xDBC66688; 0 for an empty body.
uint32_t BodyChecksum(const uint8_t* data, size_t count);

// One complete zlib stream (level 6, zlib's default) of the bytes, in one call (libdeflate when
// the build has it, zlib otherwise); `reserveHeader` zero bytes are left in front of the stream
// for the caller's reply header. Throws on a compressor failure. Any thread.
std::vector<uint8_t> PackBuffer(const uint8_t* data, size_t count, size_t reserveHeader = 0);

// Which compressor PackBuffer uses: "libdeflate" or "zlib".
const char* PackBufferLibrary();

// One complete zlib stream of a whole open file, read from offset 0 in chunks so the file itself
// is never held in memory; `reserveHeader` zero bytes are left in front of the stream for the
// caller's reply header; `readBytes` (when given) gets the count of bytes read. Throws on a read
// or zlib failure, and once the stream grows past `maxPackedBytes` (so a huge file never sizes
// more memory than a reply may hold). Any thread.
std::vector<uint8_t> PackFile(int fd, size_t reserveHeader, uint64_t* readBytes = nullptr,
                              uint64_t maxPackedBytes = UINT32_MAX);

// A reply block: the 14-byte header (signature, body checksum, code, body length), then the body.
std::vector<uint8_t> BuildReplyBlock(uint16_t code, const uint8_t* body, size_t bodyLength);

}  // namespace kesh
