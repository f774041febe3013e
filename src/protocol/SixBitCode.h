// The 6-bit text code of client messages: bytes as an MSB-first bit stream cut into 6-bit
// groups, each sent as the character 0x3C + value ("<" to "{"; "|" is also read, as zero bits).
// Pure functions over borrowed input; nothing is owned. Used by the header and login decoders,
// the client object (request bodies) and our client-side frame builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kesh {

inline constexpr char kSixBitFirstChar = 0x3C;  // "<", the value 0
inline constexpr int kSixBitHighestValue = 64;  // "|": accepted by the decoder, contributes zero bits
// Bodies up to this many decoded bytes go through the fixed work buffer and end at their first
// zero byte; longer ones keep every byte.
inline constexpr std::size_t kBodyWorkBufferBytes = 10000;
// Our bound on what one body may decode to; a longer body is cut here. Received text per
// connection is bounded far below this, so the cut never happens on the server.
inline constexpr std::size_t kMaxDecodedBodyBytes = 1 << 20;

// Decodes text into at most bufferLen bytes and returns how many were written: n characters
// give floor(6n / 8) bytes, left-over bits are dropped, decoding stops when the buffer is full.
// A character outside the code empties the whole result (returns 0). Never reads past
// text + textLen nor writes past buffer + bufferLen (and, unlike a C-string decoder, writes no
// terminator).
std::size_t DecodeSixBitText(const char* text, std::size_t textLen, std::uint8_t* buffer, std::size_t bufferLen);

// 4 characters per 3 bytes; a final partial group is filled with zero bits; no padding.
std::string EncodeSixBitText(std::span<const std::uint8_t> data);
std::string EncodeSixBitText(std::string_view bytes);

// A message body: up to kBodyWorkBufferBytes decoded bytes it is read as text and ends at its
// first zero byte; beyond that every decoded byte is kept (at most kMaxDecodedBodyBytes).
std::string DecodeBody(std::string_view text);

}  // namespace kesh
