// A complete reply block (14-byte header + body) shared by reference: a provider's cache holds
// one, and every client stream that queues the reply holds another reference instead of a copy.
// The bytes never change after the block is made, so any thread may read them; the reference
// counts are atomic. A block lives until its last holder (cache entry or queued send) lets go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kesh {

class IResourceClient;
class TResourceList;

using TReplyBytes = std::vector<uint8_t>;
using TSharedReply = std::shared_ptr<const TReplyBytes>;

// Takes the bytes over; the result is immutable.
inline TSharedReply MakeSharedReply(TReplyBytes&& bytes) { return std::make_shared<const TReplyBytes>(std::move(bytes)); }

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
