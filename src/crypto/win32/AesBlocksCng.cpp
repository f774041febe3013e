// AES-128-ECB on whole blocks through Windows' CNG.
#include <algorithm>
#include <stdexcept>

#include "crypto/AesBlocks.h"
#include "crypto/win32/CngAlgorithm.h"

namespace kesh {
namespace {

// BCryptEncrypt takes 32-bit lengths; big inputs go through in slices of whole blocks.
constexpr std::size_t kCipherSliceBytes = std::size_t{1} << 20;

}  // namespace

void AesEcbBlocksInPlace(std::span<std::uint8_t> blocks, const TAesKey& key, bool encrypt) {
  static const BCRYPT_ALG_HANDLE provider = OpenCngAlgorithm(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_ECB);
  if (provider == nullptr) throw std::runtime_error("AES-128 set-up failed: the system has no AES-ECB");
  const std::shared_ptr<const void> keyObject = MakeCngKey(provider, key);
  for (std::size_t offset = 0; offset < blocks.size(); offset += kCipherSliceBytes) {
    const std::size_t slice = std::min(kCipherSliceBytes, blocks.size() - offset);
    CngCipherInPlace(keyObject.get(), blocks.subspan(offset, slice), {}, encrypt);
  }
}

}  // namespace kesh
