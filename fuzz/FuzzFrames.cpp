// Fuzz target: the frame cutter and the reply cutter. The input after two control bytes is
// received text, cut into reads of a size the first byte chooses; after every read the cutter's
// messages and the text it keeps are compared with the framing steps written out with whole-string
// copies, and the handler may end a pass at the message the second byte chooses. The same bytes
// are then cut as a reply stream, and a frame built around them must come back whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "protocol/ClientFrames.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"
#include "protocol/SixBitCode.h"

namespace kesh::fuzz {
namespace {

// The framing steps on a whole-string copy; `stopAt` ends the pass after that many messages.
std::vector<std::string> StepFrames(std::string& b, size_t stopAt) {
  std::vector<std::string> messages;
  while (b.size() >= 2 && b.find('!') != std::string::npos) {
    std::string s;
    if (b[0] == '#') {
      s = b.substr(1);
    } else if (b.find('#') != std::string::npos) {
      s = b.substr(b.find('#') + 1);
    } else {
      b.clear();
      break;
    }
    std::string message;
    if (s.find('!') != std::string::npos) {
      message = s.substr(0, s.find('!'));
      b = s.substr(s.find('!') + 1);
    } else {
      b = "#" + s;
    }
    if (message.empty()) break;
    if (message.size() < kRequestHeaderChars) continue;
    messages.push_back(message);
    if (messages.size() == stopAt) break;
  }
  return messages;
}

void CheckFraming(std::string_view text, size_t readSize, size_t stopAt) {
  std::string pending;
  std::string steps;
  for (size_t at = 0; at < text.size(); at += readSize) {
    const std::string_view piece = text.substr(at, readSize);
    pending += piece;
    steps += piece;
    std::vector<std::string> seen;
    ProcessFrames(pending, [&](std::string_view header, std::string_view body) {
      Check(header.size() == kRequestHeaderChars, "a header has 22 characters");
      seen.push_back(std::string(header) + std::string(body));
      return seen.size() != stopAt;
    });
    Check(seen == StepFrames(steps, stopAt), "messages follow the framing steps");
    Check(pending == steps, "kept text follows the framing steps");
  }
}

void CheckExtract(std::string_view text, char start, char end) {
  std::string_view message;
  std::string_view rest = ExtractFrame(text, start, end, message);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  Check(message.empty() || (message.data() >= first && message.data() + message.size() <= last), "message view");
  Check(rest.empty() || (rest.data() >= first && rest.data() + rest.size() <= last), "rest view");
  Check(message.size() + rest.size() <= text.size(), "extraction shrinks the text");
}

void CheckReplyCutter(const uint8_t* data, size_t size, uint32_t maxBody) {
  size_t at = 0;
  while (at < size) {
    TReplyBlock block;
    TReplyCut cut = CutReplyBlock(data + at, size - at, block, maxBody);
    if (cut != TReplyCut::kComplete) break;
    Check(block.BlockSize >= kReplyHeaderSize && block.BlockSize <= size - at, "block inside the bytes");
    Check(block.Body.size() <= maxBody, "body within the bound");
    Check(block.Body.data() == data + at + kReplyHeaderSize, "body right after the header");
    at += block.BlockSize;
  }
}

size_t DecodedSize(size_t chars) { return chars / 4 * 3 + (chars % 4) * 3 / 4; }

// A request frame around any name: one message, the same header fields, the name back as a
// body (read as text up to its first zero byte).
void CheckBuiltRequest(std::string_view name, int32_t index) {
  std::string frame = BuildRequestFrame(utImage, dtMap, index, name, index ^ 0x5A5A);
  int messages = 0;
  ProcessFrames(frame, [&](std::string_view header, std::string_view body) {
    ++messages;
    std::optional<TRequestHeader> decoded = DecodeRequestHeader(header);
    Check(decoded && decoded->MessageId == kMessageRequest && decoded->Index() == index &&
              decoded->DataType == utImage && decoded->Directory == dtMap && decoded->RecogId == (index ^ 0x5A5A),
          "built header decodes");
    std::string expected(name);
    if (DecodedSize(body.size()) <= kBodyWorkBufferBytes) expected = expected.substr(0, expected.find('\0'));
    Check(DecodeBody(body) == expected, "built body decodes");
    return true;
  });
  Check(messages == 1 && frame.empty(), "a built frame is one whole message");
}

}  // namespace
}  // namespace kesh::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesh::fuzz;
  if (size < 2) return 0;
  const size_t readSize = 1 + data[0] % 97;
  const size_t stopAt = data[1] % 8;  // 0: never stop a pass
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  CheckFraming(text, readSize, stopAt);
  CheckExtract(text, '#', '!');
  CheckExtract(text, static_cast<char>(data[0]), static_cast<char>(data[1]));
  CheckReplyCutter(data + 2, size - 2, 1u << (data[1] % 24));
  int32_t index = 0;
  for (size_t i = 0; i < 4 && i + 2 < size; ++i) index = static_cast<int32_t>(static_cast<uint32_t>(index) << 8 | data[i + 2]);
  CheckBuiltRequest(text, index);
  return 0;
}
