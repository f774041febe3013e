// A complete reply block (14-byte header + body) shared by reference: a provider's cache holds
// one, and every client stream that queues the reply holds another reference instead of a copy.
// The bytes never change after the block is made, so any thread may read them; the reference
// counts are atomic. A block lives until its last holder (cache entry or queued send) lets go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/MemoryFile.h"

namespace kesh {

class IResourceClient;
class TResourceList;

using TReplyBytes = std::vector<uint8_t>;

// The immutable bytes of one reply block. Mid-size ones move, where the system allows, into a
// memory file (see MemoryFile.h) whose pages sockets take by reference, so a reply queued by many
// clients is not copied for each of them; the others, and any whose file cannot be made, stay on
// the heap. Either way data() holds the same bytes.
class TReplyData {
 public:
  // Measured on loopback, replies per server CPU-second: from 16 KiB a send by reference beats
  // the copy (short replies also travel together in one gather send); above 64 KiB (16 pages,
  // what one send by reference hands the socket at a time) it no longer does, and many clients
  // sending the same file's pages at once made it slower than the copy.
  static constexpr size_t kMinFileBytes = 16 * 1024;
  static constexpr size_t kMaxFileBytes = 64 * 1024;

  explicit TReplyData(TReplyBytes&& bytes);
  ~TReplyData();
  TReplyData(const TReplyData&) = delete;
  TReplyData& operator=(const TReplyData&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  // The memory file's descriptor (the bytes start at its offset 0), or -1 when on the heap.
  int FileDescriptor() const;

 private:
  TReplyBytes heap_;
  std::unique_ptr<TMemoryFile> file_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

using TSharedReply = std::shared_ptr<const TReplyData>;

// Takes the bytes over; the result is immutable. Any thread.
inline TSharedReply MakeSharedReply(TReplyBytes&& bytes) { return std::make_shared<const TReplyData>(std::move(bytes)); }

// A header-only reply (206, or an empty 202): one block per code for the whole process.
// Loop thread or workers.
TSharedReply HeaderOnlyReply(uint16_t code);

// A place on one client stream kept for a reply still being built (loop thread only).
// The client's stream owns it; whoever builds the reply keeps only a weak reference, so a client
// that is dropped while its reply is built frees the place and the finished reply goes nowhere.
struct TReplySlot {
  IResourceClient* owner = nullptr;  // the client whose stream holds the slot; valid while it does
  TResourceList* list = nullptr;     // the provider whose counters the reply feeds
  TSharedReply reply;                // null until filled
};

}  // namespace kesh
