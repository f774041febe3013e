// The request record a client object hands to a provider, and what a provider may ask of the
// client it answers. A record is created by the client object, owned by the provider's queue
// from Update on, and destroyed right after it has been answered (or discarded).
// The client behind `ClientObject` is borrowed: client objects outlive every record queued for
// them because a provider answers or discards its queue before a ghost can be freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/UpdateTypes.h"
#include "resources/ReplyBlock.h"

namespace kesh {

class TResourceList;

// Implemented by the client object; the only calls a provider makes back into a client.
class IResourceClient {
 public:
  virtual bool GetGhost() const = 0;
  virtual bool HasSocket() const = 0;
  // Copies a complete reply into the client's stream for `list` and counts it as pending there.
  // The copy is held by this client alone (a reply built for it, such as the password list).
  virtual void SendSocket(TResourceList& list, const uint8_t* buffer, size_t count) = 0;
  // Queues a reference to a shared reply (a cached block) instead of a copy. Clients that keep
  // no references copy it.
  virtual void SendReply(TResourceList& list, const TSharedReply& reply) {
    SendSocket(list, reply->data(), reply->size());
  }
  // Keeps the next place on the stream for `list` for a reply still being built; null when this
  // client cannot wait for one (the provider then builds the reply at once). The client owns the
  // slot; the provider fills it later through FillReply, on the loop thread.
  virtual std::shared_ptr<TReplySlot> ReserveReply(TResourceList& list) { return nullptr; }
  // `slot` (one this client reserved and still holds) gets its reply; it may leave from now on.
  virtual void FillReply(TReplySlot& slot, TSharedReply reply) {}
  virtual void MakeGhost() = 0;

 protected:
  ~IResourceClient() = default;
};

struct TUpdateData {
  TUpdateFileType DataType = utFiles;
  TUpdateDirectory Directory = dtData;
  int32_t nRecogId = 0;
  int32_t Index = 0;                        // IndexLow + IndexHigh * 65536
  std::string FileName;                     // full path of the requested file, UTF-8
  // The same path with the name's own GBK bytes, for a client folder copied from Windows whose
  // names are stored in GBK; empty when the name is plain ASCII (then both are the same).
  std::string FileNameGbk;
  IResourceClient* ClientObject = nullptr;  // borrowed, see above
};

}  // namespace kesh
