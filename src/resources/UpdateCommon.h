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

namespace kesh {

class TResourceList;

// Implemented by the client object; the only calls a provider makes back into a client.
class IResourceClient {
 public:
  virtual bool GetGhost() const = 0;
  virtual bool HasSocket() const = 0;
  // Copies a complete reply into the client's stream for `list` and counts it as pending there.
  virtual void SendSocket(TResourceList& list, const uint8_t* buffer, size_t count) = 0;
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
  IResourceClient* ClientObject = nullptr;  // borrowed, see above
};

}  // namespace kesh
