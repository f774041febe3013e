/*
 * Hashes a byte span in one EVP call and throws unless exactly 20 digest bytes come back.
 */
#include "crypto/Sha1.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace kesh {

TSha1Digest Sha1Digest(std::span<const std::uint8_t> data) {
  TSha1Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1 ||
      size != kSha1DigestSize) {
    throw std::runtime_error("SHA-1 digest failed");
  }
  return digest;
}

}  // namespace kesh
