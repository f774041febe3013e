// Fuzz target: the 6-bit text code and the decoders built on it. Any bytes as received text go
// through the character decoder (into exact-size heap buffers, so a sanitizer sees any write past
// them), the body, header, login and Base64 decoders; the same bytes as data must survive an
// encode and decode unchanged. The decoder is compared with the decoding steps written out one
// character at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "crypto/StandardBase64.h"
#include "protocol/ClientFrames.h"
#include "protocol/Login.h"
#include "protocol/Messages.h"
#include "protocol/SixBitCode.h"

namespace kesh::fuzz {
namespace {

// The decoding steps character by character: bit position p of the partial byte t, m bits filled.
std::vector<uint8_t> StepDecode(std::string_view text, size_t bufferLen) {
  std::vector<uint8_t> out;
  int p = 2;
  int m = 0;
  uint8_t t = 0;
  for (unsigned char c : text) {
    const int v = static_cast<int>(c) - 0x3C;
    if (v < 0 || v > 64) return {};
    if (out.size() >= bufferLen) break;
    if (m + 6 >= 8) {
      out.push_back(static_cast<uint8_t>(t | ((v & 0x3F) >> (6 - p))));
      m = 0;
      if (p < 6) {
        p += 2;
      } else {
        p = 2;
        continue;
      }
    }
    const int mask = p == 2 ? 0xFC : p == 4 ? 0xF0 : 0xC0;
    t = static_cast<uint8_t>((v << p) & mask);
    m = m + 8 - p;
  }
  return out;
}

size_t DecodedSize(size_t chars) { return chars / 4 * 3 + (chars % 4) * 3 / 4; }

void CheckDecoder(std::string_view text) {
  auto copy = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), copy.get());
  const size_t full = DecodedSize(text.size());
  for (size_t bufferLen : {size_t{0}, size_t{1}, size_t{3}, kRequestHeaderSize, full / 2, full, full + 1}) {
    auto buffer = std::make_unique<uint8_t[]>(bufferLen);
    const size_t n = DecodeSixBitText(copy.get(), text.size(), buffer.get(), bufferLen);
    Check(n <= bufferLen, "decoder stays in its buffer");
    Check(std::vector<uint8_t>(buffer.get(), buffer.get() + n) == StepDecode(text, bufferLen),
          "decoder follows the steps");
  }
}

void CheckBody(std::string_view text) {
  const std::string body = DecodeBody(text);
  std::vector<uint8_t> steps = StepDecode(text, std::min(DecodedSize(text.size()), kMaxDecodedBodyBytes));
  std::string expected(steps.begin(), steps.end());
  if (DecodedSize(text.size()) <= kBodyWorkBufferBytes) expected = expected.substr(0, expected.find('\0'));
  Check(body == expected, "body decoding");
}

void CheckHeader(std::string_view text) {
  std::optional<TRequestHeader> header = DecodeRequestHeader(text);
  std::vector<uint8_t> steps = StepDecode(text.substr(0, kRequestHeaderChars), kRequestHeaderSize);
  Check(header.has_value() == (steps.size() == kRequestHeaderSize), "a header decodes from 22 good characters");
  if (!header) return;
  auto bytes = RequestHeaderBytes(*header);
  Check(std::vector<uint8_t>(bytes.begin(), bytes.end()) == steps, "header fields keep every byte");
  std::optional<TRequestHeader> again = DecodeRequestHeader(EncodeRequestHeader(*header));
  Check(again && RequestHeaderBytes(*again) == bytes, "header encodes back");
  Check(header->Index() == static_cast<int32_t>(header->IndexLow | uint32_t{header->IndexHigh} << 16), "index");
}

void CheckRoundTrips(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  const std::string text = EncodeSixBitText(bytes);
  Check(text.size() == (size * 8 + 5) / 6, "encoded length");
  std::vector<uint8_t> back(size);
  Check(DecodeSixBitText(text.data(), text.size(), back.data(), back.size()) == size, "encoded text decodes whole");
  Check(std::equal(back.begin(), back.end(), data), "six-bit round trip");

  const std::string base64 = EncodeBase64(bytes);
  std::optional<std::vector<uint8_t>> decoded = DecodeBase64(base64);
  Check(decoded && *decoded == std::vector<uint8_t>(data, data + size), "Base64 round trip");

  if (size <= 200) {
    const std::string password(reinterpret_cast<const char*>(data), size);
    Check(DecodeLoginPassword(EncodeLoginPassword(password)) == password, "login body round trip");
  }
}

}  // namespace
}  // namespace kesh::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesh::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckDecoder(text);
  CheckBody(text);
  CheckHeader(text);
  (void)kesh::DecodeLoginPassword(text);
  (void)kesh::DecodeBase64(text);
  CheckRoundTrips(data, size);
  return 0;
}
