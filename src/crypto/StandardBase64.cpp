/*
 * Encodes and decodes Base64 one group at a time. Three bytes pack into 24 bits, which are cut
 * into four 6-bit indexes into the alphabet. Decoding packs four indexes back into 24 bits and
 * keeps one to three bytes according to the padding.
 */
#include "crypto/StandardBase64.h"

#include <algorithm>

namespace kesh {
namespace {

constexpr std::size_t kGroupChars = 4;
constexpr std::size_t kGroupBytes = 3;
constexpr char kPadding = '=';
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet; -1 marks a character outside it, and every caller treats that as a
// refusal.
int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> data) {
  std::string text;
  // Every group, short or not, takes four characters: 5 bytes reserve 8.
  text.reserve((data.size() + kGroupBytes - 1) / kGroupBytes * kGroupChars);
  for (std::size_t offset = 0; offset < data.size(); offset += kGroupBytes) {
    const std::size_t count = std::min(kGroupBytes, data.size() - offset);
    std::uint32_t bits = std::uint32_t{data[offset]} << 16;
    if (count > 1) bits |= std::uint32_t{data[offset + 1]} << 8;
    if (count > 2) bits |= std::uint32_t{data[offset + 2]};
    for (std::size_t i = 0; i < kGroupChars; ++i) {
      // A group of count bytes yields count + 1 characters and the rest is padding. One byte gives
      // two characters and "==", and two bytes give three characters and "=".
      text.push_back(i <= count ? kAlphabet[(bits >> (18 - 6 * i)) & 0x3F] : kPadding);
    }
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
  // Integer division drops a trailing partial group: 10 characters decode only the first 8.
  const std::size_t groups = text.size() / kGroupChars;
  // The ignored trailing characters must still belong to the alphabet.
  for (std::size_t i = groups * kGroupChars; i < text.size(); ++i) {
    if (text[i] != kPadding && SextetOf(text[i]) < 0) return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(groups * kGroupBytes);
  for (std::size_t group = 0; group < groups; ++group) {
    const char* chars = text.data() + group * kGroupChars;
    std::uint32_t bits = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < kGroupChars; ++i) {
      int sextet = 0;
      if (chars[i] == kPadding) {
        if (i < 2) return std::nullopt;  // a group carries at least one byte
        ++padding;
      } else {
        if (padding > 0) return std::nullopt;  // data after padding
        sextet = SextetOf(chars[i]);
        if (sextet < 0) return std::nullopt;
      }
      // Padding adds zero sextets, so the bytes that remain stay at bits 23..16 and 15..8.
      bits = bits << 6 | static_cast<std::uint32_t>(sextet);
    }
    // Padding is accepted only in the last whole group.
    if (padding > 0 && group + 1 != groups) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

}  // namespace kesh
