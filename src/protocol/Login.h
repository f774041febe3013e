// The login body: the password enciphered with the chained cipher under the two login keys
// (encipher A, decipher B, encipher A), in Base64, in the 6-bit code. Decoding (server) and
// encoding (what a client sends). Pure functions; used by the client object, our client tools
// and tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesh {

// The password a login body carries, as single-byte text; nothing when its Base64 text holds a
// character outside the alphabet (the login is then refused). An empty body gives an empty
// password.
std::optional<std::string> DecodeLoginPassword(std::string_view body);

// The body a client sends for a password (single-byte text).
std::string EncodeLoginPassword(std::string_view password);

}  // namespace kesh
