// Base64 of RFC 4648: standard alphabet, "=" padding, no line breaks. The one copy in the
// library: the password token encodes with it and the login decoder decodes with it.
// Owns nothing; inputs are borrowed for the call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

std::string EncodeBase64(std::span<const std::uint8_t> data);

// Works in groups of four characters, each giving 3 bytes less one per "="; a trailing group
// of fewer than four characters is ignored. Refuses (nothing) a character outside the alphabet
// and "=" anywhere but at the end of the last whole group.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace kesh
