// The chained cipher of archives and logins: key material derived from a key text (a DES key
// schedule and a 20-byte initial chaining block) and the block-chained mode built on it, in
// which only the first 8 bytes of each 20-byte block pass through DES.
// Owns nothing: TKeyMaterial is a plain value; spans are borrowed for the call only, and the
// caller's chaining block is never changed. Used by the login decoder and the archive formats.
#pragma once

#include "crypto/Des.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kesh {

inline constexpr std::size_t kKeyDataSize = kDesKeyScheduleSize;  // stored as KeyData in archives
inline constexpr std::size_t kChainSize = 20;                     // stored as Chain in archives

struct TKeyMaterial {
  TDesKeySchedule KeyData{};
  std::array<std::uint8_t, kChainSize> Chain{};
};

// SHA-1 of the text; its first 8 bytes are the DES key; Chain is the fill byte 20 times with
// its first 8 bytes DES-encrypted under that key. The same text always gives the same material.
TKeyMaterial DeriveKeyMaterial(std::string_view keyText);

// In-place forms; the length never changes.
void EncipherChainedInPlace(std::span<std::uint8_t> data, std::span<const std::uint8_t, kKeyDataSize> keyData,
                            std::span<const std::uint8_t, kChainSize> chain);
void DecipherChainedInPlace(std::span<std::uint8_t> data, std::span<const std::uint8_t, kKeyDataSize> keyData,
                            std::span<const std::uint8_t, kChainSize> chain);

std::vector<std::uint8_t> EncipherChained(std::span<const std::uint8_t> data,
                                          std::span<const std::uint8_t, kKeyDataSize> keyData,
                                          std::span<const std::uint8_t, kChainSize> chain);
std::vector<std::uint8_t> DecipherChained(std::span<const std::uint8_t> data,
                                          std::span<const std::uint8_t, kKeyDataSize> keyData,
                                          std::span<const std::uint8_t, kChainSize> chain);
std::vector<std::uint8_t> EncipherChained(std::span<const std::uint8_t> data, const TKeyMaterial& key);
std::vector<std::uint8_t> DecipherChained(std::span<const std::uint8_t> data, const TKeyMaterial& key);

// The chained cipher under the material derived from a key text.
std::vector<std::uint8_t> EncipherText(std::span<const std::uint8_t> data, std::string_view keyText);
std::vector<std::uint8_t> DecipherText(std::span<const std::uint8_t> data, std::string_view keyText);

}  // namespace kesh
