/*
 * Implements a 20-byte block chaining mode in which only the first 8 bytes of each block pass
 * through DES, keyed by a schedule derived from SHA-1 of a key text. The in-place encipher and
 * decipher walk the whole 20-byte blocks while carrying a local copy of the chaining block. They
 * then hand any short tail to XorTail, which turns the chain into a keystream. The vector and
 * key-material overloads copy the input and delegate to the in-place forms, so every path shares
 * the same loops.
 */
#include "crypto/ChainedCipher.h"

#include "crypto/Bytes.h"
#include "crypto/KeyTexts.h"
#include "crypto/Sha1.h"

#include <algorithm>

namespace kesh {
namespace {

using TChain = std::array<std::uint8_t, kChainSize>;

// Views the first 8 bytes of a 20-byte block as a DES block; the other 12 bytes never pass through
// DES and change only by the xor with the chain.
std::span<std::uint8_t, kDesBlockSize> FirstDesBlock(std::uint8_t* bytes) {
  return std::span<std::uint8_t, kDesBlockSize>(bytes, kDesBlockSize);
}

// A tail shorter than one block is xored with the chaining block after one more DES pass over
// its first 8 bytes; enciphering and deciphering share this step.
void XorTail(std::span<std::uint8_t> tail, TChain& chain, const TDesBlockCipher& des) {
  // The tail is only xored, so one call also undoes itself: both directions end with the same
  // chain (the last ciphertext block, or the initial chain), repeat the same DES pass and xor the
  // same bytes.
  if (tail.empty()) return;
  // Changes only the loop's local copy, never the caller's chaining block.
  des.EncryptBlock(FirstDesBlock(chain.data()));
  for (std::size_t i = 0; i < tail.size(); ++i) tail[i] ^= chain[i];
}

}  // namespace

TKeyMaterial DeriveKeyMaterial(std::string_view keyText) {
  // Only the first 8 of the 20 digest bytes become the DES key.
  TSha1Digest digest = Sha1Digest(BytesOf(keyText));
  TKeyMaterial material;
  material.KeyData = MakeDesKeySchedule(std::span<const std::uint8_t, kDesKeySize>(digest.data(), kDesKeySize));
  material.Chain.fill(kChainFillByte);
  // The chain starts as twenty fill bytes; only its first 8 are enciphered under the new schedule,
  // and the last 12 stay the fill byte.
  TDesBlockCipher(material.KeyData).EncryptBlock(FirstDesBlock(material.Chain.data()));
  return material;
}

void EncipherChainedInPlace(std::span<std::uint8_t> data, std::span<const std::uint8_t, kKeyDataSize> keyData,
                            std::span<const std::uint8_t, kChainSize> chain) {
  TDesBlockCipher des(keyData);
  TChain current;
  std::copy(chain.begin(), chain.end(), current.begin());
  // Rounds the length down to whole 20-byte blocks: 47 bytes give two blocks (40 bytes) and a
  // 7-byte tail.
  const std::size_t whole = data.size() / kChainSize * kChainSize;
  for (std::size_t offset = 0; offset < whole; offset += kChainSize) {
    std::uint8_t* block = data.data() + offset;
    for (std::size_t i = 0; i < kChainSize; ++i) block[i] ^= current[i];
    des.EncryptBlock(FirstDesBlock(block));
    // The next chain is the whole 20-byte ciphertext block, including the 12 bytes that saw only
    // the xor.
    std::copy(block, block + kChainSize, current.begin());
  }
  XorTail(data.subspan(whole), current, des);
}

void DecipherChainedInPlace(std::span<std::uint8_t> data, std::span<const std::uint8_t, kKeyDataSize> keyData,
                            std::span<const std::uint8_t, kChainSize> chain) {
  TDesBlockCipher des(keyData);
  TChain current;
  std::copy(chain.begin(), chain.end(), current.begin());
  const std::size_t whole = data.size() / kChainSize * kChainSize;
  for (std::size_t offset = 0; offset < whole; offset += kChainSize) {
    std::uint8_t* block = data.data() + offset;
    TChain cipherBlock;  // the next chaining block is the block as it was read
    std::copy(block, block + kChainSize, cipherBlock.begin());
    // Reverses enciphering in the opposite order: undo DES on the first 8 bytes, then xor with the
    // previous ciphertext block.
    des.DecryptBlock(FirstDesBlock(block));
    for (std::size_t i = 0; i < kChainSize; ++i) block[i] ^= current[i];
    current = cipherBlock;
  }
  XorTail(data.subspan(whole), current, des);
}

std::vector<std::uint8_t> EncipherChained(std::span<const std::uint8_t> data,
                                          std::span<const std::uint8_t, kKeyDataSize> keyData,
                                          std::span<const std::uint8_t, kChainSize> chain) {
  // Works on a copy, so the caller's data is left as it was and the result has the input's length.
  std::vector<std::uint8_t> out(data.begin(), data.end());
  EncipherChainedInPlace(out, keyData, chain);
  return out;
}

std::vector<std::uint8_t> DecipherChained(std::span<const std::uint8_t> data,
                                          std::span<const std::uint8_t, kKeyDataSize> keyData,
                                          std::span<const std::uint8_t, kChainSize> chain) {
  std::vector<std::uint8_t> out(data.begin(), data.end());
  DecipherChainedInPlace(out, keyData, chain);
  return out;
}

std::vector<std::uint8_t> EncipherChained(std::span<const std::uint8_t> data, const TKeyMaterial& key) {
  return EncipherChained(data, key.KeyData, key.Chain);
}

std::vector<std::uint8_t> DecipherChained(std::span<const std::uint8_t> data, const TKeyMaterial& key) {
  return DecipherChained(data, key.KeyData, key.Chain);
}

// Derives the key material afresh on each call, which costs one SHA-1 and one key schedule per
// call.
std::vector<std::uint8_t> EncipherText(std::span<const std::uint8_t> data, std::string_view keyText) {
  return EncipherChained(data, DeriveKeyMaterial(keyText));
}

std::vector<std::uint8_t> DecipherText(std::span<const std::uint8_t> data, std::string_view keyText) {
  return DecipherChained(data, DeriveKeyMaterial(keyText));
}

}  // namespace kesh
