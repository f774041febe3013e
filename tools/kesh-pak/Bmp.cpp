/*
 * Reads the headers and pixel rows of uncompressed .bmp files and writes gradient test pictures in
 * the same layout. The little-endian Get and Put helpers serve both directions, and RowBytes gives
 * the padded row length that both the parser's size check and the writer's padding rely on.
 * ParseBitmap keeps only the pixel rows taken from the file's data offset, so an 8-bit palette is
 * skipped rather than copied.
 */
#include "Bmp.h"

#include <cstring>

namespace kesh::tool {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionBitFields = 3;
constexpr int kPaletteEntries = 256;  // 8-bit pictures carry a full palette

// Callers keep at + 3 inside b; ParseBitmap's 54-byte minimum covers every offset it reads, the
// last being 30 to 33.
uint32_t Get32(const std::string& b, size_t at) {
  return uint32_t{static_cast<uint8_t>(b[at])} | uint32_t{static_cast<uint8_t>(b[at + 1])} << 8 |
         uint32_t{static_cast<uint8_t>(b[at + 2])} << 16 | uint32_t{static_cast<uint8_t>(b[at + 3])} << 24;
}
uint16_t Get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
void Put16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v));
  b.push_back(static_cast<char>(v >> 8));
}

// Rows are padded to whole 32-bit words: width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16 bytes
// rather than 15.
int64_t RowBytes(int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

}  // namespace

std::optional<TBitmap> ParseBitmap(const std::string& bytes, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<TBitmap> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (bytes.size() < kFileHeaderSize + kInfoHeaderSize || bytes.compare(0, 2, "BM") != 0) {
    return fail("not a Windows bitmap");
  }
  // Fields at their info-header positions: pixel data offset at 10, info header size at 14, width
  // at 18, height at 22, bit count at 28 and compression at 30.
  const uint32_t dataAt = Get32(bytes, 10);
  const uint32_t infoSize = Get32(bytes, 14);
  // Any info header of 40 bytes or more is accepted, since only the fields of the first 40 bytes
  // are read.
  if (infoSize < kInfoHeaderSize) return fail("old-style bitmap header");
  const int32_t width = static_cast<int32_t>(Get32(bytes, 18));
  const int32_t height = static_cast<int32_t>(Get32(bytes, 22));
  const int bits = Get16(bytes, 28);
  const uint32_t compression = Get32(bytes, 30);
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return fail("bitmap of " + std::to_string(bits) + " bits per pixel (8, 16, 24 or 32 are packed)");
  }
  // Bit-field bitmaps pass because only the row bytes are kept; their colour masks are not read.
  if (compression != kCompressionNone && compression != kCompressionBitFields) return fail("compressed bitmap");
  // A negative height means top-down rows; INT32_MIN is refused because negating it would
  // overflow.
  if (width <= 0 || height == 0 || height == INT32_MIN) return fail("bitmap without pixels");
  TBitmap bitmap;
  bitmap.width = width;
  bitmap.height = height < 0 ? -height : height;
  bitmap.bitsPerPixel = bits;
  const int64_t size = RowBytes(width, bits) * bitmap.height;
  // dataAt is checked against the file length first so the subtraction cannot wrap, then the
  // remaining bytes must hold all padded rows.
  if (dataAt > bytes.size() || static_cast<int64_t>(bytes.size() - dataAt) < size) return fail("bitmap rows cut short");
  bitmap.rows.assign(bytes.begin() + dataAt, bytes.begin() + dataAt + size);
  return bitmap;
}

// Writes a positive height, so rows go bottom-up, and for 8 bits a 256-entry grey palette whose
// entry i is i, i, i, 0.
std::string MakeTestBitmap(int32_t width, int32_t height, int bits) {
  const int64_t rowBytes = RowBytes(width, bits);
  const uint32_t paletteBytes = bits == 8 ? kPaletteEntries * 4 : 0;
  const uint32_t dataAt = static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize) + paletteBytes;
  const uint32_t imageBytes = static_cast<uint32_t>(rowBytes * height);
  std::string out = "BM";
  Put32(out, dataAt + imageBytes);
  Put32(out, 0);
  Put32(out, dataAt);
  Put32(out, static_cast<uint32_t>(kInfoHeaderSize));
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(bits));
  Put32(out, kCompressionNone);
  Put32(out, imageBytes);
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, bits == 8 ? kPaletteEntries : 0);
  Put32(out, 0);
  for (int i = 0; bits == 8 && i < kPaletteEntries; ++i) {
    out.append(3, static_cast<char>(i));
    out.push_back(0);
  }
  for (int32_t y = 0; y < height; ++y) {
    std::string row;
    for (int32_t x = 0; x < width; ++x) {
      // Red rises across the width and green down the height; a width or height of 1 divides by 1
      // to avoid dividing by zero, and blue alternates 0 and 192 in 8-pixel squares.
      const uint8_t red = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      const uint8_t green = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      const uint8_t blue = static_cast<uint8_t>(((x / 8 + y / 8) % 2) * 192);
      switch (bits) {
        case 8: row.push_back(static_cast<char>((red + green) / 2)); break;
        // Sixteen bits keep the top five bits of each channel in the 5-5-5 layout: red 255 gives
        // 31 shifted up by 10.
        case 16: Put16(row, static_cast<uint16_t>((red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3))); break;
        case 24: row += {static_cast<char>(blue), static_cast<char>(green), static_cast<char>(red)}; break;
        default: row += {static_cast<char>(blue), static_cast<char>(green), static_cast<char>(red), '\xff'}; break;
      }
    }
    // Pads each row with zeros to RowBytes, matching the length ParseBitmap expects.
    row.resize(static_cast<size_t>(rowBytes), 0);
    out += row;
  }
  return out;
}

}  // namespace kesh::tool
