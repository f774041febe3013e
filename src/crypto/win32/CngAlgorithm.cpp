/*
 * Wraps the Windows CNG calls the ciphers need: opening an algorithm provider with an optional
 * chaining mode, making a symmetric key object owned by a shared_ptr, and running one encrypt or
 * decrypt in place. The provider from OpenCngAlgorithm goes to MakeCngKey, and the key handle that
 * comes back is passed to CngCipherInPlace for each slice. Failing to open gives a null provider;
 * failures after that throw.
 */
#include "crypto/win32/CngAlgorithm.h"

#include <stdexcept>
#include <vector>

namespace kesh {
namespace {

// NTSTATUS success and informational codes are non-negative; warnings and errors are negative.
bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

BCRYPT_ALG_HANDLE OpenCngAlgorithm(const wchar_t* algorithm, const wchar_t* chainingMode) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0))) return nullptr;
  // The property length counts the terminating null in bytes.
  if (chainingMode != nullptr &&
      !Succeeded(BCryptSetProperty(provider, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chainingMode)),
                                   static_cast<ULONG>((wcslen(chainingMode) + 1) * sizeof(wchar_t)), 0))) {
    // Closes the provider so a half-configured handle is never returned.
    BCryptCloseAlgorithmProvider(provider, 0);
    return nullptr;
  }
  return provider;
}

std::shared_ptr<const void> MakeCngKey(BCRYPT_ALG_HANDLE provider, std::span<const unsigned char> secret) {
  BCRYPT_KEY_HANDLE key = nullptr;
  // The key object's memory is left to the provider (allowed since Windows 7).
  if (!Succeeded(BCryptGenerateSymmetricKey(provider, &key, nullptr, 0, const_cast<PUCHAR>(secret.data()),
                                            static_cast<ULONG>(secret.size()), 0))) {
    throw std::runtime_error("CNG: a key object could not be made");
  }
  // Copies of the pointer share one key object, which is destroyed when the last copy goes.
  return std::shared_ptr<const void>(key, [](const void* handle) {
    BCryptDestroyKey(const_cast<void*>(handle));
  });
}

void CngCipherInPlace(const void* key, std::span<unsigned char> data, std::span<unsigned char> iv, bool encrypt) {
  ULONG written = 0;
  auto* handle = const_cast<void*>(key);
  // An empty IV is passed as null, since ECB takes none.
  PUCHAR ivData = iv.empty() ? nullptr : iv.data();
  const ULONG ivSize = static_cast<ULONG>(iv.size());
  const ULONG size = static_cast<ULONG>(data.size());
  const NTSTATUS status =
      encrypt ? BCryptEncrypt(handle, data.data(), size, nullptr, ivData, ivSize, data.data(), size, &written, 0)
              : BCryptDecrypt(handle, data.data(), size, nullptr, ivData, ivSize, data.data(), size, &written, 0);
  // Requiring written to equal size makes a short write fail like an error, since the output must
  // cover the input exactly in place.
  if (!Succeeded(status) || written != size) throw std::runtime_error("CNG: the cipher failed");
}

}  // namespace kesh
