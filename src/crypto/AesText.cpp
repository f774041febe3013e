/*
 * Builds the archive AES forms on top of AesEcbBlocksInPlace. Each public function copies its
 * input into a new vector, checks or pads it to whole 16-byte blocks, and enciphers or deciphers
 * that copy in place under a key cut from the key text. AesDecryptText trusts the stored length
 * only up to the bytes actually present. The block forms refuse partial blocks before any cipher
 * call, so the system cipher never sees a short input.
 */
#include "crypto/AesText.h"

#include <algorithm>
#include <stdexcept>

#include "crypto/AesBlocks.h"

namespace kesh {
namespace {

// A 5-byte text fills key[0..4] and leaves key[5..15] at the zero from value-initialisation; bytes
// past the sixteenth are dropped.
TAesKey AesKeyFromText(std::string_view keyText) {
  TAesKey key{};
  std::copy_n(keyText.begin(), std::min(keyText.size(), kAesKeySize), key.begin());
  return key;
}

void AesEcbInPlace(std::span<std::uint8_t> blocks, std::string_view keyText, bool encrypt) {
  AesEcbBlocksInPlace(blocks, AesKeyFromText(keyText), encrypt);
}

// Also rejects 0 bytes, so an empty span never reaches the cipher: 32 passes, while 0 and 20 fail.
bool IsWholeBlocks(std::size_t size) { return size >= kAesBlockSize && size % kAesBlockSize == 0; }

}  // namespace

std::vector<std::uint8_t> AesEncryptText(std::span<const std::uint8_t> data, std::string_view keyText) {
  if (data.empty()) return {};
  // The cap keeps the length within a signed 32-bit value, so AesDecryptText reads it back as
  // positive.
  if (data.size() > kMaxAesTextBytes) throw std::length_error("AesEncryptText: data too long");
  const std::size_t plainSize = kAesTextLengthFieldSize + data.size();
  // Rounds up to whole blocks: 5 data bytes give plainSize 9, padded to 16; 12 give exactly 16; 13
  // give 17, padded to 32. The zero fill of out supplies the padding.
  const std::size_t paddedSize = (plainSize + kAesBlockSize - 1) / kAesBlockSize * kAesBlockSize;
  std::vector<std::uint8_t> out(paddedSize, 0);
  const auto length = static_cast<std::uint32_t>(data.size());
  // Stores the length least significant byte first: 300 (0x12C) becomes 2C 01 00 00.
  for (std::size_t i = 0; i < kAesTextLengthFieldSize; ++i) out[i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::copy(data.begin(), data.end(), out.begin() + kAesTextLengthFieldSize);
  AesEcbInPlace(out, keyText, true);
  return out;
}

std::vector<std::uint8_t> AesDecryptText(std::span<const std::uint8_t> data, std::string_view keyText) {
  if (!IsWholeBlocks(data.size())) return {};
  std::vector<std::uint8_t> plain(data.begin(), data.end());
  AesEcbInPlace(plain, keyText, false);
  std::uint32_t raw = 0;
  for (std::size_t i = 0; i < kAesTextLengthFieldSize; ++i) raw |= std::uint32_t{plain[i]} << (8 * i);
  // Read as signed, so a prefix with the top bit set counts as negative and is refused below.
  const auto length = static_cast<std::int32_t>(raw);
  if (length <= 0) return {};
  // Clamps to the bytes actually deciphered: a 32-byte input holds at most 28 data bytes, so a
  // prefix of 1000 yields 28.
  const std::size_t count = std::min(static_cast<std::size_t>(length), plain.size() - kAesTextLengthFieldSize);
  return std::vector<std::uint8_t>(plain.begin() + kAesTextLengthFieldSize,
                                   plain.begin() + kAesTextLengthFieldSize + count);
}

std::optional<std::vector<std::uint8_t>> AesDecryptBlocks(std::span<const std::uint8_t> data,
                                                          std::string_view keyText) {
  if (!IsWholeBlocks(data.size())) return std::nullopt;
  std::vector<std::uint8_t> out(data.begin(), data.end());
  AesEcbInPlace(out, keyText, false);
  return out;
}

std::optional<std::vector<std::uint8_t>> AesEncryptBlocks(std::span<const std::uint8_t> data,
                                                          std::string_view keyText) {
  if (!IsWholeBlocks(data.size())) return std::nullopt;
  std::vector<std::uint8_t> out(data.begin(), data.end());
  AesEcbInPlace(out, keyText, true);
  return out;
}

}  // namespace kesh
