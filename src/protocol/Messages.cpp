/*
 * Packs and unpacks the 16-byte request header and the 14-byte reply header at fixed little-endian
 * offsets. Request headers travel as 22 six-bit characters: DecodeRequestHeader turns text into
 * bytes and then fields, and EncodeRequestHeader does the reverse. Reply headers are written into
 * or read from raw bytes. The offset constants are the only layout rules, and the encoders and
 * decoders share them.
 */
#include "protocol/Messages.h"

#include "protocol/SixBitCode.h"

#include <algorithm>

namespace kesh {
namespace {

// Field offsets of the request header.
constexpr std::size_t kRecogIdOffset = 0;
// Four spare bytes (4 to 7), copied as they are in both directions.
constexpr std::size_t kSpareOffset = 4;
constexpr std::size_t kMessageIdOffset = 8;
constexpr std::size_t kIndexLowOffset = 10;
constexpr std::size_t kIndexHighOffset = 12;
constexpr std::size_t kDataTypeOffset = 14;
// The directory byte is the last one, at offset 15, which makes 16 bytes.
constexpr std::size_t kDirectoryOffset = 15;

// Field offsets of the reply header.
constexpr std::size_t kSignatureOffset = 0;
constexpr std::size_t kChecksumOffset = 4;
constexpr std::size_t kCodeOffset = 8;
// The 32-bit length fills bytes 10 to 13, giving the 14-byte reply header.
constexpr std::size_t kLengthOffset = 10;

// The low byte comes first; bytes 0x34 0x12 give 0x1234.
std::uint16_t Load16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

std::uint32_t Load32(const std::uint8_t* at) {
  // Each byte is widened before shifting, so the shift by 24 stays in unsigned 32-bit arithmetic.
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}

void Store16(std::uint16_t value, std::uint8_t* at) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Store32(std::uint32_t value, std::uint8_t* at) {
  // Byte i holds bits 8i to 8i+7, least significant byte first.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

TRequestHeader RequestHeaderFromBytes(std::span<const std::uint8_t, kRequestHeaderSize> bytes) {
  const std::uint8_t* at = bytes.data();
  TRequestHeader header;
  header.RecogId = static_cast<std::int32_t>(Load32(at + kRecogIdOffset));
  // The spare bytes are not interpreted, only kept.
  std::copy_n(at + kSpareOffset, header.Spare.size(), header.Spare.begin());
  header.MessageId = Load16(at + kMessageIdOffset);
  header.IndexLow = Load16(at + kIndexLowOffset);
  header.IndexHigh = Load16(at + kIndexHighOffset);
  header.DataType = at[kDataTypeOffset];
  header.Directory = at[kDirectoryOffset];
  return header;
}

std::array<std::uint8_t, kRequestHeaderSize> RequestHeaderBytes(const TRequestHeader& header) {
  std::array<std::uint8_t, kRequestHeaderSize> bytes{};
  std::uint8_t* at = bytes.data();
  // The cast keeps the bit pattern; RecogId -1 is stored as FF FF FF FF.
  Store32(static_cast<std::uint32_t>(header.RecogId), at + kRecogIdOffset);
  std::copy(header.Spare.begin(), header.Spare.end(), at + kSpareOffset);
  Store16(header.MessageId, at + kMessageIdOffset);
  Store16(header.IndexLow, at + kIndexLowOffset);
  Store16(header.IndexHigh, at + kIndexHighOffset);
  at[kDataTypeOffset] = header.DataType;
  at[kDirectoryOffset] = header.Directory;
  return bytes;
}

std::optional<TRequestHeader> DecodeRequestHeader(std::string_view text) {
  std::array<std::uint8_t, kRequestHeaderSize> bytes{};
  // Only the first 22 characters are decoded, even when the message text is longer.
  const std::size_t chars = std::min(text.size(), kRequestHeaderChars);
  // 22 characters give floor(132 / 8) = 16 bytes; fewer characters, or any invalid character (the
  // decoder then returns 0), give fewer than 16, and nothing is returned.
  if (DecodeSixBitText(text.data(), chars, bytes.data(), bytes.size()) < kRequestHeaderSize) return std::nullopt;
  return RequestHeaderFromBytes(bytes);
}

std::string EncodeRequestHeader(const TRequestHeader& header) {
  return EncodeSixBitText(RequestHeaderBytes(header));
}

void WriteReplyHeader(const TReplyHeader& header, std::span<std::uint8_t, kReplyHeaderSize> out) {
  std::uint8_t* at = out.data();
  Store32(header.Signature, at + kSignatureOffset);
  Store32(header.Checksum, at + kChecksumOffset);
  Store16(header.Code, at + kCodeOffset);
  Store32(header.Length, at + kLengthOffset);
}

std::array<std::uint8_t, kReplyHeaderSize> BuildReplyHeader(std::uint16_t code, std::uint32_t checksum,
                                                            std::uint32_t length) {
  // The default member initialiser supplies the reply signature.
  TReplyHeader header;
  header.Checksum = checksum;
  header.Code = code;
  header.Length = length;
  // The array is zero-filled and then overwritten entirely by WriteReplyHeader.
  std::array<std::uint8_t, kReplyHeaderSize> bytes{};
  WriteReplyHeader(header, bytes);
  return bytes;
}

std::optional<TReplyHeader> ParseReplyHeader(const std::uint8_t* data, std::size_t length) {
  // A null pointer is treated like too few bytes.
  if (data == nullptr || length < kReplyHeaderSize) return std::nullopt;
  TReplyHeader header;
  header.Signature = Load32(data + kSignatureOffset);
  header.Checksum = Load32(data + kChecksumOffset);
  header.Code = Load16(data + kCodeOffset);
  header.Length = Load32(data + kLengthOffset);
  return header;
}

}  // namespace kesh
