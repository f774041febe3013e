// The image-library commands of kesh-pak: wzl-create and wzl-info.
#include <cstdio>
#include <limits>

#include "Bmp.h"
#include "Commands.h"
#include "platform/Files.h"
#include "resources/PakFormat.h"
#include "resources/WzlFormat.h"

namespace kesh::tool {
namespace {

// Image size used for every non-empty entry when neither --size, the entry's bitmap nor its own
// @WxH suffix gives one.
constexpr int kDefaultImageSize = 32;
// Upper bound handed to ReadFileBytes for each entry file named on the command line.
constexpr size_t kMaxImageFileBytes = 512u * 1024 * 1024;
// The .WZX index is read whole; this many entries is far beyond any real library.
constexpr size_t kMaxIndexBytes = 64u * 1024 * 1024;

// Maps the --format number or a bitmap's bits per pixel to a library pixel-format code; any other
// value, such as 4 or 12, gives nullopt.
std::optional<uint8_t> WzlPixelFormat(long long bits) {
  switch (bits) {
    case 8: return kWzlPixel8Bit;
    case 15: return kWzlPixel15Bit;
    case 16: return kWzlPixel16Bit;
    case 24: return kWzlPixel24Bit;
    case 32: return kWzlPixel32Bit;
    default: return std::nullopt;
  }
}

// Prints the message to stderr with the tool's prefix and returns the status, so callers can
// report and exit in one return statement; the default status is kExitFailed.
int Fail(const std::string& message, int status = kExitFailed) {
  std::fprintf(stderr, "kesh-pak: %s\n", message.c_str());
  return status;
}

}  // namespace

int CommandWzlCreate(const TArgs& args) {
  // positional[0] is the output path and the remaining positionals are entries, so the command
  // needs at least one positional.
  if (args.positional.empty()) return Fail("wzl-create wants OUT.wzl and entries (see --help)", kExitUsage);
  auto bits = args.GetNumber("format", 8);
  if (!bits) return kExitUsage;
  auto format = WzlPixelFormat(*bits);
  if (!format) return Fail("--format wants 8, 15, 16, 24 or 32", kExitUsage);
  std::pair<int, int> defaultSize{kDefaultImageSize, kDefaultImageSize};
  if (args.Has("size")) {
    // The --size value is run through the entry parser behind a placeholder path, so it accepts
    // exactly the WxH form of an entry's @WxH suffix: --size 64x48 becomes "x@64x48" and yields
    // {64, 48}; its own error text is not asked for because a fixed message replaces it.
    std::optional<TEntrySpec> probe = ParseEntrySpec("x@" + args.Get("size"), nullptr);
    if (!probe || !probe->size) return Fail("--size wants WIDTHxHEIGHT", kExitUsage);
    defaultSize = *probe->size;
  }

  std::vector<TWzlWriterImage> images;
  // Starts at 1 because positional[0] is the output library, not an entry.
  for (size_t i = 1; i < args.positional.size(); ++i) {
    std::string error;
    std::optional<TEntrySpec> wanted = ParseEntrySpec(args.positional[i], &error);
    if (!wanted) return Fail(error, kExitUsage);
    if (wanted->kind == TEntrySpec::Empty) {
      // An empty entry keeps its place in the library, so later images keep their positions in the
      // index.
      images.push_back(WzlEmptySlot());
      continue;
    }
    std::optional<std::string> bytes = ReadFileBytes(wanted->path, kMaxImageFileBytes, &error);
    if (!bytes) return Fail("cannot read " + wanted->path + ": " + error);
    // Fields are set in rising precedence: the command-wide defaults first, then the entry's own
    // bitmap, then its @WxH suffix, which changes only the size; for example a 100x50 24-bit
    // pic.bmp@16x16 gets the 24-bit format and size 16x16.
    TWzlImageInfo info;
    info.PixelFormat = *format;
    info.nWidth = static_cast<int16_t>(defaultSize.first);
    info.nHeight = static_cast<int16_t>(defaultSize.second);
    std::string bitmapError;
    std::optional<TBitmap> bitmap = ParseBitmap(*bytes, &bitmapError);
    if (bitmap) {
      // The record holds int16_t sizes, so a wider bitmap is refused before the casts below could
      // wrap, for example 40000 becoming negative.
      if (bitmap->width > std::numeric_limits<int16_t>::max() || bitmap->height > std::numeric_limits<int16_t>::max()) {
        return Fail(wanted->path + ": bitmap larger than 32767 pixels");
      }
      info.PixelFormat = *WzlPixelFormat(bitmap->bitsPerPixel);
      info.nWidth = static_cast<int16_t>(bitmap->width);
      info.nHeight = static_cast<int16_t>(bitmap->height);
    }
    if (wanted->size) {
      info.nWidth = static_cast<int16_t>(wanted->size->first);
      info.nHeight = static_cast<int16_t>(wanted->size->second);
    }
    // A raw entry stores the bitmap's decoded pixel rows, so it needs a file that parsed as a
    // bitmap; a stored entry keeps the file's bytes as they are, whatever they contain.
    if (wanted->kind == TEntrySpec::Raw) {
      if (!bitmap) return Fail(wanted->path + ": raw images are made from bitmaps (" + bitmapError + ")");
      images.push_back(WzlRawImage(info, std::move(bitmap->rows)));
    } else {
      if (bytes->empty()) return Fail(wanted->path + ": an empty file cannot be a stored image (use 'empty')");
      images.push_back(WzlStoredImage(info, std::vector<uint8_t>(bytes->begin(), bytes->end())));
    }
  }
  std::string error;
  // All entries are gathered before anything is written, so an error in any entry leaves no output
  // library.
  if (!WriteWzlLibrary(args.positional[0], images, &error)) return Fail(error);
  // Names both written files, the library and its .WZX index, whose name WzxIndexFileName derives
  // from the library path.
  std::printf("%s (+ %s): %zu images\n", args.positional[0].c_str(), WzxIndexFileName(args.positional[0]).c_str(),
              images.size());
  return kExitOk;
}

int CommandWzlInfo(const TArgs& args) {
  if (args.positional.size() != 1) return Fail("wzl-info wants one FILE.wzl", kExitUsage);
  const std::string& path = args.positional[0];
  std::string error;
  std::optional<TPakFile> library = TPakFile::Open(path, &error);
  if (!library) return Fail("cannot open " + path + ": " + error);
  // Reads the fixed-size library header from the start of the file; a file shorter than that fails
  // ParseWzlHeader.
  std::vector<uint8_t> headerBytes = library->ReadAt(0, kWzlHeaderSize);
  std::optional<TWzlImageHeader> header = ParseWzlHeader(headerBytes.data(), headerBytes.size());
  if (!header) return Fail(path + ": shorter than a library header");
  const std::string indexPath = WzxIndexFileName(path);
  std::optional<std::string> index = ReadFileBytes(indexPath, kMaxIndexBytes, &error);
  // The file and header-count lines print before the index is read, so even a missing index still
  // reports them before the command fails.
  std::printf("file:        %s (%lld bytes)\n", path.c_str(), static_cast<long long>(library->Size()));
  std::printf("images:      %d (header)\n", header->ImageCount);
  if (!index) {
    std::printf("index:       %s cannot be read (%s)\n", indexPath.c_str(), error.c_str());
    return kExitFailed;
  }
  const auto* indexData = reinterpret_cast<const uint8_t*>(index->data());
  std::optional<int32_t> count = ParseWzxCount(indexData, index->size());
  if (!count) {
    std::printf("index:       %s is shorter than its header\n", indexPath.c_str());
    return kExitFailed;
  }
  // The offsets start right after the index header, and their number can differ from both the
  // header's count and the index's count.
  std::vector<int32_t> offsets = ParseWzxOffsets(indexData + kWzxHeaderSize, index->size() - kWzxHeaderSize);
  std::printf("index:       %s, count %d, %zu offsets\n", indexPath.c_str(), *count, offsets.size());
  if (!args.Has("entries")) return kExitOk;

  static const char* formats[] = {"device", "1bit", "4bit", "8bit", "15bit", "16bit", "24bit", "32bit", "custom"};
  std::printf("\n%6s  %10s  %-6s  %11s  %11s  %10s  %10s\n", "image", "offset", "format", "size", "origin", "length",
              "sent");
  for (size_t i = 0; i < offsets.size(); ++i) {
    // A zero or negative offset marks an empty slot, so no record is read for it.
    if (offsets[i] <= 0) {
      std::printf("%6zu  %10d  empty\n", i, offsets[i]);
      continue;
    }
    std::vector<uint8_t> infoBytes = library->ReadAt(offsets[i], kWzlImageInfoSize);
    std::optional<TWzlImageInfo> info = ParseWzlImageInfo(infoBytes.data(), infoBytes.size());
    if (!info) {
      std::printf("%6zu  %10d  header outside the file\n", i, offsets[i]);
      continue;
    }
    std::optional<TWzlRawLayout> layout = WzlRawLayout(*info);
    // A positive Length marks a stored image; otherwise it is raw, and the byte count comes from
    // the layout WzlRawLayout derives from the record, or "?" when it cannot derive one.
    std::string sent = info->Length > 0 ? "stored" : layout ? "raw " + std::to_string(layout->sentBytes) : "raw ?";
    std::string size = std::to_string(info->nWidth) + "x" + std::to_string(info->nHeight);
    std::string origin = std::to_string(info->px) + "," + std::to_string(info->py);
    // The pixel format indexes the name table; codes beyond its nine names print "?".
    std::printf("%6zu  %10d  %-6s  %11s  %11s  %10d  %10s\n", i, offsets[i],
                info->PixelFormat < std::size(formats) ? formats[info->PixelFormat] : "?", size.c_str(),
                origin.c_str(), info->Length, sent.c_str());
  }
  return kExitOk;
}

}  // namespace kesh::tool
