/*
 * Generates a deterministic benchmark data set from one seed and measures zlib packing speed.
 * MakeDataSet passes a single TRandom through MakeFiles, MakeLibrary and MakeArchives in a fixed
 * order, so the bytes depend on the seed and on that order. Each helper writes its files and
 * returns mix lines naming what it wrote, and these lines are saved under mix/. File content
 * alternates runs of word text and synthetic 16-bit picture rows, with each file seeded from the
 * shared generator. MeasureZlibSpeed loads all files first, then times PackBuffer and BodyChecksum
 * separately.
 */
#include "DataSet.h"

#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "resources/PakFormat.h"
#include "resources/Resources.h"
#include "resources/WzlFormat.h"

namespace kesh::bench {
namespace {

namespace fs = std::filesystem;

// splitmix64: small, fast and the same everywhere, so every run makes the same bytes.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : state_(seed) {}
  // One splitmix64 step: the state advances by a fixed odd constant, and two xor-shift-multiply
  // rounds mix the output across all 64 bits.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [low, high].
  int Between(int low, int high) { return low + static_cast<int>(Next() % static_cast<uint64_t>(high - low + 1)); }

 private:
  // This is the whole generator state, so two TRandom built with the same seed give identical
  // sequences.
  uint64_t state_;
};

// The vocabulary for generated text; each word is picked as Next() % kWordCount.
constexpr const char* kWords[] = {
    "the",     "sword",   "of",      "ancient", "kings",  "map",     "gold",   "guild",  "quest",   "dragon",
    "castle",  "potion",  "mana",    "level",   "player", "monster", "drop",   "rate",   "skill",   "armor",
    "shield",  "bow",     "arrow",   "magic",   "scroll", "town",    "gate",   "north",  "south",   "east",
    "west",    "merchant", "npc",    "item",    "stack",  "count",   "price",  "sell",   "buy",     "repair",
    "warrior", "wizard",  "taoist",  "cave",    "floor",  "boss",    "respawn", "minute", "hour",   "server"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Appends exactly `length` bytes of space-separated words. About one word in eight is a number
// below 100000 instead. A CRLF goes before any word that would pass 72 columns, and the last word
// is cut off where the length ends.
void AppendText(std::vector<uint8_t>& out, size_t length, TRandom& random) {
  size_t lineLength = 0;
  const size_t end = out.size() + length;
  while (out.size() < end) {
    std::string word;
    if (random.Next() % 8 == 0) {
      word = std::to_string(random.Next() % 100000);
    } else {
      word = kWords[random.Next() % kWordCount];
    }
    // The line length counts separators too, and after a break it restarts at the word plus its
    // CRLF: "\r\ngold" sets lineLength to 6.
    if (lineLength + word.size() > 72) {
      word = "\r\n" + word;
      lineLength = 0;
    } else if (lineLength > 0) {
      word = " " + word;
    }
    // Copies byte by byte so the final word is truncated exactly at `end`.
    for (char ch : word) {
      if (out.size() < end) out.push_back(static_cast<uint8_t>(ch));
    }
    lineLength += word.size();
  }
}

// 16-bit (RGB565) rows of `width` pixels: a flat background, flat rectangles, a gradient band
// and a sprinkle of noise, like the sprites and tiles of a 2D game.
void AppendPicture(std::vector<uint8_t>& out, size_t length, int width, TRandom& random) {
  // A half-open rectangle [x0,x1) x [y0,y1) with one fill colour. x1 and y1 may lie past the
  // picture; the pixel loops simply never reach those positions.
  struct Rect {
    int x0, y0, x1, y1;
    uint16_t colour;
  };
  // Rows needed for length/2 pixels, rounded up. For example, 5000 bytes at width 64 is 2500
  // pixels, which needs 40 rows with the last one partly filled.
  const int height = static_cast<int>((length / 2 + static_cast<size_t>(width) - 1) / static_cast<size_t>(width));
  const uint16_t background = static_cast<uint16_t>(random.Next());
  std::vector<Rect> rects;
  for (int i = 0, n = random.Between(2, 6); i < n; ++i) {
    // std::max keeps each range valid when height is 0, which happens when length is under 2
    // bytes. Without it, Between would take a modulo of zero.
    int x0 = random.Between(0, width - 1), y0 = random.Between(0, std::max(height - 1, 0));
    rects.push_back({x0, y0, x0 + random.Between(4, width), y0 + random.Between(2, std::max(height, 2)),
                     static_cast<uint16_t>(random.Next())});
  }
  // The gradient band starts at a random row and covers up to a quarter of the rows.
  const int bandTop = random.Between(0, std::max(height - 1, 0));
  const int bandRows = random.Between(1, std::max(height / 4, 1));
  const size_t end = out.size() + length;
  for (int y = 0; y < height && out.size() < end; ++y) {
    for (int x = 0; x < width && out.size() < end; ++x) {
      uint16_t pixel = background;
      for (const Rect& r : rects) {
        if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) pixel = r.colour;
      }
      // Band pixels override rectangles. Red ramps from 0 to 30 across the row (x*31/width), green
      // follows y & 63, and blue stays 0. For example, x=32 at width 64 gives red 15.
      if (y >= bandTop && y < bandTop + bandRows) pixel = static_cast<uint16_t>(((x * 31 / width) << 11) | ((y & 63) << 5));
      // Every pixel draws from the generator, so the random values left for later runs depend on
      // the pixel count.
      if (random.Next() % 16 == 0) pixel = static_cast<uint16_t>(random.Next());
      // Pixels are written little-endian, low byte first. When the remaining length is odd, the
      // last high byte is dropped.
      out.push_back(static_cast<uint8_t>(pixel));
      if (out.size() < end) out.push_back(static_cast<uint8_t>(pixel >> 8));
    }
  }
}

// Creates missing parent folders and truncates any existing file. The stream state is checked
// after the write, so a failed open or write throws with the path.
void WriteFile(const fs::path& path, const uint8_t* data, size_t length) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Plain files, their web mirror (a hard link and a .gz copy) and the mix naming them.
std::string MakeFiles(const fs::path& root, const char* group, char prefix, int count, size_t bytes, int digits,
                      TRandom& random) {
  // Each of the `count` files gets content seeded from the shared generator. It is written under
  // Data/bench/<group>, mirrored under www as a hard link plus a gzip copy, and named in the mix.
  std::string mix;
  for (int i = 0; i < count; ++i) {
    char name[32];
    // The index is zero-padded after the prefix: prefix 's', 4 digits and i 7 give s0007.dat.
    std::snprintf(name, sizeof name, "%c%0*d.dat", prefix, digits, i);
    fs::path relative = fs::path("Data") / "bench" / group / name;
    std::vector<uint8_t> content = MakeFileContent(bytes, random.Next());
    WriteFile(root / relative, content.data(), content.size());
    fs::path mirror = root / "www" / relative;
    fs::create_directories(mirror.parent_path());
    // create_hard_link fails if the target already exists, so any earlier link is removed first.
    // remove does nothing when no file is there.
    fs::remove(mirror);
    fs::create_hard_link(root / relative, mirror);
    std::vector<uint8_t> gz = GzipBytes(content.data(), content.size());
    // The .gz copy sits next to the link under www, for example www/Data/bench/s/s0007.dat.gz.
    WriteFile(mirror.string() + ".gz", gz.data(), gz.size());
    // Mix paths use backslashes, whatever separator the host uses.
    mix += "file Data\\bench\\" + std::string(group) + "\\" + name + "\n";
  }
  return mix;
}

// Always returns exactly `bytes` bytes: AppendPicture fills what its row count allows, and resize
// pads any rest with zeros. A width below 1 is raised to 1 so the row arithmetic never divides by
// zero.
std::vector<uint8_t> PictureRows(int width, int height, size_t bytes, TRandom& random) {
  std::vector<uint8_t> rows;
  rows.reserve(bytes);
  AppendPicture(rows, bytes, std::max(width, 1), random);
  rows.resize(bytes, 0);
  return rows;
}

// Builds `images` raw 16-bit images with random sizes from 24 to 96 pixels, writes them as the
// single library Data/bench.wzl, and returns one mix line per image index.
std::string MakeLibrary(const fs::path& root, int images, TRandom& random) {
  std::vector<TWzlWriterImage> list;
  list.reserve(static_cast<size_t>(images));
  for (int i = 0; i < images; ++i) {
    TWzlImageInfo info;
    info.PixelFormat = kWzlPixel16Bit;
    info.nWidth = static_cast<int16_t>(random.Between(24, 96));
    info.nHeight = static_cast<int16_t>(random.Between(24, 96));
    size_t rowBytes = static_cast<size_t>(WzlRowBytes(info.nWidth, 16) * info.nHeight);
    list.push_back(WzlRawImage(info, PictureRows(info.nWidth, info.nHeight, rowBytes, random)));
  }
  std::string error;
  fs::create_directories(root / "Data");
  // A failed library write reports a string, which is rethrown so that MakeDataSet handles it like
  // any other failure.
  if (!WriteWzlLibrary((root / "Data" / "bench.wzl").string(), list, &error)) throw std::runtime_error(error);
  std::string mix;
  for (int i = 0; i < images; ++i) mix += "image Data\\bench.wzl " + std::to_string(i) + "\n";
  return mix;
}

// Writes four archives, generations 0 to 3, each with `entries` images. Even indexes hold raw rows
// and odd ones hold PackBuffer output marked as stored, so every archive has both kinds.
std::string MakeArchives(const fs::path& root, int entries, TRandom& random) {
  std::string mix;
  for (int generation = 0; generation <= 3; ++generation) {
    std::vector<TPakWriteEntry> list;
    for (int i = 0; i < entries; ++i) {
      TPakWriteEntry entry;
      entry.info.PixelFormat = pf16bit;
      entry.info.nWidth = static_cast<int16_t>(random.Between(24, 96));
      entry.info.nHeight = static_cast<int16_t>(random.Between(24, 96));
      size_t bytes = static_cast<size_t>(*PakRawDataSize(entry.info));
      std::vector<uint8_t> rows = PictureRows(entry.info.nWidth, entry.info.nHeight, bytes, random);
      if (i % 2 == 0) {
        entry.kind = TPakEntryKind::Raw;  // rows the server packs on the first request
        entry.data = std::move(rows);
      } else {
        entry.kind = TPakEntryKind::Stored;  // already packed: sent as stored
        entry.data = PackBuffer(rows.data(), rows.size());
        entry.fileType = ptImage;
      }
      list.push_back(std::move(entry));
    }
    TPakWriteOptions options;
    options.generation = generation;
    options.title = "kesh-bench " + std::to_string(generation);
    std::vector<uint8_t> archive = BuildPakArchive(options, list);
    std::string name = "bench-g" + std::to_string(generation) + ".pak";
    WriteFile(root / "Resources" / "Data" / name, archive.data(), archive.size());
    // Entry indexes in the mix follow list order, from 0 to entries-1.
    for (int i = 0; i < entries; ++i) mix += "entry Resources\\Data\\" + name + " " + std::to_string(i) + "\n";
  }
  return mix;
}

}  // namespace

// Uses its own generator, so a file's content depends only on its length and seed. Runs of 1 to 16
// KiB alternate between text and pictures, and the first kind is chosen at random. The last run is
// shortened to end exactly at length, so 4096 bytes with a drawn run of 9000 becomes one 4096-byte
// run.
std::vector<uint8_t> MakeFileContent(size_t length, uint64_t seed) {
  TRandom random(seed);
  std::vector<uint8_t> out;
  out.reserve(length);
  constexpr int kPictureWidths[] = {32, 48, 64, 96, 128, 256};
  bool text = random.Next() % 2 == 0;
  while (out.size() < length) {
    size_t run = std::min(length - out.size(), static_cast<size_t>(random.Between(1024, 16384)));
    if (text) {
      AppendText(out, run, random);
    } else {
      // The % 6 matches the six entries of kPictureWidths.
      AppendPicture(out, run, kPictureWidths[random.Next() % 6], random);
    }
    text = !text;
  }
  return out;
}

std::vector<uint8_t> GzipBytes(const uint8_t* data, size_t length) {
  constexpr int kGzipWindowBits = 15 + 16;  // zlib writes a gzip wrapper for window bits + 16
  constexpr int kMemLevel = 8;              // zlib's default
  // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound is called after deflateInit2, so it includes the gzip header and trailer in its
  // worst case. That lets a single Z_FINISH call finish the stream, and the extra 32 bytes add
  // slack.
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(length)) + 32);
  stream.next_in = const_cast<uint8_t*>(data);
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  // Trims to total_out, and deflateEnd runs before the result check so the stream is freed on both
  // the success and the failure path.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip failed");
  return out;
}

// The order of the five generator calls is part of the output: reordering them, or changing any
// count in shape, changes every later byte for the same seed. Any exception becomes false with its
// message.
bool MakeDataSet(const std::string& folder, const TDataSetShape& shape, std::string* error) {
  try {
    fs::path root(folder);
    TRandom random(shape.seed);
    std::string small = MakeFiles(root, "s", 's', shape.smallFiles, kSmallFileBytes, 4, random);
    std::string medium = MakeFiles(root, "m", 'm', shape.mediumFiles, kMediumFileBytes, 3, random);
    std::string large = MakeFiles(root, "l", 'l', shape.largeFiles, kLargeFileBytes, 2, random);
    std::string images = MakeLibrary(root, shape.libraryImages, random);
    std::string entries = MakeArchives(root, shape.archiveEntries, random);
    // Mix files are written last, so they exist only when every data file was written.
    WriteText(root / "mix" / "small.txt", small);
    WriteText(root / "mix" / "medium.txt", medium);
    WriteText(root / "mix" / "large.txt", large);
    WriteText(root / "mix" / "images.txt", images);
    WriteText(root / "mix" / "entries.txt", entries);
    return true;
  } catch (const std::exception& failure) {
    if (error) *error = failure.what();
    return false;
  }
}

// A file that cannot be opened leaves the stream failed without eof, so the function returns false
// before any timing.
bool MeasureZlibSpeed(const std::vector<std::string>& files, TZlibSpeed& speed, std::string* error) {
  std::vector<std::vector<uint8_t>> contents;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
      if (error) *error = "cannot read " + file;
      return false;
    }
    contents.push_back(std::move(bytes));
  }
  using Clock = std::chrono::steady_clock;
  // CPU time of this whole process in seconds, so time that other processes spend on the core is
  // not counted.
  auto cpuNow = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
  std::vector<std::vector<uint8_t>> packed;
  auto start = Clock::now();
  double cpuStart = cpuNow();
  // The wall and CPU clocks bracket only this packing loop; the files were read above.
  for (const auto& bytes : contents) packed.push_back(PackBuffer(bytes.data(), bytes.size()));
  double cpuPacked = cpuNow();
  auto packedAt = Clock::now();
  // XOR of every checksum, used below so the checksum loop's result is consumed.
  uint32_t sink = 0;
  for (const auto& bytes : packed) sink ^= BodyChecksum(bytes.data(), bytes.size());
  auto summedAt = Clock::now();
  speed = {};
  // packed has one entry per file in the same order, so the sizes pair up by index.
  for (size_t i = 0; i < contents.size(); ++i) {
    speed.inputBytes += contents[i].size();
    speed.packedBytes += packed[i].size();
  }
  speed.packSeconds = std::chrono::duration<double>(packedAt - start).count();
  speed.packCpuSeconds = cpuPacked - cpuStart;
  // Adds a negligible 1e-12 s only when sink is 1. This makes the reported time depend on the
  // checksums, so the loop has an observable result.
  speed.checksumSeconds = std::chrono::duration<double>(summedAt - packedAt).count() + (sink == 1 ? 1e-12 : 0);
  return true;
}

}  // namespace kesh::bench
