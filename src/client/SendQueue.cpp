/*
 * Keeps one stream's replies in request order and the two byte counts its client is capped by.
 * Push queues a finished reply and counts its bytes at once. Reserve queues an empty slot that
 * Gather and Consume stop at, and Filled counts its bytes once the reply arrives. Gather lends the
 * socket the unsent front bytes, and Consume then moves past what the socket actually took.
 */
#include "client/SendQueue.h"

#include <algorithm>

namespace kesh {

void TSendQueue::Push(IResourceClient* owner, TResourceList* list, TSharedReply reply, bool alone) {
  auto slot = std::make_shared<TReplySlot>();
  slot->owner = owner;
  slot->list = list;
  pendingBytes_ += reply->size();
  if (alone) aloneBytes_ += reply->size();
  slot->reply = std::move(reply);
  items_.push_back({std::move(slot), 0, alone});
}

std::shared_ptr<TReplySlot> TSendQueue::Reserve(IResourceClient* owner, TResourceList* list) {
  auto slot = std::make_shared<TReplySlot>();
  slot->owner = owner;
  slot->list = list;
  items_.push_back({slot, 0, false});
  return slot;
}

// A reserved slot adds nothing to pendingBytes_ until this call, so PendingBytes never counts a
// reply that does not exist yet.
void TSendQueue::Filled(const TReplySlot& slot) { pendingBytes_ += slot.reply->size(); }

int TSendQueue::Gather(TCustomWinSocket::SendPiece* pieces, int maxPieces, size_t maxBytes) const {
  int count = 0;
  size_t total = 0;
  for (const Item& item : items_) {
    // Stops at a waiting slot even if later replies are ready, which keeps replies in request
    // order.
    if (count == maxPieces || total >= maxBytes || item.slot->reply == nullptr) break;
    const TReplyData& bytes = *item.slot->reply;
    // A partly sent item resumes at its `sent` offset, which is passed on as the piece's file
    // offset too.
    const size_t left = bytes.size() - static_cast<size_t>(item.sent);
    const size_t take = std::min(left, maxBytes - total);
    if (take == 0) continue;  // an empty block (never built by providers) just leaves
    pieces[count++] = {bytes.data() + item.sent, take, bytes.FileDescriptor(), item.sent};
    total += take;
  }
  return count;
}

void TSendQueue::Consume(uint64_t bytes) {
  // Clamped so a count larger than what is pending leaves zero rather than wrapping the unsigned
  // total.
  pendingBytes_ -= std::min(bytes, pendingBytes_);
  // Example: front of 10 bytes with 4 sent, then Consume(8): the front takes 6, reaches 10 and
  // leaves, and the next item takes the remaining 2.
  while (!items_.empty() && items_.front().slot->reply != nullptr) {
    Item& front = items_.front();
    const uint64_t left = front.slot->reply->size() - front.sent;
    const uint64_t take = std::min(bytes, left);
    front.sent += take;
    bytes -= take;
    if (front.alone) aloneBytes_ -= std::min(take, aloneBytes_);
    if (front.sent < front.slot->reply->size()) break;
    items_.pop_front();
  }
}

void TSendQueue::Clear() {
  items_.clear();
  pendingBytes_ = 0;
  aloneBytes_ = 0;
}

}  // namespace kesh
