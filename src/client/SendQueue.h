// One send stream of a client object: the replies queued for one provider kind, in request
// order, each a reference to an immutable block (shared with a provider's cache, or held by this
// client alone) or a slot still waiting for its reply. Sending stops at the first waiting slot,
// so replies leave in the order of their requests however long one takes to build.
// Owns its slots; shares the blocks. Loop thread only (client objects live there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "net/CustomWinSocket.h"
#include "resources/ReplyBlock.h"

namespace kesh {

class TSendQueue {
 public:
  // Queues a finished reply. `alone`: built for this client only, counted in AloneBytes.
  void Push(IResourceClient* owner, TResourceList* list, TSharedReply reply, bool alone);
  // Queues a slot for a reply still being built; the caller keeps only a weak reference.
  std::shared_ptr<TReplySlot> Reserve(IResourceClient* owner, TResourceList* list);
  // `slot`, queued here, got its reply: its bytes count as pending from now on.
  void Filled(const TReplySlot& slot);

  // Fills `pieces` with the unsent bytes at the front, up to the first waiting slot, at most
  // `maxPieces` pieces and about `maxBytes` bytes. Returns the count of pieces.
  int Gather(TCustomWinSocket::SendPiece* pieces, int maxPieces, size_t maxBytes) const;
  // The socket took `bytes` from the front.
  void Consume(uint64_t bytes);

  uint64_t PendingBytes() const { return pendingBytes_; }  // filled, unsent
  uint64_t AloneBytes() const { return aloneBytes_; }      // of those, held by this client alone
  size_t Count() const { return items_.size(); }           // replies queued, waiting ones included
  bool CanSend() const { return !items_.empty() && items_.front().slot->reply != nullptr; }
  bool Empty() const { return items_.empty(); }
  void Clear();

 private:
  struct Item {
    std::shared_ptr<TReplySlot> slot;
    uint64_t sent = 0;
    bool alone = false;
  };

  std::deque<Item> items_;
  uint64_t pendingBytes_ = 0;
  uint64_t aloneBytes_ = 0;
};

}  // namespace kesh
