/*
 * Reads and writes the little-endian layout of .WZL image libraries and their .WZX indexes. The
 * parsers turn header bytes into records, and return nothing when the buffer is null or too short.
 * WzxIndexExtent and WzlRawLayout work out how much of an index, and how many row bytes of an
 * image, a reader should take. On the writing side, BuildWzlLibrary lays out images made by
 * WzlStoredImage, WzlRawImage or WzlEmptySlot into library and index bytes in memory.
 * WriteWzlLibrary then writes both files.
 */
#include "resources/WzlFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/Files.h"

namespace kesh {
namespace {

// Field offsets of the .WZL header.
constexpr size_t kImageCountOffset = 44;
constexpr size_t kColorCountOffset = 48;
constexpr size_t kPaletteSizeOffset = 52;
constexpr size_t kVerFlagOffset = 56;
constexpr size_t kFlagOffset = 60;

// Field offsets of an image's header.
constexpr size_t kPixelFormatOffset = 0;
constexpr size_t kWidthOffset = 4;
constexpr size_t kHeightOffset = 6;
constexpr size_t kPxOffset = 8;
constexpr size_t kPyOffset = 10;
constexpr size_t kLengthOffset = 12;

// Field offset of the .WZX entry count.
constexpr size_t kWzxCountOffset = 44;

constexpr char kIndexExtension[] = ".WZX";
// Written into the title field of the headers we make; readers ignore it.
constexpr char kWriterTitle[] = "Kesh image library";

// Reading byte by byte fixes little-endian order on any host. Example: bytes FF FF load as -1, and
// bytes 01 02 as 513.
int16_t Load16(const uint8_t* at) { return static_cast<int16_t>(static_cast<uint16_t>(at[0] | at[1] << 8)); }

int32_t Load32(const uint8_t* at) {
  return static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24);
}

void Store16(int16_t value, uint8_t* at) {
  auto bits = static_cast<uint16_t>(value);
  at[0] = static_cast<uint8_t>(bits);
  at[1] = static_cast<uint8_t>(bits >> 8);
}

void Store32(int32_t value, uint8_t* at) {
  auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// The title is copied without its terminating zero; the rest of the field keeps its earlier bytes.
void StoreTitle(uint8_t* at) { std::memcpy(at, kWriterTitle, sizeof kWriterTitle - 1); }

// Bits per pixel of a format's rows and how many times the row block is sent; 0 bits: no rows.
struct RawRule {
  int32_t bitsPerPixel;
  int32_t factor;
};

// 15-bit images share the 16-bit rule. An unknown format gets 0 bits, which WzlRawLayout takes as
// no rows.
RawRule RawRuleOf(uint8_t pixelFormat) {
  switch (pixelFormat) {
    case kWzlPixel8Bit: return {8, 1};
    case kWzlPixel15Bit:
    case kWzlPixel16Bit: return {16, 2};
    case kWzlPixel24Bit: return {24, 3};
    case kWzlPixel32Bit: return {32, 4};
    default: return {0, 0};
  }
}

}  // namespace

std::optional<TWzlImageHeader> ParseWzlHeader(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kWzlHeaderSize) return std::nullopt;
  TWzlImageHeader header;
  // The title bytes are copied as they are, with no check for a terminator.
  std::copy_n(data, kWzlTitleSize, header.Title.begin());
  header.ImageCount = Load32(data + kImageCountOffset);
  header.ColorCount = Load32(data + kColorCountOffset);
  header.PaletteSize = Load32(data + kPaletteSizeOffset);
  header.VerFlag = Load32(data + kVerFlagOffset);
  header.Flag = Load32(data + kFlagOffset);
  return header;
}

std::optional<TWzlImageInfo> ParseWzlImageInfo(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kWzlImageInfoSize) return std::nullopt;
  TWzlImageInfo info;
  info.PixelFormat = data[kPixelFormatOffset];
  info.bt2 = data[1];
  info.bt3 = data[2];
  info.bt4 = data[3];
  info.nWidth = Load16(data + kWidthOffset);
  info.nHeight = Load16(data + kHeightOffset);
  info.px = Load16(data + kPxOffset);
  info.py = Load16(data + kPyOffset);
  // A Length above zero marks stored data; zero or below marks raw rows, as the writers below set
  // it.
  info.Length = Load32(data + kLengthOffset);
  return info;
}

std::optional<int32_t> ParseWzxCount(const uint8_t* data, size_t length) {
  if (data == nullptr || length < kWzxHeaderSize) return std::nullopt;
  return Load32(data + kWzxCountOffset);
}

std::vector<int32_t> ParseWzxOffsets(const uint8_t* data, size_t length) {
  // Null data is read as empty, giving no offsets.
  if (data == nullptr) length = 0;
  // The count rounds up, so a trailing partial entry still yields an offset with its missing bytes
  // zero. Example: 2 entries and 1 byte give three offsets.
  std::vector<int32_t> offsets((length + kWzxEntrySize - 1) / kWzxEntrySize);
  for (size_t i = 0; i < offsets.size(); ++i) {
    uint8_t entry[kWzxEntrySize] = {};
    std::memcpy(entry, data + i * kWzxEntrySize, std::min(kWzxEntrySize, length - i * kWzxEntrySize));
    offsets[i] = Load32(entry);
  }
  return offsets;
}

TWzxIndexExtent WzxIndexExtent(int32_t count, int64_t fileSize, int64_t maxStored) {
  TWzxIndexExtent extent;
  // A count of zero or below means no entries, however large the file.
  if (count <= 0) return extent;
  extent.count = count;
  const int64_t entryBytes = std::max<int64_t>(fileSize - static_cast<int64_t>(kWzxHeaderSize), 0);
  const auto entrySize = static_cast<int64_t>(kWzxEntrySize);
  // Example: a count of 10 with header plus two and a half entries' bytes gives covered 3.
  extent.covered = std::min<int64_t>(count, (entryBytes + entrySize - 1) / entrySize);
  // `stored` never exceeds maxStored, and a negative maxStored stores none.
  extent.stored = std::clamp<int64_t>(extent.covered, 0, std::max<int64_t>(maxStored, 0));
  return extent;
}

int64_t TWzxIndexExtent::ReadBytes(int64_t fileSize) const {
  const int64_t entryBytes = std::max<int64_t>(fileSize - static_cast<int64_t>(kWzxHeaderSize), 0);
  // The read is also bounded by the bytes present after the header, so a rounded-up partial entry
  // reads only the bytes it has.
  return std::min(stored * static_cast<int64_t>(kWzxEntrySize), entryBytes);
}

std::array<uint8_t, kWzlHeaderSize> WzlHeaderBytes(const TWzlImageHeader& header) {
  std::array<uint8_t, kWzlHeaderSize> bytes{};
  std::copy(header.Title.begin(), header.Title.end(), bytes.begin());
  Store32(header.ImageCount, bytes.data() + kImageCountOffset);
  Store32(header.ColorCount, bytes.data() + kColorCountOffset);
  Store32(header.PaletteSize, bytes.data() + kPaletteSizeOffset);
  Store32(header.VerFlag, bytes.data() + kVerFlagOffset);
  Store32(header.Flag, bytes.data() + kFlagOffset);
  return bytes;
}

std::array<uint8_t, kWzlImageInfoSize> WzlImageInfoBytes(const TWzlImageInfo& info) {
  std::array<uint8_t, kWzlImageInfoSize> bytes{};
  bytes[kPixelFormatOffset] = info.PixelFormat;
  bytes[1] = info.bt2;
  bytes[2] = info.bt3;
  bytes[3] = info.bt4;
  Store16(info.nWidth, bytes.data() + kWidthOffset);
  Store16(info.nHeight, bytes.data() + kHeightOffset);
  Store16(info.px, bytes.data() + kPxOffset);
  Store16(info.py, bytes.data() + kPyOffset);
  Store32(info.Length, bytes.data() + kLengthOffset);
  return bytes;
}

int64_t WzlRowBytes(int32_t width, int32_t bitsPerPixel) {
  // Division truncates toward zero, as the clients' own row arithmetic does.
  return (int64_t{width} * bitsPerPixel + 31) / 32 * 4;
}

std::optional<TWzlRawLayout> WzlRawLayout(const TWzlImageInfo& info) {
  RawRule rule = RawRuleOf(info.PixelFormat);
  // The format is checked before the sizes, so an unknown format with a negative width still gets
  // an empty layout.
  if (rule.bitsPerPixel == 0) return TWzlRawLayout{};
  if (info.nWidth < 0 || info.nHeight < 0) return std::nullopt;
  // 64-bit: 32767 x 32767 pixels of 32 bits would overflow 32-bit arithmetic.
  int64_t rows = WzlRowBytes(info.nWidth, rule.bitsPerPixel) * info.nHeight;
  // Example: 24-bit, width 10, height 5 gives 160 row bytes and 480 sent bytes (factor 3).
  return TWzlRawLayout{rows, rows * rule.factor};
}

std::string WzxIndexFileName(std::string_view wzlFileName) {
  // Example: "data/Hum.wzl" gives "data/Hum.WZX"; a name with no dot just gets the extension
  // appended.
  size_t nameStart = wzlFileName.find_last_of('/');
  nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
  std::string_view folder = wzlFileName.substr(0, nameStart);
  std::string_view name = wzlFileName.substr(nameStart);
  size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos) {
    // Cut at the first place the extension text occurs, which may lie before the extension.
    name = name.substr(0, name.find(name.substr(dot)));
  }
  return std::string(folder) + std::string(name) + kIndexExtension;
}

TWzlWriterImage WzlStoredImage(TWzlImageInfo info, std::vector<uint8_t> data) {
  // Length must be positive so readers take the stored path; an empty image would read as raw
  // rows.
  if (data.empty() || data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::invalid_argument("a stored image needs 1 to 2^31-1 bytes");
  }
  info.Length = static_cast<int32_t>(data.size());
  return {false, info, std::move(data)};
}

TWzlWriterImage WzlRawImage(TWzlImageInfo info, std::vector<uint8_t> rows) {
  // Length 0 sends readers to the raw-row path, where the row size comes from width, height and
  // format.
  info.Length = 0;
  return {false, info, std::move(rows)};
}

// An empty slot leaves its index entry zero, which readers answer as an empty image.
TWzlWriterImage WzlEmptySlot() { return {true, {}, {}}; }

TWzlLibraryBytes BuildWzlLibrary(const std::vector<TWzlWriterImage>& images) {
  if (images.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("too many images for one library");
  }
  const auto count = static_cast<int32_t>(images.size());
  TWzlImageHeader header;
  StoreTitle(header.Title.data());
  header.ImageCount = count;
  auto headerBytes = WzlHeaderBytes(header);

  TWzlLibraryBytes out;
  out.wzl.assign(headerBytes.begin(), headerBytes.end());
  // The index is zero-filled, so skipped slots keep offset zero.
  out.wzx.assign(kWzxHeaderSize + images.size() * kWzxEntrySize, '\0');
  auto* index = reinterpret_cast<uint8_t*>(out.wzx.data());
  StoreTitle(index);
  Store32(count, index + kWzxCountOffset);
  for (size_t i = 0; i < images.size(); ++i) {
    const TWzlWriterImage& image = images[i];
    if (image.empty) continue;
    // Each offset is the library's size before the image is appended, so that size must still fit
    // in 32 bits.
    if (out.wzl.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      throw std::length_error("library larger than its 32-bit offsets can address");
    }
    // Example: the first non-empty image gets offset kWzlHeaderSize, since only the header
    // precedes it.
    Store32(static_cast<int32_t>(out.wzl.size()), index + kWzxHeaderSize + i * kWzxEntrySize);
    auto infoBytes = WzlImageInfoBytes(image.info);
    out.wzl.append(infoBytes.begin(), infoBytes.end());
    out.wzl.append(image.data.begin(), image.data.end());
  }
  return out;
}

bool WriteWzlLibrary(const std::string& wzlFileName, const std::vector<TWzlWriterImage>& images, std::string* error) {
  // The library is written first. If that fails the index is not written; if the index fails, the
  // new library stays in place.
  TWzlLibraryBytes bytes = BuildWzlLibrary(images);
  return WriteFileAtomic(wzlFileName, bytes.wzl, error) &&
         WriteFileAtomic(WzxIndexFileName(wzlFileName), bytes.wzx, error);
}

}  // namespace kesh
