// The message layouts of the client connection: the 16-byte request header that a frame's 22
// header characters decode to, the 14-byte reply header that starts every reply block, the
// message numbers and the reply codes. All integers little-endian. Plain values and pure
// functions over borrowed bytes; used by the client object, the providers and our client tools.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesh {

inline constexpr std::size_t kRequestHeaderSize = 16;
inline constexpr std::size_t kRequestHeaderChars = 22;  // 6-bit characters that carry the 16 bytes
inline constexpr std::size_t kReplyHeaderSize = 14;
inline constexpr std::uint32_t kReplySignature = 0xAA55AA55;  // on the wire: 55 AA 55 AA

// Message numbers (MessageId of a request header); any other number is ignored.
inline constexpr std::uint16_t kMessageLogin = 100;
inline constexpr std::uint16_t kMessageRequest = 101;

// Reply codes.
inline constexpr std::uint16_t kReplyStoredData = 202;     // data as stored; also empty images and summaries with entries
inline constexpr std::uint16_t kReplyPackedData = 203;     // data the server compressed into one zlib stream
inline constexpr std::uint16_t kReplyLoginAccepted = 204;  // no body
inline constexpr std::uint16_t kReplyLoginRefused = 205;   // no body
inline constexpr std::uint16_t kReplyNotAvailable = 206;   // no such file, library, archive or entry

struct TRequestHeader {
  std::int32_t RecogId = 0;  // the client's own number for the request, never returned
  std::array<std::uint8_t, 4> Spare{};
  std::uint16_t MessageId = 0;
  std::uint16_t IndexLow = 0;
  std::uint16_t IndexHigh = 0;
  std::uint8_t DataType = 0;   // a TUpdateFileType when IsUpdateFileType says so
  std::uint8_t Directory = 0;  // a TUpdateDirectory when IsUpdateDirectory says so

  // IndexLow + IndexHigh * 65536, taken as a signed 32-bit value.
  std::int32_t Index() const {
    return static_cast<std::int32_t>(std::uint32_t{IndexLow} | std::uint32_t{IndexHigh} << 16);
  }
  void SetIndex(std::int32_t index) {
    IndexLow = static_cast<std::uint16_t>(static_cast<std::uint32_t>(index));
    IndexHigh = static_cast<std::uint16_t>(static_cast<std::uint32_t>(index) >> 16);
  }
};

struct TReplyHeader {
  std::uint32_t Signature = kReplySignature;
  std::uint32_t Checksum = 0;  // BodyChecksum of the body; 0 for an empty body
  std::uint16_t Code = 0;
  std::uint32_t Length = 0;  // body bytes that follow the header
};

TRequestHeader RequestHeaderFromBytes(std::span<const std::uint8_t, kRequestHeaderSize> bytes);
std::array<std::uint8_t, kRequestHeaderSize> RequestHeaderBytes(const TRequestHeader& header);

// Decodes the first 22 characters of a message. Nothing when the text is shorter or holds a
// character outside the 6-bit code (it then decodes to fewer than 16 bytes): such a message is
// ignored. Reads at most 22 characters.
std::optional<TRequestHeader> DecodeRequestHeader(std::string_view text);
// The 22 characters a client sends.
std::string EncodeRequestHeader(const TRequestHeader& header);

// Writes the 14 header bytes at the start of a reply block.
void WriteReplyHeader(const TReplyHeader& header, std::span<std::uint8_t, kReplyHeaderSize> out);
std::array<std::uint8_t, kReplyHeaderSize> BuildReplyHeader(std::uint16_t code, std::uint32_t checksum,
                                                            std::uint32_t length);

// Reads the 14 header bytes at data. Nothing when fewer than 14 bytes are given; the signature
// is returned as read, not checked (CutReplyBlock checks it).
std::optional<TReplyHeader> ParseReplyHeader(const std::uint8_t* data, std::size_t length);

}  // namespace kesh
