// Uncompressed Windows bitmaps for kesh-pak: reading the pixel rows of a .bmp to pack them as an
// archive or library entry, and writing small test pictures for demo client folders.
// Plain values; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesh::tool {

struct TBitmap {
  int32_t width = 0;
  int32_t height = 0;          // always positive; rows are kept in the file's order
  int bitsPerPixel = 0;        // 8, 16, 24 or 32
  std::vector<uint8_t> rows;   // height rows of ((width * bits + 31) / 32) * 4 bytes
};

// The bitmap in `bytes` when it is an uncompressed (or bit-field) bitmap of 8 to 32 bits per pixel;
// nullopt otherwise, with the reason in `*error`.
std::optional<TBitmap> ParseBitmap(const std::string& bytes, std::string* error);

// A picture of gradients (a palette of greys for 8 bits) as a complete .bmp file.
std::string MakeTestBitmap(int32_t width, int32_t height, int bitsPerPixel);

}  // namespace kesh::tool
