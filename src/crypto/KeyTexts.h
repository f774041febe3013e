// The fixed key texts that client and server share, and the fill byte of key derivation.
// Each key text is the decimal text (no sign, no leading zeros) of a fixed number, built when
// asked for rather than stored as text. Owns nothing; callers are the login decoder, the archive
// formats (header keys of each generation), the password token and our own tools.
// Changing any value here breaks every existing archive and every client: they hold the same ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kesh {

// Numbers behind the key texts; clients are built with the same ones.
inline constexpr std::uint32_t kLoginKeyANumber = 2718281828u;
inline constexpr std::uint32_t kLoginKeyBNumber = 3141592653u;
inline constexpr std::uint32_t kArchiveHeaderKeyNumbers[] = {
    161803398u,   // generation 0 (nine digits)
    1414213562u,  // generation 1
    1732050807u,  // generation 2
    57721566u,    // generation 3 (eight digits: an AES key of 8 characters and 8 zero bytes)
};
inline constexpr int kArchiveGenerationCount = 4;
inline constexpr std::uint32_t kTransportKeyNumber = 69314718u;

// Every byte of the initial chaining block before its first 8 bytes are enciphered.
inline constexpr std::uint8_t kChainFillByte = 0xA5;

inline std::string LoginKeyA() { return std::to_string(kLoginKeyANumber); }
inline std::string LoginKeyB() { return std::to_string(kLoginKeyBNumber); }
inline std::string TransportKeyText() { return std::to_string(kTransportKeyNumber); }

// Header key text of an archive generation 0..3; nothing for any other generation.
inline std::optional<std::string> ArchiveHeaderKeyText(int generation) {
  if (generation < 0 || generation >= kArchiveGenerationCount) return std::nullopt;
  return std::to_string(kArchiveHeaderKeyNumbers[generation]);
}

}  // namespace kesh
