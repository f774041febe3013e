// Fuzz target: a .WZL image library with its .WZX index (input layout: PackLibraryInput in
// FuzzFixtures.h; an index length of 0xFFFF leaves the index file out), written to the scratch
// folder and served by the image-library provider: the index count, images in and out of range,
// eviction after idle time and a rebuild. Every reply must be a well-formed block, and an image
// stored as it is must come back as the bytes the library holds.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "RecordingClient.h"
#include "platform/Log.h"
#include "platform/TickClock.h"
#include "resources/ResourcesWzl.h"
#include "resources/WzlFormat.h"

namespace kesh::fuzz {
namespace {

constexpr uint16_t kNoIndexFile = 0xFFFF;
constexpr int32_t kImagesAsked = 40;  // images asked for from the start of the library
constexpr uint32_t kIdleMs = 45000;   // past both eviction intervals and the cache idle time

// Bytes past the end read as zero, as the index's last partial entry does.
int32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    const size_t byte = at + static_cast<size_t>(i);
    value = value << 8 | (byte < bytes.size() ? static_cast<uint8_t>(bytes[byte]) : 0u);
  }
  return static_cast<int32_t>(value);
}

// An image reply with code 202 and a body is the image's header and stored bytes, as in the file.
void CheckStoredImage(const std::vector<uint8_t>& reply, const std::string& wzl, const std::string& wzx, int32_t index) {
  TReplyHeader header = CheckSingleReply(reply.data(), reply.size());
  if (header.Code != kReplyStoredData || header.Length == 0) return;
  const size_t entry = kWzxHeaderSize + static_cast<size_t>(index) * kWzxEntrySize;
  Check(index >= 0 && entry < wzx.size(), "a served image has an index entry");
  const int64_t offset = Le32(wzx, entry);
  Check(offset >= 0 && offset + int64_t{header.Length} <= static_cast<int64_t>(wzl.size()), "image inside the library");
  Check(std::memcmp(reply.data() + kReplyHeaderSize, wzl.data() + offset, header.Length) == 0,
        "a stored image is served as it is stored");
}

void Run(const uint8_t* data, size_t size) {
  static const bool clockSet = (SetTestTickCount(1000), true);
  (void)clockSet;
  if (size < 2) return;
  const uint16_t declared = static_cast<uint16_t>(data[0] | data[1] << 8);
  const size_t indexLength = declared == kNoIndexFile ? 0 : std::min<size_t>(declared, size - 2);
  const std::string wzx(reinterpret_cast<const char*>(data + 2), indexLength);
  const std::string wzl(reinterpret_cast<const char*>(data + 2 + indexLength), size - 2 - indexLength);

  const std::string path = ScratchFolder::Path() + "Fuzz.wzl";
  const std::string indexPath = WzxIndexFileName(path);
  WriteWholeFile(path, wzl);
  if (declared == kNoIndexFile) {
    unlink(indexPath.c_str());
  } else {
    WriteWholeFile(indexPath, wzx);
  }

  TResourceWzlList list;
  list.Add(path);
  list.Initialize();
  TResourceWzl* library = list.Find(path);
  Check(library != nullptr, "a listed library has an object");
  const int32_t count = library->IndexCount();
  Check(count >= 0, "index count is never negative");

  TRecordingClient client;
  // The count is the index header's, up to INT32_MAX: the number past it must not overflow.
  const int32_t pastCount = count < INT32_MAX ? count + 1 : INT32_MIN + 1;
  std::vector<int32_t> asked = {-1, count, pastCount, INT32_MAX, INT32_MIN};
  for (int32_t i = 0; i < std::min(count, kImagesAsked); ++i) asked.push_back(i);
  list.Update(Request(client, utIndex, path, 0));
  for (int32_t index : asked) list.Update(Request(client, utImage, path, index));
  list.Update(Request(client, utFiles, path, 0));  // not served from a library: no reply
  list.Run();
  Check(client.replies.size() == asked.size() + 1 || client.ghost, "one reply per request");

  for (size_t i = 0; i < client.replies.size(); ++i) {
    const std::vector<uint8_t>& reply = client.replies[i];
    if (i == 0) {
      TReplyHeader header = CheckSingleReply(reply.data(), reply.size());
      Check(header.Length == 4 && Le32(std::string(reply.begin(), reply.end()), kReplyHeaderSize) == count,
            "index count reply");
      Check(header.Code == (count > 0 ? kReplyStoredData : kReplyNotAvailable), "index count code");
      continue;
    }
    const int32_t index = asked[i - 1];
    CheckStoredImage(reply, wzl, wzx, index);
    if (index < 0 || index >= count) {
      Check(reply.size() == kReplyHeaderSize, "an image out of range gets a bare header");
    }
  }

  // Idle long enough for both eviction passes, then ask again: the image is built anew.
  AdvanceTestTickCount(kIdleMs);
  client.replies.clear();
  list.Run();
  if (count > 0) {
    list.Update(Request(client, utImage, path, 0));
    list.Run();
    Check(client.replies.size() == 1 || client.ghost, "a rebuilt image is answered");
    if (!client.replies.empty()) CheckStoredImage(client.replies[0], wzl, wzx, 0);
  }
  list.Finalize();
  TakeLogLines();
}

}  // namespace
}  // namespace kesh::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kesh::fuzz::Run(data, size);
  return 0;
}
