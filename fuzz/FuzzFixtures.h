// What the fuzz targets and their seed maker agree on: the login password, the small client
// folder the client-message targets serve (its library and archives made with our own writers),
// and the layouts that pack a library with its index, or an archive with a password choice, into
// one fuzz input. Plain values built on demand; nothing is kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "resources/PakFormat.h"
#include "resources/WzlFormat.h"

namespace kesh::fuzz {

inline constexpr std::string_view kLoginPassword = "FuzzPass";
// The generation-3 archive of the client folder is opened with this password, listed in Pak.txt.
inline constexpr std::string_view kArchivePassword3 = "fuzz-3";

// Where the client-message targets find things, relative to the client folder (request names
// use backslashes, as clients send them).
inline constexpr std::string_view kReadmeName = "Data\\readme.txt";
inline constexpr std::string_view kMapName = "Map\\0.map";
inline constexpr std::string_view kWavName = "Wav\\1.wav";
inline constexpr std::string_view kLibraryName = "Data\\Prguse.wzl";
inline constexpr std::string_view kArchiveName2 = "Data\\Items.pak";
inline constexpr std::string_view kArchiveName3 = "Data\\Objects.pak";
inline constexpr std::string_view kArchiveName0 = "Data\\Old.pak";

inline std::vector<uint8_t> PatternBytes(size_t count, uint8_t seed) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 5));
  return bytes;
}

inline TWzlImageInfo FixtureImageInfo(uint8_t format, int16_t width, int16_t height) {
  TWzlImageInfo info;
  info.PixelFormat = format;
  info.nWidth = width;
  info.nHeight = height;
  info.px = -2;
  info.py = 5;
  return info;
}

// One image of each kind the library provider tells apart.
inline std::vector<TWzlWriterImage> FixtureImages() {
  return {
      WzlStoredImage(FixtureImageInfo(kWzlPixel8Bit, 12, 10), PatternBytes(60, 1)),
      WzlRawImage(FixtureImageInfo(kWzlPixel8Bit, 8, 4), PatternBytes(32, 2)),
      WzlEmptySlot(),
      WzlRawImage(FixtureImageInfo(kWzlPixel16Bit, 5, 3), PatternBytes(36, 3)),
      WzlRawImage(FixtureImageInfo(kWzlPixel32Bit, 2, 2), PatternBytes(16, 4)),
      WzlRawImage(FixtureImageInfo(kWzlPixel1Bit, 9, 9), {}),
  };
}

inline TPakWriteEntry FixtureEntry(TPakEntryKind kind, std::vector<uint8_t> data, int16_t width, int16_t height,
                                   uint8_t format = pf8bit, bool encrypt = false) {
  TPakWriteEntry entry;
  entry.kind = kind;
  entry.data = std::move(data);
  entry.info.PixelFormat = format;
  entry.info.nWidth = width;
  entry.info.nHeight = height;
  entry.info.px = 3;
  entry.info.py = -1;
  entry.fileType = ptImage;
  entry.btCompType = 1;
  entry.encrypt = encrypt;
  return entry;
}

// Stored, raw, empty, too small to answer, raw with an alpha plane, and an enciphered one
// (generation 3 only; the others store it as it is).
inline std::vector<TPakWriteEntry> FixtureEntries(bool generation3) {
  TPakWriteEntry alpha = FixtureEntry(TPakEntryKind::Raw, PatternBytes(60, 9), 6, 5, pf16bit);
  alpha.info.boAlpha = 1;
  return {
      FixtureEntry(TPakEntryKind::Stored, PatternBytes(50, 5), 10, 10),
      FixtureEntry(TPakEntryKind::Raw, PatternBytes(40, 6), 8, 5),
      FixtureEntry(TPakEntryKind::Empty, {}, 0, 0),
      FixtureEntry(TPakEntryKind::Stored, {7, 7, 7}, 4, 4),
      generation3 ? FixtureEntry(TPakEntryKind::Stored, PatternBytes(20, 8), 6, 5) : alpha,
      FixtureEntry(TPakEntryKind::Stored, PatternBytes(37, 10), 7, 7, pf8bit, generation3),
  };
}

inline std::string FixtureArchive(int generation, std::string_view password, bool legacyNoCheckText = false) {
  TPakWriteOptions options;
  options.generation = generation;
  options.password = std::string(password);
  options.title = "fuzz fixture";
  options.legacyNoCheckText = legacyNoCheckText;
  std::vector<uint8_t> bytes = BuildPakArchive(options, FixtureEntries(generation == 3));
  return std::string(bytes.begin(), bytes.end());
}

struct TFixtureFile {
  std::string relative;  // with '/'
  std::string bytes;
};

// The client folder of the client-message targets.
inline std::vector<TFixtureFile> ClientFolderFiles() {
  TWzlLibraryBytes library = BuildWzlLibrary(FixtureImages());
  std::vector<uint8_t> map = PatternBytes(700, 11);
  std::vector<uint8_t> wav = PatternBytes(300, 12);
  return {
      {"Data/readme.txt", "Kesh fuzz client folder\r\n"},
      {"Data/Prguse.wzl", library.wzl},
      {"Data/Prguse.WZX", library.wzx},
      {"Data/Items.pak", FixtureArchive(2, kDefaultPakPassword)},
      {"Data/Objects.pak", FixtureArchive(3, kArchivePassword3)},
      {"Data/Old.pak", FixtureArchive(0, kDefaultPakPassword, true)},
      {"Map/0.map", std::string(map.begin(), map.end())},
      {"Wav/1.wav", std::string(wav.begin(), wav.end())},
  };
}

// Input of the library target: the index's length (2 bytes, little-endian), the index, the library.
inline std::string PackLibraryInput(std::string_view wzx, std::string_view wzl) {
  std::string input;
  input += static_cast<char>(wzx.size() & 0xFF);
  input += static_cast<char>((wzx.size() >> 8) & 0xFF);
  input.append(wzx);
  input.append(wzl);
  return input;
}

// Input of the archive target: one byte choosing the password the archive is opened with (the
// byte modulo the count of ArchivePasswordChoices), then the archive.
inline const std::vector<std::string>& ArchivePasswordChoices() {
  static const std::vector<std::string> choices = {
      std::string(kDefaultPakPassword), std::string(kArchivePassword3), "wrong", "\xE5\xAF\x86\xE7\xA0\x81", ""};
  return choices;
}

inline std::string PackArchiveInput(uint8_t passwordChoice, std::string_view archive) {
  return std::string(1, static_cast<char>(passwordChoice)) + std::string(archive);
}

}  // namespace kesh::fuzz
