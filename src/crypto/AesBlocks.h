// AES-128 in ECB mode over whole 16-byte blocks, in place: the system's cipher behind the archive
// formats' AES (AesText). OpenSSL on Linux (AesBlocksOpenSsl.cpp), CNG on Windows
// (win32/AesBlocksCng.cpp). Owns nothing; the span is borrowed for the call.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "crypto/AesText.h"

namespace kesh {

using TAesKey = std::array<std::uint8_t, kAesKeySize>;

// `blocks` must be a whole number of blocks; throws std::runtime_error when the system's cipher
// fails.
void AesEcbBlocksInPlace(std::span<std::uint8_t> blocks, const TAesKey& key, bool encrypt);

}  // namespace kesh
