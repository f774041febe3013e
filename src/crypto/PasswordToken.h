// The password token: how an archive password travels to the client in a generation-3 summary,
// Base64 of AesEncryptText(password) under the transport key. Owns nothing. Used by the archive
// provider (encoding) and by our command-line client and tests (decoding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesh {

// Empty password, empty token. Otherwise 24 characters for up to 12 bytes, 44 for up to 28,
// 4 * ceil(16 * ceil((n + 4) / 16) / 3) in general.
std::string PasswordToken(std::string_view password);

// What the client does with a token: nothing when it is not valid Base64.
std::optional<std::string> PasswordFromToken(std::string_view token);

}  // namespace kesh
