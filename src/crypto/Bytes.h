// Views between single-byte text (std::string of code-page bytes) and raw byte spans.
// Borrows only: the returned span lives as long as the text it views. Used by the cipher
// callers, which hold key texts and passwords as text but encipher bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kesh {

inline std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string TextOf(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace kesh
