// SHA-1 of a byte string, from OpenSSL libcrypto. Owns nothing; used by key derivation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kesh {

inline constexpr std::size_t kSha1DigestSize = 20;
using TSha1Digest = std::array<std::uint8_t, kSha1DigestSize>;

TSha1Digest Sha1Digest(std::span<const std::uint8_t> data);

}  // namespace kesh
