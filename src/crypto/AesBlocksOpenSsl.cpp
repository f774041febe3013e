// AES-128-ECB on whole blocks through OpenSSL libcrypto (Linux).
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "crypto/AesBlocks.h"

namespace kesh {
namespace {

// EVP takes int lengths; big inputs go through in slices of whole blocks.
constexpr std::size_t kCipherSliceBytes = std::size_t{1} << 20;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// ECB without padding over whole blocks, in place: every block is enciphered on its own.
}  // namespace

void AesEcbBlocksInPlace(std::span<std::uint8_t> blocks, const TAesKey& key, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    throw std::runtime_error("AES-128 set-up failed");
  }
  for (std::size_t offset = 0; offset < blocks.size(); offset += kCipherSliceBytes) {
    const int slice = static_cast<int>(std::min(kCipherSliceBytes, blocks.size() - offset));
    int written = 0;
    std::uint8_t* at = blocks.data() + offset;
    if (EVP_CipherUpdate(context.get(), at, &written, at, slice) != 1 || written != slice) {
      throw std::runtime_error("AES-128 failed");
    }
  }
  int tail = 0;
  std::uint8_t unused[kAesBlockSize];
  if (EVP_CipherFinal_ex(context.get(), unused, &tail) != 1 || tail != 0) {
    throw std::runtime_error("AES-128 failed");
  }
}

}  // namespace kesh
