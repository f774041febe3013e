/*
 * Converts bytes to and from the 6-bit character code by running an MSB-first bit accumulator
 * through each input unit. The encoder adds 8 bits per byte and emits a character for every 6
 * bits; the decoder adds 6 bits per character and emits a byte for every 8 bits. DecodeBody sizes
 * its buffer from the text length, decodes into it, and trims at the first zero byte for bodies
 * within the work buffer size.
 */
#include "protocol/SixBitCode.h"

#include <algorithm>

namespace kesh {
namespace {

constexpr int kBitsPerChar = 6;
constexpr int kBitsPerByte = 8;
constexpr std::uint8_t kValueMask = 0x3F;

// floor(6n / 8) without overflow for any n.
std::size_t DecodedSize(std::size_t textLen) { return textLen / 4 * 3 + (textLen % 4) * 3 / 4; }

}  // namespace

std::size_t DecodeSixBitText(const char* text, std::size_t textLen, std::uint8_t* buffer, std::size_t bufferLen) {
  std::size_t count = 0;
  std::uint32_t bits = 0;  // pending bits, right-aligned
  int pendingBits = 0;
  for (std::size_t i = 0; i < textLen; ++i) {
    const int value = static_cast<unsigned char>(text[i]) - kSixBitFirstChar;
    // The value 64 is accepted, and the mask below turns it into zero bits.
    if (value < 0 || value > kSixBitHighestValue) return 0;
    // Once the buffer is full the loop stops, so characters past that point are not checked.
    if (count >= bufferLen) break;
    // At most 12 bits are pending here, so the mask drops only bits already emitted.
    bits = (bits << kBitsPerChar | (static_cast<std::uint32_t>(value) & kValueMask)) & 0xFFF;
    pendingBits += kBitsPerChar;
    if (pendingBits >= kBitsPerByte) {
      pendingBits -= kBitsPerByte;
      // For example, values 0x10 and 0x20 give 0x420 with 12 pending bits; 4 remain, and the byte
      // is 0x420 >> 4 = 0x42.
      buffer[count++] = static_cast<std::uint8_t>(bits >> pendingBits);
    }
  }
  return count;
}

std::string EncodeSixBitText(std::span<const std::uint8_t> data) {
  std::string text;
  // The reserve is ceil(8n / 6) characters: one byte needs two.
  text.reserve((data.size() * kBitsPerByte + kBitsPerChar - 1) / kBitsPerChar);
  std::uint32_t bits = 0;
  int pendingBits = 0;
  for (std::uint8_t byte : data) {
    // At most 5 + 8 = 13 bits are pending, so 14 bits are kept.
    bits = (bits << kBitsPerByte | byte) & 0x3FFF;
    pendingBits += kBitsPerByte;
    while (pendingBits >= kBitsPerChar) {
      pendingBits -= kBitsPerChar;
      text += static_cast<char>(kSixBitFirstChar + ((bits >> pendingBits) & kValueMask));
    }
  }
  if (pendingBits > 0) {
    // Left-over bits are shifted to the top of a last character; byte 0x42 leaves 2 bits and gives
    // value 0x20 after the first character's 0x10.
    text += static_cast<char>(kSixBitFirstChar + ((bits << (kBitsPerChar - pendingBits)) & kValueMask));
  }
  return text;
}

std::string EncodeSixBitText(std::string_view bytes) {
  return EncodeSixBitText(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string DecodeBody(std::string_view text) {
  // The capacity is the full decoded size, limited to kMaxDecodedBodyBytes.
  const std::size_t capacity = std::min(DecodedSize(text.size()), kMaxDecodedBodyBytes);
  std::string body(capacity, '\0');
  const std::size_t count =
      DecodeSixBitText(text.data(), text.size(), reinterpret_cast<std::uint8_t*>(body.data()), capacity);
  // An invalid character makes count 0, so the body is empty.
  body.resize(count);
  // The choice depends on the size the text would decode to, not on the bytes actually written.
  if (DecodedSize(text.size()) <= kBodyWorkBufferBytes) {
    // Read as text: a request's file name ends at its first zero byte.
    const std::size_t zero = body.find('\0');
    if (zero != std::string::npos) body.resize(zero);
  }
  return body;
}

}  // namespace kesh
