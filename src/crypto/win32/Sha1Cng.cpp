// SHA-1 through Windows' CNG.
#include <stdexcept>

#include "crypto/Sha1.h"
#include "crypto/win32/CngAlgorithm.h"

namespace kesh {

TSha1Digest Sha1Digest(std::span<const std::uint8_t> data) {
  static const BCRYPT_ALG_HANDLE provider = OpenCngAlgorithm(BCRYPT_SHA1_ALGORITHM, nullptr);
  if (provider == nullptr) throw std::runtime_error("SHA-1 digest failed: the system has no SHA-1");
  TSha1Digest digest{};
  // BCryptHash takes a 32-bit length; key derivation hashes short texts only.
  if (data.size() > 0xFFFFFFFFu ||
      BCryptHash(provider, nullptr, 0, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), digest.data(),
                 static_cast<ULONG>(digest.size())) < 0) {
    throw std::runtime_error("SHA-1 digest failed");
  }
  return digest;
}

}  // namespace kesh
