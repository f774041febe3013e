// The byte layouts of .PAK archives, generations 0 to 3: signature detection, the enciphered
// headers, the password check, the entry index and the per-entry records, plus a writer that
// builds archives of every generation (our fixtures and the kesh-pak tool).
// TPakFile owns one read-only descriptor; everything else is plain values and pure functions over
// borrowed bytes. Every count and offset taken from an archive is checked against the file's real
// size before it sizes a read or an allocation, so a damaged or hostile archive costs at most
// memory proportional to its own size. Used by the archive provider, the password registry and
// our tools. Passwords and key texts here are single-byte (GBK) bytes, not UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ChainedCipher.h"

namespace kesh {

inline constexpr std::size_t kPakSignatureSize = 13;     // bytes read to find the generation
inline constexpr std::size_t kPakHeaderSize = 256;       // both header forms
inline constexpr std::size_t kPakHeaderReadGeneration0 = 257;  // generation 0 reads one spare byte
inline constexpr std::size_t kPakImageInfoSize = 16;     // TPakImageInfo in front of every entry (0-2)
inline constexpr std::size_t kPakIndexOffsetSize = 4;    // one index value, generations 0-2
inline constexpr std::size_t kPakIndexRecordSize20130901 = 16;
// Generation-3 entry data start after the signature and the header.
inline constexpr std::int64_t kPakDataStart20130901 = kPakSignatureSize + kPakHeaderSize;
inline constexpr std::size_t kPakTitleMax = 40;          // short string capacities in the headers
inline constexpr std::size_t kPakCheckCodeMax = 12;
inline constexpr std::size_t kPakCheckCodeMax20130901 = 20;
inline constexpr std::size_t kPakHeaderKeySize20130901 = 40;

// Password of every archive that has none configured.
inline constexpr std::string_view kDefaultPakPassword = "vostrinel";

// Check texts: any of the three proves a password of generations 0-2, whatever the generation
// (listed in the order of the generations that write them); generation 3 accepts only its own.
inline constexpr std::string_view kPakCheckTexts[] = {"R8TX4", "QUELLMARK", "QUELLMARK2"};
inline constexpr std::string_view kPakCheckText20130901 = "QUELLMARK3";

// The 16-byte check of a generation-0 archive written without check text.
inline constexpr std::string_view kPakLegacyCheckText = "R8TX4";

enum TPixelFormat : std::uint8_t {
  pfDevice = 0, pf1bit = 1, pf4bit = 2, pf8bit = 3, pf15bit = 4, pf16bit = 5, pf24bit = 6, pf32bit = 7, pfCustom = 8,
};

enum TPakFileType20130901 : std::uint8_t { ptImage = 0, ptWav = 1, ptMp3 = 2, ptFile = 3 };

// Header of generations 0-2 as deciphered. Short strings hold their characters only (clamped to
// their capacity when a damaged length byte claims more).
struct TPakFileHeader {
  std::uint8_t bt1 = 0;
  std::string Title;
  std::uint32_t Size = 0;
  std::uint32_t ImageCount = 0;
  std::uint8_t bfType = 0;
  std::uint8_t bfReserved1 = 0;
  std::uint8_t bfReserved2 = 0;
  std::uint8_t bfReserved3 = 0;
  std::uint32_t IndexOffSet = 0;
  std::uint16_t BitCount = 0;
  double CreateDate = 0;  // days since 1899-12-30
  std::string CheckCode;  // enciphered check text
  std::array<std::uint8_t, 3> bfReserveds{};
  std::array<std::uint8_t, 24> Reserve{};
  TDesKeySchedule KeyData{};
  std::array<std::uint8_t, kChainSize> Chain{};
};

struct TPakFileHeader20130901 {
  std::string Title;
  std::array<std::uint8_t, kPakHeaderKeySize20130901> Key1{};
  std::uint32_t Version = 0;
  std::array<std::uint8_t, kPakHeaderKeySize20130901> Key2{};
  std::int32_t ImageCount = 0;
  std::array<std::uint8_t, kPakHeaderKeySize20130901> Key3{};
  std::uint32_t IndexOffSet = 0;
  std::array<std::uint8_t, kPakHeaderKeySize20130901> Key4{};
  std::uint32_t IndexSize = 0;
  std::string CheckCode;  // AES text of the check text under the password
  std::array<std::uint8_t, 16> KeyData{};
  std::array<std::uint8_t, 2> Reserve4{};
};

// The record in front of every entry of generations 0-2 (deciphered form).
struct TPakImageInfo {
  std::uint8_t PixelFormat = pf8bit;
  std::uint8_t bt2 = 0;
  std::uint8_t bt3 = 0;
  std::uint8_t boAlpha = 0;
  std::int16_t nWidth = 0;
  std::int16_t nHeight = 0;
  std::int16_t px = 0;
  std::int16_t py = 0;
  std::int32_t Length = 0;  // > 0: stored bytes that follow; <= 0: raw pixel rows of the computed size
};

struct TPakIndexHeader20130901 {
  std::uint8_t FileType = ptFile;
  std::uint8_t btCompType = 0;
  std::uint8_t btEncrypt = 0;  // 1: the stored data are AES blocks under the password
  std::uint8_t bt = 0;
  std::int64_t Offset = 0;
  std::int32_t Length = 0;
};

using TPakHeaderBytes = std::array<std::uint8_t, kPakHeaderSize>;
using TPakRecordBytes = std::array<std::uint8_t, kPakImageInfoSize>;

TPakFileHeader ParsePakFileHeader(std::span<const std::uint8_t, kPakHeaderSize> bytes);
TPakHeaderBytes PakFileHeaderBytes(const TPakFileHeader& header);
TPakFileHeader20130901 ParsePakFileHeader20130901(std::span<const std::uint8_t, kPakHeaderSize> bytes);
TPakHeaderBytes PakFileHeaderBytes20130901(const TPakFileHeader20130901& header);
TPakImageInfo ParsePakImageInfo(std::span<const std::uint8_t, kPakImageInfoSize> bytes);
TPakRecordBytes PakImageInfoBytes(const TPakImageInfo& info);
TPakIndexHeader20130901 ParsePakIndexHeader20130901(std::span<const std::uint8_t, kPakIndexRecordSize20130901> bytes);
std::array<std::uint8_t, kPakIndexRecordSize20130901> PakIndexHeaderBytes20130901(const TPakIndexHeader20130901& record);

// The 16-byte record enciphered (or deciphered: for 16 bytes both are the same keystream xor).
TPakRecordBytes CipherPakImageInfo(const TPakRecordBytes& bytes, const TKeyMaterial& key);

// ((width * bits + 31) div 32) * 4, in 64 bits so that no width overflows.
std::int64_t PakWidthBytes(int bits, std::int64_t width);
// Bytes of raw pixel rows (and alpha plane) a record with Length <= 0 asks for. nullopt for a
// negative width or height, which no writer produces and which would otherwise multiply two
// negative numbers into a positive size.
std::optional<std::int64_t> PakRawDataSize(const TPakImageInfo& info);
// Bytes a generation-3 entry occupies: Length, or for enciphered data Length raised to at least
// 16 and rounded up to a multiple of 16.
std::int64_t PakStoredSize20130901(const TPakIndexHeader20130901& record);
// Whether a generation-3 record points at data wholly inside a file of `fileSize` bytes, behind
// the header.
bool PakRecordReadable20130901(const TPakIndexHeader20130901& record, std::int64_t fileSize);

// What the first 13 bytes say. `matched` false: no signature known; the caller treats the file
// as generation 0 with its header at offset 13.
struct TPakSignature {
  bool matched = false;
  std::uint8_t generation = 0;
  std::uint32_t headerOffset = kPakSignatureSize;
};
// Uses at most the first 13 bytes; bytes missing from a shorter input count as zero.
TPakSignature DetectPakSignature(std::span<const std::uint8_t> firstBytes);

// An archive opened read-only. Owns its descriptor; the size is taken when it is opened (the
// server never writes archives, so it does not change under us).
class TPakFile {
 public:
  // nullopt when the file cannot be opened (reason in `*error` when given).
  static std::optional<TPakFile> Open(const std::string& path, std::string* error = nullptr);
  TPakFile(TPakFile&& other) noexcept;
  TPakFile& operator=(TPakFile&& other) noexcept;
  TPakFile(const TPakFile&) = delete;
  TPakFile& operator=(const TPakFile&) = delete;
  ~TPakFile();

  std::int64_t Size() const { return size_; }
  // Bytes available from `offset` to the end of the file (0 for an offset outside it).
  std::int64_t Available(std::int64_t offset) const;
  // Up to `count` bytes at `offset`: fewer at the end of the file, none outside it. The result is
  // never larger than the file. Throws std::runtime_error on an I/O error.
  std::vector<std::uint8_t> ReadAt(std::int64_t offset, std::size_t count) const;
  // The same into a caller's buffer; returns the number of bytes read.
  std::size_t ReadInto(std::int64_t offset, std::uint8_t* out, std::size_t count) const;

 private:
  TPakFile(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  // `count` cut to what the file holds from `offset`.
  std::size_t Clamp(std::int64_t offset, std::size_t count) const;
  int fd_ = -1;
  std::int64_t size_ = 0;
};

// The outcome of opening an archive with a password: its generation, deciphered header and
// whether the password is right.
struct TPakOpenState {
  TPakSignature signature;
  std::uint8_t generation = 0;
  TPakFileHeader header;                  // generations 0-2: KeyData and Chain replaced by `key`
  TPakFileHeader20130901 header20130901;  // generation 3
  TKeyMaterial key;                       // generations 0-2: material of the password
  std::string checkText;                  // the check text as deciphered with the password
  bool checkCodeUpgraded = false;         // generation 0 without check text was given one in memory
  bool passwordOK = false;
  std::uint32_t headerEnd = 0;            // first byte after the header; entries never start before it
  // Why the file is no archive at all, whatever the password: empty, without a known signature,
  // or shorter than its header. Empty when it is one (the password then decides).
  std::string notArchive;
};

// Reads the signature and header and checks `password`. With `upgradeLegacyCheckCode` (the
// provider), a generation-0 archive without check text whose stored key material is that of the
// password gets its check text in memory and passes; without it (the password window) it does not.
// A file whose signature matched nothing is read as generation 0 with its header at offset 13 and
// never passes; `notArchive` says why such a file, an empty one or one cut inside its header is no
// archive. Nothing is written to the file. Throws std::runtime_error on an I/O error.
TPakOpenState OpenPakArchive(const TPakFile& file, std::string_view password, bool upgradeLegacyCheckCode);

// Index of generations 0-2 (right password only): the entry offsets as far as the file holds
// them, at most ImageCount. When the file ends early, or the index starts inside the header, the
// result is shorter than ImageCount (entries beyond it count as empty) and `*problem` says why.
std::vector<std::int32_t> ReadPakIndex(const TPakFile& file, const TPakOpenState& state, std::string* problem);

// Index of generation 3 (right password only): the whole records that could be read and
// deciphered, at most ImageCount. A shortfall is explained in `*problem`.
std::vector<TPakIndexHeader20130901> ReadPakIndex20130901(const TPakFile& file, const TPakOpenState& state,
                                                          std::string_view password, std::string* problem);

// --- Writer -------------------------------------------------------------------------------

enum class TPakEntryKind {
  Empty,   // generations 0-2: index offset 0; generation 3: Length 0
  Stored,  // data in the archive's own form; generations 0-2: record Length = data size
  Raw,     // generations 0-2 only: raw pixel rows, record Length 0 (generation 3 stores it as Stored)
};

struct TPakWriteEntry {
  TPakEntryKind kind = TPakEntryKind::Stored;
  std::vector<std::uint8_t> data;
  TPakImageInfo info;  // generations 0-2; its Length is set by the writer
  std::uint8_t fileType = ptFile;  // generation 3
  std::uint8_t btCompType = 0;
  bool encrypt = false;  // generation 3: store the data as AES blocks under the password
};

struct TPakWriteOptions {
  int generation = 2;
  std::string password{kDefaultPakPassword};
  std::string title;
  double createDate = 0;
  // Written instead of the generation's own signature text (generation 0: exactly 5 characters).
  std::optional<std::string> signature;
  // Enciphered into the header instead of the generation's own check text.
  std::optional<std::string> checkText;
  // Generations 0-2: KeyData and Chain hold the password's key material instead of zeros.
  bool storeKeyMaterial = false;
  // Generation 0: no check text at all, key material stored (the archives the reader upgrades).
  bool legacyNoCheckText = false;
};

// The whole archive. Throws std::invalid_argument for options or entries that cannot be written
// (unknown generation, a stored entry without data, texts over their capacity, too large a file).
std::vector<std::uint8_t> BuildPakArchive(const TPakWriteOptions& options, const std::vector<TPakWriteEntry>& entries);

}  // namespace kesh
