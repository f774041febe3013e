/*
 * Enciphers and deciphers the login password with the chained cipher, using two key materials
 * derived from fixed key texts. Encoding applies encipher A, decipher B, encipher A and wraps the
 * result in Base64 and the 6-bit code. Decoding undoes each layer in reverse order.
 */
#include "protocol/Login.h"

#include "crypto/Bytes.h"
#include "crypto/ChainedCipher.h"
#include "crypto/KeyTexts.h"
#include "crypto/StandardBase64.h"
#include "protocol/SixBitCode.h"

namespace kesh {
namespace {

struct TLoginKeys {
  TKeyMaterial A = DeriveKeyMaterial(LoginKeyA());
  TKeyMaterial B = DeriveKeyMaterial(LoginKeyB());
};

// Derived once; the key texts never change while the program runs.
const TLoginKeys& LoginKeys() {
  // A function-local static is initialised once, and C++ makes that first initialisation
  // thread-safe.
  static const TLoginKeys keys;
  return keys;
}

}  // namespace

std::optional<std::string> DecodeLoginPassword(std::string_view body) {
  // The 6-bit layer never fails here; only invalid Base64 text gives nothing.
  std::optional<std::vector<std::uint8_t>> cipher = DecodeBase64(DecodeBody(body));
  if (!cipher) return std::nullopt;
  const TLoginKeys& keys = LoginKeys();
  // The three steps invert EncodeLoginPassword: decipher A undoes its last encipher A, then
  // encipher B and decipher A undo the earlier two.
  std::vector<std::uint8_t> plain = DecipherChained(*cipher, keys.A);
  plain = EncipherChained(plain, keys.B);
  plain = DecipherChained(plain, keys.A);
  return TextOf(plain);
}

std::string EncodeLoginPassword(std::string_view password) {
  const TLoginKeys& keys = LoginKeys();
  std::vector<std::uint8_t> cipher = EncipherChained(BytesOf(password), keys.A);
  cipher = DecipherChained(cipher, keys.B);
  cipher = EncipherChained(cipher, keys.A);
  return EncodeSixBitText(EncodeBase64(cipher));
}

}  // namespace kesh
