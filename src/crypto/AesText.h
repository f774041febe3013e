// AES-128 in the two forms archives use: a length-prefixed text (4-byte little-endian length,
// the data, zero padding, each 16-byte block enciphered on its own) and bare whole blocks.
// The AES key is the first 16 bytes of a key text, zero-filled when the text is shorter; an
// empty text is a valid all-zero key. Owns nothing; spans are borrowed for the call.
// Used by the archive formats (generation 3), the password token and our archive tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kesh {

inline constexpr std::size_t kAesBlockSize = 16;
inline constexpr std::size_t kAesKeySize = 16;
inline constexpr std::size_t kAesTextLengthFieldSize = 4;  // the length prefix of AesEncryptText
// Largest input AesEncryptText takes: the prefix is read back as a signed 32-bit length.
inline constexpr std::size_t kMaxAesTextBytes = 0x7FFFFFFF - kAesBlockSize;

// Empty data gives an empty result; otherwise 16 * ceil((n + 4) / 16) bytes.
// Throws std::length_error for more than kMaxAesTextBytes bytes.
std::vector<std::uint8_t> AesEncryptText(std::span<const std::uint8_t> data, std::string_view keyText);

// Empty when the size is below 16 or not a multiple of 16. Otherwise the bytes after the length
// prefix, min(prefix, n - 4) of them; a prefix of zero or less gives an empty result.
std::vector<std::uint8_t> AesDecryptText(std::span<const std::uint8_t> data, std::string_view keyText);

// Whole blocks, each on its own, same length out. Nothing when the size is below 16 or not a
// multiple of 16 (then nothing is deciphered).
std::optional<std::vector<std::uint8_t>> AesDecryptBlocks(std::span<const std::uint8_t> data,
                                                          std::string_view keyText);
// The inverse, for writers of archives (our tools and fixtures); same size rule.
std::optional<std::vector<std::uint8_t>> AesEncryptBlocks(std::span<const std::uint8_t> data,
                                                          std::string_view keyText);

}  // namespace kesh
