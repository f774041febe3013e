// The archive commands of kesh-pak: create, info, check, extract, and the helpers they share.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "Bmp.h"
#include "Commands.h"
#include "crypto/AesText.h"
#include "crypto/Bytes.h"
#include "crypto/PasswordToken.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "resources/PakFormat.h"
#include "resources/PakPasswords.h"

namespace kesh::tool {
namespace {

constexpr int kDefaultEntrySize = 32;     // width and height of entries that are not bitmaps
constexpr int kDefaultEntryBits = 8;
constexpr double kUnixEpochAsDays = 25569;  // 1970-01-01 in days since 1899-12-30
constexpr double kSecondsPerDay = 86400;
// Input files are read whole; an entry larger than this does not belong in an archive we write.
constexpr size_t kMaxEntryFileBytes = 512u * 1024 * 1024;

// The name is chosen by position in the list, so a matched signature must come with a generation
// from 0 to 3.
const char* GenerationSignature(int generation, bool matched) {
  if (!matched) return "none known (read as generation 0 at offset 13)";
  static const char* names[] = {"R8TX4/KALVO", "QUELLMARK", "QUELLMARK2", "QUELLMARK3"};
  return names[generation];
}

// Names a pixel format code by its position in the list; codes past the end print "?".
const char* PixelFormatName(uint8_t format) {
  static const char* names[] = {"device", "1bit", "4bit", "8bit", "15bit", "16bit", "24bit", "32bit", "custom"};
  return format < std::size(names) ? names[format] : "?";
}

const char* FileTypeName(uint8_t type) {
  static const char* names[] = {"image", "wav", "mp3", "file"};
  return type < std::size(names) ? names[type] : "?";
}

// Fifteen bits is accepted here for --format even though ParseBitmap never reports it; anything
// but 8, 15, 16, 24 or 32 gives nullopt.
std::optional<uint8_t> PakPixelFormat(long long bits) {
  switch (bits) {
    case 8: return pf8bit;
    case 15: return pf15bit;
    case 16: return pf16bit;
    case 24: return pf24bit;
    case 32: return pf32bit;
    default: return std::nullopt;
  }
}

// Judged by extension alone, ignoring ASCII case: "A.BMP" is an image and "x.mp3.txt" a plain
// file, whatever the content.
uint8_t FileTypeOf(const std::string& path) {
  std::string lower = ToLowerAscii(path);
  auto endsWith = [&](const char* ext) {
    std::string e = ext;
    return lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0;
  };
  if (endsWith(".bmp") || endsWith(".png") || endsWith(".jpg") || endsWith(".jpeg")) return ptImage;
  if (endsWith(".wav")) return ptWav;
  if (endsWith(".mp3")) return ptMp3;
  return ptFile;
}

// Splits at the first x or X and needs both parts to be whole numbers that fit int16: "32x16"
// gives (32, 16), while "32x16px" and "40000x1" fail; a sign is allowed, so "-5x3" passes.
std::optional<std::pair<int, int>> ParseSize(const std::string& text) {
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return std::nullopt;
  try {
    size_t used1 = 0, used2 = 0;
    int w = std::stoi(text.substr(0, x), &used1);
    int h = std::stoi(text.substr(x + 1), &used2);
    if (used1 != x || used2 != text.size() - x - 1) return std::nullopt;
    if (w < std::numeric_limits<int16_t>::min() || w > std::numeric_limits<int16_t>::max() ||
        h < std::numeric_limits<int16_t>::min() || h > std::numeric_limits<int16_t>::max()) {
      return std::nullopt;
    }
    return std::make_pair(w, h);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Size and format for entries that are not bitmaps, from --size and --format.
struct TDefaults {
  std::pair<int, int> size{kDefaultEntrySize, kDefaultEntrySize};
  uint8_t format = pf8bit;
};
// --size and --format are each optional; a bad value prints its own message and returns nullopt,
// which callers turn into the usage status.
std::optional<TDefaults> ReadDefaults(const TArgs& args) {
  TDefaults defaults;
  if (args.Has("size")) {
    auto size = ParseSize(args.Get("size"));
    if (!size) {
      std::fprintf(stderr, "kesh-pak: --size wants WIDTHxHEIGHT, got '%s'\n", args.Get("size").c_str());
      return std::nullopt;
    }
    defaults.size = *size;
  }
  auto bits = args.GetNumber("format", kDefaultEntryBits);
  if (!bits) return std::nullopt;
  auto format = PakPixelFormat(*bits);
  if (!format) {
    std::fprintf(stderr, "kesh-pak: --format wants 8, 15, 16, 24 or 32\n");
    return std::nullopt;
  }
  defaults.format = *format;
  return defaults;
}

// Prints the message after the tool's name on standard error and returns the given status, a plain
// failure by default.
int Fail(const std::string& message, int status = kExitFailed) {
  std::fprintf(stderr, "kesh-pak: %s\n", message.c_str());
  return status;
}

// The archive opened with the password of --password (UTF-8 on the command line, GBK as a key).
struct TOpened {
  TPakFile file;
  TPakOpenState state;
  std::string password;  // the key bytes
};
// Only an unopenable file gives nullopt; a wrong password still returns the opened archive, with
// passwordOK in state for the caller to judge. The key is --password converted to GBK, or the
// default password.
std::optional<TOpened> OpenArchive(const std::string& path, const TArgs& args, std::string* error) {
  std::optional<TPakFile> file = TPakFile::Open(path, error);
  if (!file) return std::nullopt;
  std::string password = args.Has("password") ? Utf8ToGbk(args.Get("password")) : std::string(kDefaultPakPassword);
  TPakOpenState state = OpenPakArchive(*file, password, true);
  return TOpened{std::move(*file), std::move(state), std::move(password)};
}

}  // namespace

// Returns fallback only when the option is absent; a present option returns its stored text even
// when that is empty.
std::string TArgs::Get(const std::string& name, const std::string& fallback) const {
  auto found = options.find(name);
  return found == options.end() ? fallback : found->second;
}

// An absent option gives fallback; a present one must be entirely a number, so "12" gives 12 while
// "12k" or "" prints a message and gives nullopt.
std::optional<long long> TArgs::GetNumber(const std::string& name, long long fallback) const {
  if (!Has(name)) return fallback;
  const std::string text = Get(name);
  try {
    size_t used = 0;
    long long value = std::stoll(text, &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  std::fprintf(stderr, "kesh-pak: --%s wants a number, got '%s'\n", name.c_str(), text.c_str());
  return std::nullopt;
}

std::optional<TEntrySpec> ParseEntrySpec(const std::string& text, std::string* error) {
  TEntrySpec wanted;
  std::string rest = text;
  size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    auto size = ParseSize(rest.substr(at + 1));
    if (size) {
      wanted.size = size;
      rest.resize(at);
    }
  }
  if (rest == "empty") {
    wanted.kind = TEntrySpec::Empty;
  } else if (rest.compare(0, 4, "raw:") == 0) {
    wanted.kind = TEntrySpec::Raw;
    wanted.path = rest.substr(4);
  } else {
    wanted.path = rest;
  }
  // Both "raw:" with nothing after it and an empty argument name no file and are rejected.
  if (wanted.kind != TEntrySpec::Empty && wanted.path.empty()) {
    if (error) *error = "entry '" + text + "' names no file";
    return std::nullopt;
  }
  return wanted;
}

int CommandCreate(const TArgs& args) {
  if (args.positional.size() < 1) return Fail("create wants OUT.pak and entries (see --help)", kExitUsage);
  // All three options are read before any is checked, so each bad one prints its own message
  // before the usage status.
  auto generation = args.GetNumber("generation", 2);
  auto compType = args.GetNumber("comp-type", 0);
  auto defaults = ReadDefaults(args);
  if (!generation || !compType || !defaults) return kExitUsage;
  if (*generation < 0 || *generation > 3) return Fail("--generation wants 0, 1, 2 or 3", kExitUsage);

  TPakWriteOptions options;
  options.generation = static_cast<int>(*generation);
  options.password = Utf8ToGbk(args.Get("password", std::string(kDefaultPakPassword)));
  options.title = Utf8ToGbk(args.Get("title", "kesh-pak"));
  // Whole days only: a clock of 172800 seconds gives floor(2) = 2 and a date of 25571.
  options.createDate = kUnixEpochAsDays + std::floor(static_cast<double>(std::time(nullptr)) / kSecondsPerDay);
  options.legacyNoCheckText = args.Has("no-check-text");

  std::vector<TPakWriteEntry> entries;
  for (size_t i = 1; i < args.positional.size(); ++i) {
    std::string error;
    std::optional<TEntrySpec> wanted = ParseEntrySpec(args.positional[i], &error);
    if (!wanted) return Fail(error, kExitUsage);
    TPakWriteEntry entry;
    entry.btCompType = static_cast<uint8_t>(*compType);
    entry.encrypt = args.Has("encrypt");
    // Every entry starts from the --format and --size defaults; a readable bitmap then sets format
    // and size, and an @WIDTHxHEIGHT suffix overrides the size last.
    entry.info.PixelFormat = defaults->format;
    entry.info.nWidth = static_cast<int16_t>(defaults->size.first);
    entry.info.nHeight = static_cast<int16_t>(defaults->size.second);
    if (wanted->kind == TEntrySpec::Empty) {
      entry.kind = TPakEntryKind::Empty;
    } else {
      std::optional<std::string> bytes = ReadFileBytes(wanted->path, kMaxEntryFileBytes, &error);
      if (!bytes) return Fail("cannot read " + wanted->path + ": " + error);
      // The type comes from the extension, so a .bmp that ParseBitmap rejects is still marked as
      // an image.
      entry.fileType = FileTypeOf(wanted->path);
      std::string bitmapError;
      std::optional<TBitmap> bitmap = ParseBitmap(*bytes, &bitmapError);
      if (bitmap) {
        // Width and height are stored as int16, so larger bitmaps are refused instead of wrapping.
        if (bitmap->width > std::numeric_limits<int16_t>::max() || bitmap->height > std::numeric_limits<int16_t>::max()) {
          return Fail(wanted->path + ": bitmap larger than 32767 pixels");
        }
        // ParseBitmap only yields 8, 16, 24 or 32 bits, each of which PakPixelFormat maps, so the
        // dereference always has a value.
        entry.info.PixelFormat = *PakPixelFormat(bitmap->bitsPerPixel);
        entry.info.nWidth = static_cast<int16_t>(bitmap->width);
        entry.info.nHeight = static_cast<int16_t>(bitmap->height);
      }
      // Raw entries hold only the bitmap's pixel rows, without headers or palette, and so need a
      // file that parses as a bitmap; stored entries keep the whole file.
      if (wanted->kind == TEntrySpec::Raw) {
        if (!bitmap) return Fail(wanted->path + ": raw entries are made from bitmaps (" + bitmapError + ")");
        entry.kind = TPakEntryKind::Raw;
        entry.data = std::move(bitmap->rows);
      } else {
        entry.kind = TPakEntryKind::Stored;
        entry.data.assign(bytes->begin(), bytes->end());
        if (entry.data.empty()) return Fail(wanted->path + ": an empty file cannot be a stored entry (use 'empty')");
      }
    }
    if (wanted->size) {
      entry.info.nWidth = static_cast<int16_t>(wanted->size->first);
      entry.info.nHeight = static_cast<int16_t>(wanted->size->second);
    }
    entries.push_back(std::move(entry));
  }

  std::vector<uint8_t> archive;
  try {
    // BuildPakArchive reports a bad combination of options and entries by throwing, which is
    // reported here as a usage error.
    archive = BuildPakArchive(options, entries);
  } catch (const std::exception& error) {
    return Fail(error.what(), kExitUsage);
  }
  std::string error;
  if (!WriteFileAtomic(args.positional[0], TextOf(archive), &error)) return Fail(error);
  std::printf("%s: generation %d, %zu entries, %zu bytes\n", args.positional[0].c_str(), options.generation,
              entries.size(), archive.size());
  return kExitOk;
}

int CommandInfo(const TArgs& args) {
  if (args.positional.size() != 1) return Fail("info wants one FILE.pak", kExitUsage);
  const std::string& path = args.positional[0];
  std::string error;
  std::optional<TOpened> opened = OpenArchive(path, args, &error);
  if (!opened) return Fail("cannot open " + path + ": " + error);
  const TPakOpenState& state = opened->state;
  const TPakFile& file = opened->file;
  std::printf("file:        %s (%lld bytes)\n", path.c_str(), static_cast<long long>(file.Size()));
  std::printf("signature:   %s\n", GenerationSignature(state.generation, state.signature.matched));
  std::printf("generation:  %d, header at %u\n", state.generation, state.signature.headerOffset);
  // Generation 3 has its own header layout with a version and an index size; earlier generations
  // share TPakFileHeader.
  if (state.generation == 3) {
    const TPakFileHeader20130901& h = state.header20130901;
    std::printf("title:       %s\n", GbkToUtf8(h.Title).c_str());
    std::printf("version:     %u\n", h.Version);
    std::printf("entries:     %d\n", h.ImageCount);
    std::printf("index:       %u bytes at %u\n", h.IndexSize, h.IndexOffSet);
  } else {
    const TPakFileHeader& h = state.header;
    std::printf("title:       %s\n", GbkToUtf8(h.Title).c_str());
    std::printf("entries:     %u\n", h.ImageCount);
    std::printf("index:       at %u\n", h.IndexOffSet);
    // Three outcomes: no check text and no upgrade prints "none", an archive opened by stored key
    // material prints the upgrade note, and anything else prints "present".
    std::printf("check text:  %s\n", h.CheckCode.empty() && !state.checkCodeUpgraded ? "none" :
                                     state.checkCodeUpgraded ? "none (opened by its stored key material)" : "present");
  }
  std::printf("password:    %s\n", state.passwordOK ? "right" : "wrong");
  // The header alone is shown unless the password is right and --entries is given; a wrong
  // password gives status 1 with or without --entries.
  if (!state.passwordOK || !args.Has("entries")) return state.passwordOK ? kExitOk : kExitFailed;

  std::string problem;
  if (state.generation == 3) {
    // Generation 3 index records are read with the key bytes; any damage is collected in problem
    // and printed after the table.
    std::vector<TPakIndexHeader20130901> index = ReadPakIndex20130901(file, state, opened->password, &problem);
    std::printf("\n%6s  %-5s  %4s  %3s  %10s  %10s  %10s  %s\n", "entry", "type", "comp", "enc", "offset", "length",
                "stored", "readable");
    for (size_t i = 0; i < index.size(); ++i) {
      const TPakIndexHeader20130901& r = index[i];
      std::printf("%6zu  %-5s  %4u  %3u  %10lld  %10d  %10lld  %s\n", i, FileTypeName(r.FileType), r.btCompType,
                  r.btEncrypt, static_cast<long long>(r.Offset), r.Length,
                  static_cast<long long>(PakStoredSize20130901(r)), PakRecordReadable20130901(r, file.Size()) ? "yes" : "no");
    }
  } else {
    std::vector<int32_t> index = ReadPakIndex(file, state, &problem);
    std::printf("\n%6s  %10s  %-6s  %11s  %11s  %5s  %10s  %10s\n", "entry", "offset", "format", "size", "origin",
                "alpha", "length", "data");
    // In earlier generations each index value is the file offset of an enciphered record,
    // deciphered with the header's key data and chain.
    const TKeyMaterial key{state.header.KeyData, state.header.Chain};
    for (size_t i = 0; i < index.size(); ++i) {
      // An offset of 0 or less marks an empty slot with no record.
      if (index[i] <= 0) {
        std::printf("%6zu  %10d  empty\n", i, index[i]);
        continue;
      }
      std::vector<uint8_t> stored = file.ReadAt(index[i], kPakImageInfoSize);
      if (stored.size() < kPakImageInfoSize) {
        std::printf("%6zu  %10d  record outside the file\n", i, index[i]);
        continue;
      }
      TPakRecordBytes record{};
      std::copy(stored.begin(), stored.end(), record.begin());
      TPakImageInfo info = ParsePakImageInfo(CipherPakImageInfo(record, key));
      std::optional<int64_t> raw = PakRawDataSize(info);
      // A positive Length means stored bytes follow the record; otherwise the entry is raw rows
      // whose size comes from the record, or "?" when none can be worked out.
      std::string data = info.Length > 0 ? "stored" : raw ? "raw " + std::to_string(*raw) : "raw ?";
      std::string size = std::to_string(info.nWidth) + "x" + std::to_string(info.nHeight);
      std::string origin = std::to_string(info.px) + "," + std::to_string(info.py);
      std::printf("%6zu  %10d  %-6s  %11s  %11s  %5s  %10d  %10s\n", i, index[i], PixelFormatName(info.PixelFormat),
                  size.c_str(), origin.c_str(), info.boAlpha ? "yes" : "no", info.Length, data.c_str());
    }
  }
  if (!problem.empty()) std::printf("\nindex damaged: %s\n", problem.c_str());
  return kExitOk;
}

int CommandCheck(const TArgs& args) {
  if (args.positional.size() != 1 || !args.Has("password")) return Fail("check wants --password W FILE.pak", kExitUsage);
  const std::string& path = args.positional[0];
  // PasswordCheck gives the verdict, and the archive is opened again to learn whether it was
  // accepted by its stored key material despite lacking check text.
  TPakPasswordVerdict verdict = PasswordCheck(path, args.Get("password"));
  // The provider also accepts an old generation-0 archive by its stored key material.
  std::string error;
  std::optional<TOpened> opened = OpenArchive(path, args, &error);
  const bool upgraded = opened && opened->state.checkCodeUpgraded && opened->state.passwordOK;
  switch (verdict) {
    case TPakPasswordVerdict::Right:
    case TPakPasswordVerdict::Right20130901:
      std::printf("%s: password right\n", path.c_str());
      return kExitOk;
    case TPakPasswordVerdict::Wrong:
      // Only a Wrong verdict can be overturned, and only when OpenArchive reported both the
      // upgrade and a right password; a generation 3 wrong verdict always stays wrong.
      if (upgraded) {
        std::printf("%s: password right (archive without check text; the password window shows it as wrong)\n",
                    path.c_str());
        return kExitOk;
      }
      [[fallthrough]];
    case TPakPasswordVerdict::Wrong20130901:
      std::printf("%s: password wrong\n", path.c_str());
      return kExitFailed;
    // Any other verdict means there is no readable archive, status 3.
    default:
      std::printf("%s: no archive (missing, unreadable or no known signature)\n", path.c_str());
      return kExitNotArchive;
  }
}

int CommandExtract(const TArgs& args) {
  if (args.positional.size() != 3) return Fail("extract wants FILE.pak INDEX OUT", kExitUsage);
  const std::string& path = args.positional[0];
  long long index = -1;
  try {
    // stoll reads a leading number and ignores what follows, so "3x" selects entry 3; text without
    // a leading number is a usage error.
    index = std::stoll(args.positional[1]);
  } catch (const std::exception&) {
    return Fail("INDEX must be a number", kExitUsage);
  }
  std::string error;
  std::optional<TOpened> opened = OpenArchive(path, args, &error);
  if (!opened) return Fail("cannot open " + path + ": " + error);
  if (!opened->state.passwordOK) return Fail(path + ": password wrong");
  const TPakFile& file = opened->file;
  std::vector<uint8_t> data;
  if (opened->state.generation == 3) {
    std::vector<TPakIndexHeader20130901> records = ReadPakIndex20130901(file, opened->state, opened->password, nullptr);
    if (index < 0 || static_cast<size_t>(index) >= records.size()) return Fail("no entry " + std::to_string(index));
    const TPakIndexHeader20130901& r = records[static_cast<size_t>(index)];
    // A record with Length 0 leaves data empty, and an empty file is still written.
    if (r.Length > 0) {
      if (!PakRecordReadable20130901(r, file.Size())) return Fail("entry " + std::to_string(index) + " lies outside the file");
      data = file.ReadAt(r.Offset, static_cast<size_t>(PakStoredSize20130901(r)));
      // Encrypted data is decrypted in whole blocks and cut back to Length to drop block padding;
      // a failed decrypt leaves an empty result.
      if (r.btEncrypt == 1) {
        data = AesDecryptBlocks(data, opened->password).value_or(std::vector<uint8_t>{});
        data.resize(std::min(data.size(), static_cast<size_t>(r.Length)));
      }
    }
  } else {
    std::vector<int32_t> offsets = ReadPakIndex(file, opened->state, nullptr);
    if (index < 0 || static_cast<size_t>(index) >= offsets.size()) return Fail("no entry " + std::to_string(index));
    const int32_t pos = offsets[static_cast<size_t>(index)];
    // A slot at offset 0 or less gives an empty output file.
    if (pos > 0) {
      std::vector<uint8_t> stored = file.ReadAt(pos, kPakImageInfoSize);
      if (stored.size() < kPakImageInfoSize) return Fail("entry " + std::to_string(index) + " lies outside the file");
      TPakRecordBytes record{};
      std::copy(stored.begin(), stored.end(), record.begin());
      TPakImageInfo info = ParsePakImageInfo(CipherPakImageInfo(record, {opened->state.header.KeyData, opened->state.header.Chain}));
      // Stored data, or the raw rows as far as the file holds the size the record asks for.
      int64_t size = info.Length > 0 ? info.Length : PakRawDataSize(info).value_or(0);
      // The data starts right after the record; a negative size is read as zero bytes, and ReadAt
      // may return less near the end of the file.
      data = file.ReadAt(pos + static_cast<int64_t>(kPakImageInfoSize), static_cast<size_t>(std::max<int64_t>(size, 0)));
    }
  }
  // The output is written even when the entry was empty, so OUT always reflects the chosen entry.
  if (!WriteFileAtomic(args.positional[2], TextOf(data), &error)) return Fail(error);
  std::printf("%s: entry %lld, %zu bytes\n", args.positional[2].c_str(), index, data.size());
  return kExitOk;
}

int CommandBitmap(const TArgs& args) {
  if (args.positional.size() != 1) return Fail("bmp wants OUT.bmp", kExitUsage);
  // Defaults make a 64 by 64, 24-bit picture; each side must be 1 to 4096 and the bit depth one
  // that MakeTestBitmap writes.
  auto width = args.GetNumber("width", 64);
  auto height = args.GetNumber("height", 64);
  auto bits = args.GetNumber("bits", 24);
  if (!width || !height || !bits) return kExitUsage;
  if (*width < 1 || *height < 1 || *width > 4096 || *height > 4096) return Fail("width and height: 1 to 4096", kExitUsage);
  if (*bits != 8 && *bits != 16 && *bits != 24 && *bits != 32) return Fail("--bits wants 8, 16, 24 or 32", kExitUsage);
  std::string error;
  std::string bitmap = MakeTestBitmap(static_cast<int32_t>(*width), static_cast<int32_t>(*height), static_cast<int>(*bits));
  if (!WriteFileAtomic(args.positional[0], bitmap, &error)) return Fail(error);
  return kExitOk;
}

int CommandToken(const TArgs& args) {
  if (args.positional.size() != 1) return Fail("token wants PASSWORD", kExitUsage);
  // The password is converted from UTF-8 to GBK before the token is made, matching the key bytes
  // the other commands use.
  std::printf("%s\n", PasswordToken(Utf8ToGbk(args.positional[0])).c_str());
  return kExitOk;
}

}  // namespace kesh::tool
