// The one-byte enumerations shared by requests, providers and client send streams. Their values
// are the ordinals that cross the wire (DataType and Directory of a request header) and that
// select a client object's send stream. Plain types; used by protocol, client and resources.
#pragma once

#include <cstdint>

namespace kesh {

// Which of a client object's five send streams carries a provider's replies.
enum TSocketType : std::uint8_t { stData = 0, stMap = 1, stWav = 2, stPak = 3, stWzl = 4 };
inline constexpr int kSocketTypeCount = 5;

// What a request asks for: a whole file, one image or entry, or the summary of a library or archive.
enum TUpdateFileType : std::uint8_t { utFiles = 0, utImage = 1, utIndex = 2 };
inline constexpr int kUpdateFileTypeCount = 3;

// The folder class a request names.
enum TUpdateDirectory : std::uint8_t { dtData = 0, dtMap = 1, dtWav = 2, dtMusic = 3, dtSelf = 4 };
inline constexpr int kUpdateDirectoryCount = 5;

// A request byte is only cast to an enumeration after one of these says it is in range.
inline constexpr bool IsUpdateFileType(std::uint8_t value) { return value < kUpdateFileTypeCount; }
inline constexpr bool IsUpdateDirectory(std::uint8_t value) { return value < kUpdateDirectoryCount; }

}  // namespace kesh
