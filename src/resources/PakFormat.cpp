/*
 * Reads and writes a packed-archive format with four generations. The first bytes give the
 * generation and the header's position. For generations 0-2 the header is deciphered with a
 * chained cipher under a per-generation key; for generation 3 it is decrypted with AES. The
 * password is then proved by deciphering the stored check code and comparing it with accepted
 * texts. The index then gives 32-bit entry offsets for generations 0-2, or records with offset,
 * length and flags for generation 3. Little-endian helpers map the fixed-offset header and record
 * layouts both ways. TPakFile gives bounded positional reads on one descriptor. The writer lays
 * out the same bytes in memory: it reserves the header, appends data and index, and fills the
 * header last, once positions are known.
 */
#include "resources/PakFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "crypto/AesText.h"
#include "crypto/Bytes.h"
#include "crypto/KeyTexts.h"
#include "platform/Files.h"

namespace kesh {
namespace {

// Signature texts and where each generation's header starts.
constexpr std::string_view kSignatureGeneration0[] = {"R8TX4", "KALVO"};
// The generation-1 text is a prefix of the other two, so detection tests generation 3, then 2,
// then 1.
constexpr std::string_view kSignatureGeneration3 = "QUELLMARK3";
constexpr std::string_view kSignatureGeneration2 = "QUELLMARK2";
constexpr std::string_view kSignatureGeneration1 = "QUELLMARK";
// Five raw characters with no length byte; the header follows at once.
constexpr std::uint32_t kHeaderOffsetGeneration0 = 5;
constexpr std::uint32_t kHeaderOffsetGeneration1 = 10;  // length byte and 9 characters
// A length byte plus room for 12 characters, shared by generations 2 and 3.
constexpr std::uint32_t kHeaderOffsetGeneration23 = 13;

// Field offsets of the generation 0-2 header.
constexpr std::size_t kOffBt1 = 0, kOffTitle = 1, kOffSize = 42, kOffImageCount = 46, kOffBfType = 50,
                      kOffIndexOffSet = 54, kOffBitCount = 58, kOffCreateDate = 60, kOffCheckCode = 68,
                      kOffBfReserveds = 81, kOffReserve = 84, kOffKeyData = 108, kOffChain = 236;
// Field offsets of the generation-3 header.
constexpr std::size_t kOff3Title = 0, kOff3Key1 = 41, kOff3Version = 81, kOff3Key2 = 85, kOff3ImageCount = 125,
                      kOff3Key3 = 129, kOff3IndexOffSet = 169, kOff3Key4 = 173, kOff3IndexSize = 213,
                      kOff3CheckCode = 217, kOff3KeyData = 238, kOff3Reserve4 = 254;

// Little-endian reads; the caller guarantees 2, 4 or 8 readable bytes at p.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
// Low word first, matching Put64.
std::uint64_t Get64(const std::uint8_t* p) { return std::uint64_t{Get32(p)} | std::uint64_t{Get32(p + 4)} << 32; }
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  Put32(p, static_cast<std::uint32_t>(v));
  Put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// A short string of capacity `max` at p: the length byte, clamped to the capacity.
std::string GetShortString(const std::uint8_t* p, std::size_t max) {
  // Example: a length byte of 200 in a field of capacity 40 yields 40 characters, so a damaged
  // byte cannot read past the field.
  std::size_t length = std::min<std::size_t>(p[0], max);
  return std::string(reinterpret_cast<const char*>(p + 1), length);
}
void PutShortString(std::uint8_t* p, std::string_view text, std::size_t max) {
  // The writer refuses overlong text instead of cutting it; the bytes after the text keep the
  // zeros the callers' value-initialised buffers give them.
  if (text.size() > max) throw std::invalid_argument("text longer than " + std::to_string(max) + " bytes");
  p[0] = static_cast<std::uint8_t>(text.size());
  std::memcpy(p + 1, text.data(), text.size());
}

// N comes from the array type, so each fixed field is copied raw at its full width.
template <std::size_t N>
void GetArray(std::array<std::uint8_t, N>& out, const std::uint8_t* p) {
  std::memcpy(out.data(), p, N);
}
template <std::size_t N>
void PutArray(std::uint8_t* p, const std::array<std::uint8_t, N>& in) {
  std::memcpy(p, in.data(), N);
}

// ASCII-case-insensitive: does `text` begin with `prefix`? False when it is shorter.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

TKeyMaterial HeaderKeyMaterial(int generation) { return DeriveKeyMaterial(*ArchiveHeaderKeyText(generation)); }

// A linear search over the few accepted texts; an exact, case-sensitive match is required.
bool IsAcceptedCheckText(std::string_view text) {
  return std::find(std::begin(kPakCheckTexts), std::end(kPakCheckTexts), text) != std::end(kPakCheckTexts);
}

// Why a file with this signature is no archive, or "" when it may be one.
std::string NotArchiveReason(const TPakFile& file, const TPakSignature& signature) {
  // Checked in this order: empty, no signature, too short. Example: a generation-0 archive needs
  // at least 5 + kPakHeaderReadGeneration0 bytes.
  if (file.Size() == 0) return "empty file";
  if (!signature.matched) return "no archive signature at its start";
  const std::int64_t headerEnd =
      signature.headerOffset + static_cast<std::int64_t>(signature.generation == 0 ? kPakHeaderReadGeneration0
                                                                                   : kPakHeaderSize);
  if (file.Size() < headerEnd) {
    return std::to_string(file.Size()) + " bytes, shorter than its header (" + std::to_string(headerEnd) + " bytes)";
  }
  return "";
}

}  // namespace

// --- Records ------------------------------------------------------------------------------

TPakFileHeader ParsePakFileHeader(std::span<const std::uint8_t, kPakHeaderSize> bytes) {
  const std::uint8_t* p = bytes.data();
  TPakFileHeader h;
  h.bt1 = p[kOffBt1];
  h.Title = GetShortString(p + kOffTitle, kPakTitleMax);
  h.Size = Get32(p + kOffSize);
  h.ImageCount = Get32(p + kOffImageCount);
  h.bfType = p[kOffBfType];
  // The three reserve bytes sit right after bfType, at offsets 51-53.
  h.bfReserved1 = p[kOffBfType + 1];
  h.bfReserved2 = p[kOffBfType + 2];
  h.bfReserved3 = p[kOffBfType + 3];
  h.IndexOffSet = Get32(p + kOffIndexOffSet);
  h.BitCount = Get16(p + kOffBitCount);
  std::uint64_t date = Get64(p + kOffCreateDate);
  // The 8 stored bytes go into CreateDate bit for bit, so the value round-trips exactly through
  // PakFileHeaderBytes.
  std::memcpy(&h.CreateDate, &date, sizeof date);
  h.CheckCode = GetShortString(p + kOffCheckCode, kPakCheckCodeMax);
  GetArray(h.bfReserveds, p + kOffBfReserveds);
  GetArray(h.Reserve, p + kOffReserve);
  GetArray(h.KeyData, p + kOffKeyData);
  GetArray(h.Chain, p + kOffChain);
  return h;
}

TPakHeaderBytes PakFileHeaderBytes(const TPakFileHeader& h) {
  // Zero-filled, so gaps between fields and the tails of short strings come out as zeros.
  TPakHeaderBytes bytes{};
  std::uint8_t* p = bytes.data();
  p[kOffBt1] = h.bt1;
  PutShortString(p + kOffTitle, h.Title, kPakTitleMax);
  Put32(p + kOffSize, h.Size);
  Put32(p + kOffImageCount, h.ImageCount);
  p[kOffBfType] = h.bfType;
  p[kOffBfType + 1] = h.bfReserved1;
  p[kOffBfType + 2] = h.bfReserved2;
  p[kOffBfType + 3] = h.bfReserved3;
  Put32(p + kOffIndexOffSet, h.IndexOffSet);
  Put16(p + kOffBitCount, h.BitCount);
  std::uint64_t date;
  std::memcpy(&date, &h.CreateDate, sizeof date);
  Put64(p + kOffCreateDate, date);
  PutShortString(p + kOffCheckCode, h.CheckCode, kPakCheckCodeMax);
  PutArray(p + kOffBfReserveds, h.bfReserveds);
  PutArray(p + kOffReserve, h.Reserve);
  PutArray(p + kOffKeyData, h.KeyData);
  PutArray(p + kOffChain, h.Chain);
  return bytes;
}

TPakFileHeader20130901 ParsePakFileHeader20130901(std::span<const std::uint8_t, kPakHeaderSize> bytes) {
  const std::uint8_t* p = bytes.data();
  TPakFileHeader20130901 h;
  h.Title = GetShortString(p + kOff3Title, kPakTitleMax);
  GetArray(h.Key1, p + kOff3Key1);
  h.Version = Get32(p + kOff3Version);
  GetArray(h.Key2, p + kOff3Key2);
  // Stored unsigned but read as signed; ReadPakIndex20130901 reports a negative count instead of
  // using it.
  h.ImageCount = static_cast<std::int32_t>(Get32(p + kOff3ImageCount));
  GetArray(h.Key3, p + kOff3Key3);
  h.IndexOffSet = Get32(p + kOff3IndexOffSet);
  GetArray(h.Key4, p + kOff3Key4);
  h.IndexSize = Get32(p + kOff3IndexSize);
  h.CheckCode = GetShortString(p + kOff3CheckCode, kPakCheckCodeMax20130901);
  GetArray(h.KeyData, p + kOff3KeyData);
  GetArray(h.Reserve4, p + kOff3Reserve4);
  return h;
}

TPakHeaderBytes PakFileHeaderBytes20130901(const TPakFileHeader20130901& h) {
  TPakHeaderBytes bytes{};
  std::uint8_t* p = bytes.data();
  PutShortString(p + kOff3Title, h.Title, kPakTitleMax);
  PutArray(p + kOff3Key1, h.Key1);
  Put32(p + kOff3Version, h.Version);
  PutArray(p + kOff3Key2, h.Key2);
  Put32(p + kOff3ImageCount, static_cast<std::uint32_t>(h.ImageCount));
  PutArray(p + kOff3Key3, h.Key3);
  Put32(p + kOff3IndexOffSet, h.IndexOffSet);
  PutArray(p + kOff3Key4, h.Key4);
  Put32(p + kOff3IndexSize, h.IndexSize);
  PutShortString(p + kOff3CheckCode, h.CheckCode, kPakCheckCodeMax20130901);
  PutArray(p + kOff3KeyData, h.KeyData);
  PutArray(p + kOff3Reserve4, h.Reserve4);
  return bytes;
}

TPakImageInfo ParsePakImageInfo(std::span<const std::uint8_t, kPakImageInfoSize> bytes) {
  const std::uint8_t* p = bytes.data();
  TPakImageInfo info;
  info.PixelFormat = p[0];
  info.bt2 = p[1];
  info.bt3 = p[2];
  info.boAlpha = p[3];
  // Dimensions and hot-spot offsets are signed 16-bit; PakRawDataSize refuses negative dimensions.
  info.nWidth = static_cast<std::int16_t>(Get16(p + 4));
  info.nHeight = static_cast<std::int16_t>(Get16(p + 6));
  info.px = static_cast<std::int16_t>(Get16(p + 8));
  info.py = static_cast<std::int16_t>(Get16(p + 10));
  info.Length = static_cast<std::int32_t>(Get32(p + 12));
  return info;
}

TPakRecordBytes PakImageInfoBytes(const TPakImageInfo& info) {
  TPakRecordBytes bytes{};
  std::uint8_t* p = bytes.data();
  p[0] = info.PixelFormat;
  p[1] = info.bt2;
  p[2] = info.bt3;
  p[3] = info.boAlpha;
  Put16(p + 4, static_cast<std::uint16_t>(info.nWidth));
  Put16(p + 6, static_cast<std::uint16_t>(info.nHeight));
  Put16(p + 8, static_cast<std::uint16_t>(info.px));
  Put16(p + 10, static_cast<std::uint16_t>(info.py));
  Put32(p + 12, static_cast<std::uint32_t>(info.Length));
  return bytes;
}

// Offset is 64-bit at byte 4 and Length 32-bit at byte 12.
TPakIndexHeader20130901 ParsePakIndexHeader20130901(std::span<const std::uint8_t, kPakIndexRecordSize20130901> bytes) {
  const std::uint8_t* p = bytes.data();
  TPakIndexHeader20130901 record;
  record.FileType = p[0];
  record.btCompType = p[1];
  record.btEncrypt = p[2];
  record.bt = p[3];
  record.Offset = static_cast<std::int64_t>(Get64(p + 4));
  record.Length = static_cast<std::int32_t>(Get32(p + 12));
  return record;
}

std::array<std::uint8_t, kPakIndexRecordSize20130901> PakIndexHeaderBytes20130901(const TPakIndexHeader20130901& r) {
  std::array<std::uint8_t, kPakIndexRecordSize20130901> bytes{};
  std::uint8_t* p = bytes.data();
  p[0] = r.FileType;
  p[1] = r.btCompType;
  p[2] = r.btEncrypt;
  p[3] = r.bt;
  Put64(p + 4, static_cast<std::uint64_t>(r.Offset));
  Put32(p + 12, static_cast<std::uint32_t>(r.Length));
  return bytes;
}

TPakRecordBytes CipherPakImageInfo(const TPakRecordBytes& bytes, const TKeyMaterial& key) {
  // Works on a copy, so the caller's plain record stays as it was.
  TPakRecordBytes out = bytes;
  EncipherChainedInPlace(out, key.KeyData, key.Chain);
  return out;
}

// --- Sizes --------------------------------------------------------------------------------

std::int64_t PakWidthBytes(int bits, std::int64_t width) { return (width * bits + 31) / 32 * 4; }

std::optional<std::int64_t> PakRawDataSize(const TPakImageInfo& info) {
  // Negative dimensions give no size; zero dimensions give 0.
  if (info.nWidth < 0 || info.nHeight < 0) return std::nullopt;
  const std::int64_t w = info.nWidth;
  const std::int64_t h = info.nHeight;
  std::int64_t size = 0;
  // 15 to 32 bits per pixel: the row size (already bytes) is multiplied by the bytes per pixel
  // once more. Clients compute the same, so it stays.
  switch (info.PixelFormat) {
    // Rows are padded to 4 bytes. Example: width 10, height 3 gives (80 + 31) / 32 * 4 = 12 bytes
    // a row, 36 in all.
    case pf8bit: size = PakWidthBytes(8, w) * h; break;
    case pf15bit:
    case pf16bit: size = PakWidthBytes(16, w) * h * 2; break;
    // Example: width 10, height 3 gives a 32-byte row, so 32 * 3 * 3 = 288.
    case pf24bit: size = PakWidthBytes(24, w) * h * 3; break;
    case pf32bit: size = PakWidthBytes(32, w) * h * 4; break;
    // An unknown pixel format counts 0 image bytes, though an alpha plane can still add to it.
    default: size = 0; break;
  }
  // The alpha plane is an 8-bit plane of the same width and height.
  if (info.boAlpha) size += PakWidthBytes(8, w) * h;
  return size;
}

// Encrypted entries take whole AES blocks, at least one. Example with 16-byte blocks: Length 5
// stores 16, 17 stores 32 and 0 stores 16; unencrypted entries store exactly Length.
std::int64_t PakStoredSize20130901(const TPakIndexHeader20130901& record) {
  std::int64_t length = record.Length;
  if (record.btEncrypt != 1) return length;
  const std::int64_t block = static_cast<std::int64_t>(kAesBlockSize);
  length = std::max(length, block);
  return (length + block - 1) / block * block;
}

bool PakRecordReadable20130901(const TPakIndexHeader20130901& record, std::int64_t fileSize) {
  // The offset must lie past the header area and inside the file. That makes fileSize - Offset
  // below positive and free of overflow.
  if (record.Offset < kPakDataStart20130901 || record.Offset >= fileSize || record.Length <= 0) return false;
  // The data must lie wholly inside the file: a length that runs past its end is damage.
  return PakStoredSize20130901(record) <= fileSize - record.Offset;
}

// --- Signature ----------------------------------------------------------------------------

TPakSignature DetectPakSignature(std::span<const std::uint8_t> firstBytes) {
  // Inputs shorter than the signature are padded with zeros, so the comparisons never read past
  // what was given.
  std::array<std::uint8_t, kPakSignatureSize> head{};
  std::copy_n(firstBytes.begin(), std::min(firstBytes.size(), head.size()), head.begin());
  TPakSignature signature;
  std::string_view five(reinterpret_cast<const char*>(head.data()), kHeaderOffsetGeneration0);
  for (std::string_view text : kSignatureGeneration0) {
    if (EqualsIgnoreAsciiCase(five, text)) return {true, 0, kHeaderOffsetGeneration0};
  }
  // The other generations start with a length byte, clamped here to the bytes that follow it.
  std::string shortString = GetShortString(head.data(), kPakSignatureSize - 1);
  if (StartsWithIgnoreCase(shortString, kSignatureGeneration3)) return {true, 3, kHeaderOffsetGeneration23};
  if (StartsWithIgnoreCase(shortString, kSignatureGeneration2)) return {true, 2, kHeaderOffsetGeneration23};
  if (StartsWithIgnoreCase(shortString, kSignatureGeneration1)) return {true, 1, kHeaderOffsetGeneration1};
  // Nothing matched: the default TPakSignature comes back, and OpenPakArchive reads such a file on
  // the generation 0-2 path.
  return signature;
}

// --- File ---------------------------------------------------------------------------------

std::optional<TPakFile> TPakFile::Open(const std::string& path, std::string* error) {
  int fd = OpenRegularFileForReading(path, error);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    // The error text is optional; a null pointer just skips it.
    if (error) *error = std::strerror(errno);
    close(fd);
    return std::nullopt;
  }
  // The size is fixed here; every later read is clamped to it, and a file that shrinks afterwards
  // shows up as short reads.
  return TPakFile(fd, static_cast<std::int64_t>(status.st_size));
}

// The moved-from object gets -1, so only one of the two closes the descriptor.
TPakFile::TPakFile(TPakFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

TPakFile& TPakFile::operator=(TPakFile&& other) noexcept {
  if (this != &other) {
    // Self-move is guarded above, so this never closes the descriptor it is about to take.
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

TPakFile::~TPakFile() {
  if (fd_ >= 0) close(fd_);
}

std::int64_t TPakFile::Available(std::int64_t offset) const {
  // Negative or past-end offsets give 0, so Clamp turns such reads into empty ones.
  if (offset < 0 || offset >= size_) return 0;
  return size_ - offset;
}

std::size_t TPakFile::Clamp(std::int64_t offset, std::size_t count) const {
  const auto available = static_cast<std::uint64_t>(Available(offset));
  return count > available ? static_cast<std::size_t>(available) : count;
}

// Returns the bytes actually read. This can be fewer than asked, because of the size at open or a
// file that shrank since; interrupted reads are retried, and other errors throw.
std::size_t TPakFile::ReadInto(std::int64_t offset, std::uint8_t* out, std::size_t count) const {
  const std::size_t wanted = Clamp(offset, count);
  std::size_t done = 0;
  while (done < wanted) {
    ssize_t got = pread(fd_, out + done, wanted - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("read failed: ") + std::strerror(errno));
    }
    if (got == 0) break;  // the file became shorter than when it was opened
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::vector<std::uint8_t> TPakFile::ReadAt(std::int64_t offset, std::size_t count) const {
  const std::size_t wanted = Clamp(offset, count);
  std::vector<std::uint8_t> bytes(wanted);
  // Shrinks to what ReadInto managed, so callers check the size instead of trusting count.
  bytes.resize(ReadInto(offset, bytes.data(), wanted));
  return bytes;
}

// --- Opening ------------------------------------------------------------------------------

TPakOpenState OpenPakArchive(const TPakFile& file, std::string_view password, bool upgradeLegacyCheckCode) {
  TPakOpenState state;
  // Fewer bytes come back for a tiny file; DetectPakSignature pads them.
  std::vector<std::uint8_t> first = file.ReadAt(0, kPakSignatureSize);
  state.signature = DetectPakSignature(first);
  state.generation = state.signature.generation;
  // The reason is only recorded; opening goes on, and the caller decides what a non-empty reason
  // means.
  state.notArchive = NotArchiveReason(file, state.signature);

  TPakHeaderBytes headerBytes{};
  if (state.generation == 3) {
    // The generation-3 header sits right after the signature area, and entry data begins at
    // kPakDataStart20130901.
    state.headerEnd = static_cast<std::uint32_t>(kPakDataStart20130901);
    file.ReadInto(kPakSignatureSize, headerBytes.data(), headerBytes.size());
    std::optional<std::vector<std::uint8_t>> plain =
        AesDecryptBlocks(headerBytes, *ArchiveHeaderKeyText(3));
    // If decryption fails, the still-enciphered bytes are parsed as they are.
    if (plain) std::copy(plain->begin(), plain->end(), headerBytes.begin());
    state.header20130901 = ParsePakFileHeader20130901(headerBytes);
    // The check code is decrypted with the password itself; getting the expected text back is the
    // password test.
    std::vector<std::uint8_t> check = AesDecryptText(BytesOf(state.header20130901.CheckCode), password);
    state.checkText = TextOf(check);
    state.passwordOK = state.checkText == kPakCheckText20130901;
    return state;
  }

  // Generations 0-2, and files whose signature matched nothing (read as generation 0).
  state.key = DeriveKeyMaterial(password);
  // headerEnd uses the shorter generation-0 read size, but the full header buffer is still filled,
  // clamped to the file.
  const std::size_t headerRead = state.generation == 0 ? kPakHeaderReadGeneration0 : kPakHeaderSize;
  state.headerEnd = state.signature.headerOffset + static_cast<std::uint32_t>(headerRead);
  file.ReadInto(state.signature.headerOffset, headerBytes.data(), headerBytes.size());
  // Each generation has its own header key; a file with no signature uses the key of the
  // generation the default signature carries.
  const TKeyMaterial headerKey = HeaderKeyMaterial(state.generation);
  DecipherChainedInPlace(headerBytes, headerKey.KeyData, headerKey.Chain);
  state.header = ParsePakFileHeader(headerBytes);

  // This happens only for generation 0, with an empty check code and stored key material that
  // equals the password's. A wrong password therefore gets no check text.
  if (upgradeLegacyCheckCode && state.generation == 0 && state.header.CheckCode.empty() &&
      state.header.KeyData == state.key.KeyData && state.header.Chain == state.key.Chain) {
    // An archive written before check texts existed proves its password by storing its key
    // material; give it the check text it would have had. Only the copy in memory changes.
    std::vector<std::uint8_t> code = EncipherChained(BytesOf(kPakLegacyCheckText), state.header.KeyData,
                                                     state.header.Chain);
    // Cut to the field's capacity so that PakFileHeaderBytes would accept it.
    if (code.size() > kPakCheckCodeMax) code.resize(kPakCheckCodeMax);
    state.header.CheckCode = TextOf(code);
    state.checkCodeUpgraded = true;
  }

  // From here on, the header holds the password's key material, whatever the file stored.
  state.header.KeyData = state.key.KeyData;
  state.header.Chain = state.key.Chain;
  std::vector<std::uint8_t> check = DecipherChained(BytesOf(state.header.CheckCode), state.key);
  state.checkText = TextOf(check);
  // Only bytes 0-7 of each 20-byte block depend on the header key, so a header deciphered with
  // the wrong generation's key can still show a valid check text (and a half-valid entry count).
  // A file without a known signature is therefore never taken as open, whatever it holds.
  state.passwordOK = state.signature.matched && IsAcceptedCheckText(state.checkText);
  return state;
}

std::vector<std::int32_t> ReadPakIndex(const TPakFile& file, const TPakOpenState& state, std::string* problem) {
  std::vector<std::int32_t> offsets;
  const std::uint64_t count = state.header.ImageCount;
  // An empty archive needs no index read and reports no problem.
  if (count == 0) return offsets;
  const std::int64_t start = state.header.IndexOffSet;
  // An index starting inside the header is reported and gives no offsets.
  if (start < static_cast<std::int64_t>(state.headerEnd)) {
    if (problem) *problem = "index offset " + std::to_string(start) + " lies inside the header";
    return offsets;
  }
  const std::uint64_t wanted = count * kPakIndexOffsetSize;
  const std::uint64_t available = static_cast<std::uint64_t>(file.Available(start));
  std::uint64_t usable = wanted;
  if (available < wanted) {
    // Whole chained blocks decipher the same as in the complete index; a partial block cannot.
    usable = available / kChainSize * kChainSize;
    if (problem) {
      *problem = "index of " + std::to_string(count) + " entries needs " + std::to_string(wanted) +
                 " bytes at offset " + std::to_string(start) + ", the file holds " + std::to_string(available);
    }
  }
  std::vector<std::uint8_t> bytes = file.ReadAt(start, static_cast<std::size_t>(usable));
  // Only when the file shrank after opening: the read is trimmed back to whole blocks for the same
  // reason.
  if (bytes.size() < usable) bytes.resize(bytes.size() / kChainSize * kChainSize);  // shrank since opening
  DecipherChainedInPlace(bytes, state.key.KeyData, state.key.Chain);
  // A trailing partial offset is dropped; each entry is read as little-endian and stored signed.
  offsets.resize(bytes.size() / kPakIndexOffsetSize);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    offsets[i] = static_cast<std::int32_t>(Get32(bytes.data() + i * kPakIndexOffsetSize));
  }
  return offsets;
}

std::vector<TPakIndexHeader20130901> ReadPakIndex20130901(const TPakFile& file, const TPakOpenState& state,
                                                          std::string_view password, std::string* problem) {
  std::vector<TPakIndexHeader20130901> records;
  const TPakFileHeader20130901& header = state.header20130901;
  // A zero count or index size gives an empty list without a problem; only a negative count is
  // reported.
  if (header.ImageCount <= 0 || header.IndexSize == 0) {
    if (header.ImageCount < 0 && problem) *problem = "negative entry count " + std::to_string(header.ImageCount);
    return records;
  }
  const std::int64_t start = header.IndexOffSet;
  if (start < kPakDataStart20130901) {
    if (problem) *problem = "index offset " + std::to_string(start) + " lies inside the header";
    return records;
  }
  const std::uint64_t available = static_cast<std::uint64_t>(file.Available(start));
  // Reads no more than the index size claims or the file holds, whichever is smaller.
  std::uint64_t size = std::min<std::uint64_t>(header.IndexSize, available);
  size = size / kAesBlockSize * kAesBlockSize;  // blocks decipher one by one; a partial one cannot
  std::vector<std::uint8_t> bytes = file.ReadAt(start, static_cast<std::size_t>(size));
  bytes.resize(bytes.size() / kAesBlockSize * kAesBlockSize);
  // The index is decrypted with the password; a failure gives no records and the shortfall message
  // below.
  std::optional<std::vector<std::uint8_t>> plain = AesDecryptBlocks(bytes, password);
  std::size_t whole = plain ? plain->size() / kPakIndexRecordSize20130901 : 0;
  // Never more than ImageCount, even if the index holds extra whole records.
  std::size_t count = std::min<std::size_t>(whole, static_cast<std::size_t>(header.ImageCount));
  if (count < static_cast<std::size_t>(header.ImageCount) && problem) {
    *problem = "index of " + std::to_string(header.ImageCount) + " entries holds only " + std::to_string(count) +
               " whole records (IndexSize " + std::to_string(header.IndexSize) + ", " + std::to_string(available) +
               " bytes in the file from offset " + std::to_string(start) + ")";
  }
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back(ParsePakIndexHeader20130901(
        std::span<const std::uint8_t, kPakIndexRecordSize20130901>(plain->data() + i * kPakIndexRecordSize20130901,
                                                                  kPakIndexRecordSize20130901)));
  }
  return records;
}

// --- Writer -------------------------------------------------------------------------------

namespace {

void Append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Positions in an archive are 32-bit in generations 0-2.
std::uint32_t Position32(const std::vector<std::uint8_t>& out) {
  // Offsets are stored as signed 32-bit values, so the limit is INT32_MAX even though the result
  // is unsigned.
  if (out.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::invalid_argument("archive larger than 2 GiB");
  }
  return static_cast<std::uint32_t>(out.size());
}

std::vector<std::uint8_t> SignatureBytes(const TPakWriteOptions& options) {
  std::vector<std::uint8_t> out;
  // Generation 0 writes the 5 characters raw; the others write a short string.
  if (options.generation == 0) {
    std::string text = options.signature.value_or(std::string(kSignatureGeneration0[0]));
    if (text.size() != kHeaderOffsetGeneration0) throw std::invalid_argument("generation-0 signature must be 5 characters");
    Append(out, BytesOf(text));
    return out;
  }
  std::string_view own = options.generation == 1   ? kSignatureGeneration1
                         : options.generation == 2 ? kSignatureGeneration2
                                                   : kSignatureGeneration3;
  std::string text = options.signature.value_or(std::string(own));
  // Room is the header offset less the length byte: 9 characters for generation 1, 12 for 2 and 3.
  std::size_t room = (options.generation == 1 ? kHeaderOffsetGeneration1 : kHeaderOffsetGeneration23) - 1;
  // Zero-filled first, so the unused tail of the field stays zero.
  out.assign(room + 1, 0);
  PutShortString(out.data(), text, room);
  return out;
}

// Layout: the signature, a zeroed header placeholder, each entry's enciphered info record followed
// by its data, then the enciphered offset index. The header is written over the placeholder last,
// once the index position and total size are known.
std::vector<std::uint8_t> BuildGeneration012(const TPakWriteOptions& options, const std::vector<TPakWriteEntry>& entries) {
  const TKeyMaterial key = DeriveKeyMaterial(options.password);
  std::vector<std::uint8_t> out = SignatureBytes(options);
  const std::size_t headerAt = out.size();
  out.resize(out.size() + (options.generation == 0 ? kPakHeaderReadGeneration0 : kPakHeaderSize), 0);

  std::vector<std::int32_t> offsets;
  for (const TPakWriteEntry& entry : entries) {
    // Empty entries write no bytes and get offset 0 in the index.
    if (entry.kind == TPakEntryKind::Empty) {
      offsets.push_back(0);
      continue;
    }
    TPakImageInfo info = entry.info;
    // Stored entries record their data size; other kinds record Length 0, though any data they
    // carry is still appended after the record.
    if (entry.kind == TPakEntryKind::Stored) {
      if (entry.data.empty()) throw std::invalid_argument("a stored entry needs data");
      if (entry.data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::invalid_argument("entry larger than 2 GiB");
      }
      info.Length = static_cast<std::int32_t>(entry.data.size());
    } else {
      info.Length = 0;
    }
    // An index offset points at the entry's info record, not at its data.
    offsets.push_back(static_cast<std::int32_t>(Position32(out)));
    Append(out, CipherPakImageInfo(PakImageInfoBytes(info), key));
    Append(out, entry.data);
  }

  TPakFileHeader header;
  header.Title = options.title;
  header.ImageCount = static_cast<std::uint32_t>(offsets.size());
  header.IndexOffSet = Position32(out);
  header.BitCount = 8;
  header.CreateDate = options.createDate;
  std::vector<std::uint8_t> index(offsets.size() * kPakIndexOffsetSize);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    Put32(index.data() + i * kPakIndexOffsetSize, static_cast<std::uint32_t>(offsets[i]));
  }
  // The whole index is enciphered in one chained pass with the password key, as ReadPakIndex
  // deciphers it.
  EncipherChainedInPlace(index, key.KeyData, key.Chain);
  Append(out, index);
  // Size is the total archive length, taken after the index is appended.
  header.Size = Position32(out);

  // The legacy form stores the key material in place of a check text. This is the form
  // OpenPakArchive's upgrade recognises, so only generation 0 allows it.
  if (options.legacyNoCheckText) {
    if (options.generation != 0) throw std::invalid_argument("only generation 0 archives go without check text");
    header.KeyData = key.KeyData;
    header.Chain = key.Chain;
  } else {
    // Each generation's own check text; the accepted texts are listed in generation order.
    std::string text = options.checkText.value_or(std::string(kPakCheckTexts[options.generation]));
    header.CheckCode = TextOf(EncipherChained(BytesOf(text), key));
    if (options.storeKeyMaterial) {
      header.KeyData = key.KeyData;
      header.Chain = key.Chain;
    }
  }
  // The header is serialised, enciphered with the generation's header key and copied over the
  // placeholder at headerAt.
  TPakHeaderBytes headerBytes = PakFileHeaderBytes(header);
  TKeyMaterial headerKey = HeaderKeyMaterial(options.generation);
  EncipherChainedInPlace(headerBytes, headerKey.KeyData, headerKey.Chain);
  std::copy(headerBytes.begin(), headerBytes.end(), out.begin() + static_cast<std::ptrdiff_t>(headerAt));
  return out;
}

// Layout: the signature, zeros up to kPakDataStart20130901, entry data, then the AES-encrypted
// record index. The header, AES-encrypted under the generation-3 key text, is copied in at
// kPakSignatureSize at the end.
std::vector<std::uint8_t> BuildGeneration3(const TPakWriteOptions& options, const std::vector<TPakWriteEntry>& entries) {
  std::vector<std::uint8_t> out = SignatureBytes(options);
  out.resize(static_cast<std::size_t>(kPakDataStart20130901), 0);

  std::vector<std::uint8_t> index;
  for (const TPakWriteEntry& entry : entries) {
    TPakIndexHeader20130901 record;
    record.FileType = entry.fileType;
    record.btCompType = entry.btCompType;
    if (entry.kind != TPakEntryKind::Empty && !entry.data.empty()) {
      // The limit leaves room for padding to a whole AES block while the stored size stays within
      // 32 bits.
      if (entry.data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - kAesBlockSize)) {
        throw std::invalid_argument("entry larger than 2 GiB");
      }
      record.Offset = static_cast<std::int64_t>(out.size());
      record.Length = static_cast<std::int32_t>(entry.data.size());
      if (entry.encrypt) {
        record.btEncrypt = 1;
        std::vector<std::uint8_t> padded(entry.data);
        // Zero padding up to PakStoredSize20130901, so the bytes on disk match what
        // PakRecordReadable20130901 expects.
        padded.resize(static_cast<std::size_t>(PakStoredSize20130901(record)), 0);
        Append(out, *AesEncryptBlocks(padded, options.password));
      } else {
        Append(out, entry.data);
      }
    }
    // Every entry gets a record, even an empty one, which keeps its default offset and length.
    Append(index, PakIndexHeaderBytes20130901(record));
  }

  TPakFileHeader20130901 header;
  header.Title = options.title;
  header.Version = 1;
  header.ImageCount = static_cast<std::int32_t>(entries.size());
  header.IndexOffSet = Position32(out);
  header.IndexSize = static_cast<std::uint32_t>(index.size());
  // An empty index writes nothing, and the reader then returns no records.
  if (!index.empty()) Append(out, *AesEncryptBlocks(index, options.password));
  std::string text = options.checkText.value_or(std::string(kPakCheckText20130901));
  // AES-encrypted with the password, the form OpenPakArchive decrypts and compares.
  header.CheckCode = TextOf(AesEncryptText(BytesOf(text), options.password));
  TPakHeaderBytes headerBytes = PakFileHeaderBytes20130901(header);
  std::vector<std::uint8_t> enciphered = *AesEncryptBlocks(headerBytes, *ArchiveHeaderKeyText(3));
  std::copy(enciphered.begin(), enciphered.end(), out.begin() + static_cast<std::ptrdiff_t>(kPakSignatureSize));
  return out;
}

}  // namespace

std::vector<std::uint8_t> BuildPakArchive(const TPakWriteOptions& options, const std::vector<TPakWriteEntry>& entries) {
  // Only generations 0 to 3 exist; 3 has its own AES layout, and the rest share the chained one.
  if (options.generation < 0 || options.generation > 3) throw std::invalid_argument("generation must be 0 to 3");
  return options.generation == 3 ? BuildGeneration3(options, entries) : BuildGeneration012(options, entries);
}

}  // namespace kesh
