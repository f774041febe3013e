// A client for provider tests: records every reply a provider queues and whether it was dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Messages.h"
#include "resources/Resources.h"

namespace kesh::test {

struct RecordedReply {
  TReplyHeader header;
  std::vector<uint8_t> body;
  TSocketType stream;
};

class FakeClient : public IResourceClient {
 public:
  bool ghost = false;
  bool socket = true;
  std::vector<RecordedReply> replies;

  bool GetGhost() const override { return ghost; }
  bool HasSocket() const override { return socket; }
  void SendSocket(TResourceList& list, const uint8_t* buffer, size_t count) override;
  void MakeGhost() override { ghost = true; }
};

// Inflates one zlib stream; throws when it is not one.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& packed);

}  // namespace kesh::test
