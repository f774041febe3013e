/*
 * Turns a password into text and back: length-prefixed AES under the transport key, then Base64;
 * decoding runs the same steps in reverse.
 */
#include "crypto/PasswordToken.h"

#include "crypto/AesText.h"
#include "crypto/Bytes.h"
#include "crypto/KeyTexts.h"
#include "crypto/StandardBase64.h"

namespace kesh {

std::string PasswordToken(std::string_view password) {
  if (password.empty()) return {};
  return EncodeBase64(AesEncryptText(BytesOf(password), TransportKeyText()));
}

std::optional<std::string> PasswordFromToken(std::string_view token) {
  std::optional<std::vector<std::uint8_t>> cipher = DecodeBase64(token);
  if (!cipher) return std::nullopt;
  // Valid Base64 that is not whole blocks gives an empty string, not nothing.
  return TextOf(AesDecryptText(*cipher, TransportKeyText()));
}

}  // namespace kesh
