// Windows' CNG (bcrypt) algorithm providers for the ciphers and the digest: each one opened once
// per process and kept (a provider handle may be used from any thread). Windows build only; used
// by the crypto units' CNG side.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <memory>
#include <span>
#include <string>

namespace kesh {

// The provider of `algorithm` with `chainingMode` set (nullptr: the provider's default), or
// nullptr when the system lacks it.
BCRYPT_ALG_HANDLE OpenCngAlgorithm(const wchar_t* algorithm, const wchar_t* chainingMode);
// A symmetric key object over `secret`; throws std::runtime_error on failure.
std::shared_ptr<const void> MakeCngKey(BCRYPT_ALG_HANDLE provider, std::span<const unsigned char> secret);
// One call of BCryptEncrypt or BCryptDecrypt over whole blocks, in place, no padding; `iv` may be
// empty. Throws std::runtime_error on failure.
void CngCipherInPlace(const void* key, std::span<unsigned char> data, std::span<unsigned char> iv, bool encrypt);

}  // namespace kesh
