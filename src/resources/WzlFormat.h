// The .WZL image library and its .WZX index on disk: the two headers, the 16-byte image record
// header, the size of an image stored as raw rows, the index file's name, and a writer that
// builds a library and its index from a list of images (our fixtures and the archive tool).
// Plain values and pure functions; parsers read only the bytes they are given. Used by the image
// library provider, the tests and the command-line tools. All integers little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

inline constexpr size_t kWzlHeaderSize = 64;     // .WZL file header
inline constexpr size_t kWzlTitleSize = 44;      // leading text of both headers, not interpreted
inline constexpr size_t kWzlImageInfoSize = 16;  // header in front of every image's bytes
inline constexpr size_t kWzxHeaderSize = 48;     // .WZX header; the entry count is its last field
inline constexpr size_t kWzxEntrySize = 4;       // one signed 32-bit offset per image

// Values of TWzlImageInfo::PixelFormat (the pixel format ordinals). Only 8 to 32 bits have raw
// rows the server sends; the others send the image header alone.
inline constexpr uint8_t kWzlPixel1Bit = 1;
inline constexpr uint8_t kWzlPixel8Bit = 3;
inline constexpr uint8_t kWzlPixel15Bit = 4;
inline constexpr uint8_t kWzlPixel16Bit = 5;
inline constexpr uint8_t kWzlPixel24Bit = 6;
inline constexpr uint8_t kWzlPixel32Bit = 7;
inline constexpr uint8_t kWzlPixelCustom = 8;

struct TWzlImageHeader {
  std::array<uint8_t, kWzlTitleSize> Title{};
  int32_t ImageCount = 0;  // number of image slots
  int32_t ColorCount = 0;
  int32_t PaletteSize = 0;
  int32_t VerFlag = 0;
  int32_t Flag = 0;
};

struct TWzlImageInfo {
  uint8_t PixelFormat = 0;  // a kWzlPixel* value
  uint8_t bt2 = 0;
  uint8_t bt3 = 0;
  uint8_t bt4 = 0;
  int16_t nWidth = 0;
  int16_t nHeight = 0;
  int16_t px = 0;
  int16_t py = 0;
  int32_t Length = 0;  // > 0: that many stored bytes follow; <= 0: raw rows follow (WzlRawLayout)
};

// Nothing when fewer bytes than the structure's size are given.
std::optional<TWzlImageHeader> ParseWzlHeader(const uint8_t* data, size_t length);
std::optional<TWzlImageInfo> ParseWzlImageInfo(const uint8_t* data, size_t length);
// The entry count of a .WZX header.
std::optional<int32_t> ParseWzxCount(const uint8_t* data, size_t length);
// The offsets in the bytes that follow a .WZX header: one per started entry, a partial last entry
// completed with zero bytes (the index is read into a zero-filled block).
std::vector<int32_t> ParseWzxOffsets(const uint8_t* data, size_t length);

// What an index of `fileSize` bytes whose header says `count` serves. The count stands as the
// header gives it (0 when it is 0 or less): entries a short file does not cover are empty slots.
// Only the entries the file covers are read, and at most `maxStored` of them, so a damaged count
// never sizes an allocation.
struct TWzxIndexExtent {
  int32_t count = 0;     // entries the index announces (the index-count reply)
  int64_t covered = 0;   // entries the file holds bytes for, at most `count`
  int64_t stored = 0;    // entries to read: min(covered, maxStored)
  // Entry bytes to read after the header; the last entry may be partial.
  int64_t ReadBytes(int64_t fileSize) const;
};
TWzxIndexExtent WzxIndexExtent(int32_t count, int64_t fileSize, int64_t maxStored);

std::array<uint8_t, kWzlHeaderSize> WzlHeaderBytes(const TWzlImageHeader& header);
std::array<uint8_t, kWzlImageInfoSize> WzlImageInfoBytes(const TWzlImageInfo& info);

// S(b): bytes of one row of `width` pixels of `bitsPerPixel`, padded to a multiple of 4.
int64_t WzlRowBytes(int32_t width, int32_t bitsPerPixel);

// How much of the file a raw image (Length <= 0) covers and how much of it is served.
// `sentBytes` is what clients receive after the 16-byte header: for 15 to 32 bits it is the row
// block multiplied again by the bytes per pixel, so it runs on past the image's own rows; clients
// expect exactly that many bytes. Both are 0 for formats without rows.
struct TWzlRawLayout {
  int64_t rowBytes = 0;   // S(b) x height: the rows the image really stores
  int64_t sentBytes = 0;  // the block that follows the header in the reply
};
// Nothing when the format has rows and the width or height is negative.
std::optional<TWzlRawLayout> WzlRawLayout(const TWzlImageInfo& info);

// The index file of a library: the folder, the file name cut before the first occurrence of its
// extension text, then ".WZX" (Tiles.wzl -> Tiles.WZX). A name without extension gets ".WZX" added.
std::string WzxIndexFileName(std::string_view wzlFileName);

// One image for the writer: `info` is written as given (the helpers below set Length), followed
// by `data`. An empty slot writes nothing and gets offset 0 in the index.
struct TWzlWriterImage {
  bool empty = false;
  TWzlImageInfo info;
  std::vector<uint8_t> data;
};
// An image stored as is: Length = data size (must be > 0).
TWzlWriterImage WzlStoredImage(TWzlImageInfo info, std::vector<uint8_t> data);
// An image of raw rows: Length = 0, `rows` written after the header.
TWzlWriterImage WzlRawImage(TWzlImageInfo info, std::vector<uint8_t> rows);
TWzlWriterImage WzlEmptySlot();

struct TWzlLibraryBytes {
  std::string wzl;  // header, then the images in order from offset 64
  std::string wzx;  // header with the count, then one offset per image
};
// ImageCount and the index count are the number of images; a fixture that needs other values
// patches the bytes.
TWzlLibraryBytes BuildWzlLibrary(const std::vector<TWzlWriterImage>& images);
// Writes the library to `wzlFileName` and its index beside it (WzxIndexFileName), each file
// replaced atomically. False with `*error` set when a write fails.
bool WriteWzlLibrary(const std::string& wzlFileName, const std::vector<TWzlWriterImage>& images, std::string* error);

}  // namespace kesh
