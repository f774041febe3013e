// A client for the provider targets: keeps a copy of every reply a provider queues for it and
// whether it was dropped, and counts the reply as pending as a client object would.
// Owns its copies; borrowed by the request records of one input. Used by FuzzWzl.cpp and FuzzPak.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "resources/Resources.h"
#include "resources/UpdateCommon.h"

namespace kesh::fuzz {

class TRecordingClient final : public IResourceClient {
 public:
  bool GetGhost() const override { return ghost; }
  bool HasSocket() const override { return true; }
  void SendSocket(TResourceList& list, const uint8_t* buffer, size_t count) override {
    list.AddPending(count);
    replies.emplace_back(buffer, buffer + count);
  }
  void MakeGhost() override { ghost = true; }

  bool ghost = false;
  std::vector<std::vector<uint8_t>> replies;
};

inline std::unique_ptr<TUpdateData> Request(TRecordingClient& client, TUpdateFileType type, const std::string& name,
                                            int32_t index) {
  auto record = std::make_unique<TUpdateData>();
  record->DataType = type;
  record->Directory = dtData;
  record->Index = index;
  record->FileName = name;
  record->ClientObject = &client;
  return record;
}

}  // namespace kesh::fuzz
