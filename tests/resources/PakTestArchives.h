// Helpers of the archive tests: a standard set of entries, archives written with our writer, and
// surgery on written archives (replace an entry record, a header, a generation-3 index) to make
// the damaged and hostile files the reader must survive.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/AesText.h"
#include "crypto/Bytes.h"
#include "crypto/ChainedCipher.h"
#include "crypto/KeyTexts.h"
#include "resources/PakFormat.h"

namespace kesh::test {

// Entry numbers of StandardEntries().
enum StandardEntry : int32_t {
  kStoredEntry = 0,     // 100 stored bytes, 20 x 20 pixels
  kRawPackable = 1,     // pf8bit 40 x 10 raw rows of one value: compresses
  kRawNoise = 2,        // pf8bit 8 x 3 raw rows of noise: does not compress
  kEmptyEntry = 3,
  kTinyImage = 4,       // 4 x 4 pixels, stored: never answered
  kStandardEntryCount = 5,
};

inline std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

inline std::vector<uint8_t> StoredBytes() {
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 3 + 1);
  return bytes;
}

inline TPakWriteEntry Entry(TPakEntryKind kind, std::vector<uint8_t> data, int16_t width, int16_t height,
                            uint8_t format = pf8bit) {
  TPakWriteEntry entry;
  entry.kind = kind;
  entry.data = std::move(data);
  entry.info.PixelFormat = format;
  entry.info.nWidth = width;
  entry.info.nHeight = height;
  entry.info.px = -3;
  entry.info.py = 7;
  entry.fileType = ptImage;
  entry.btCompType = 2;
  return entry;
}

inline std::vector<TPakWriteEntry> StandardEntries() {
  return {
      Entry(TPakEntryKind::Stored, StoredBytes(), 20, 20),
      Entry(TPakEntryKind::Raw, std::vector<uint8_t>(400, 0x42), 40, 10),
      Entry(TPakEntryKind::Raw, Noise(24, 7), 8, 3),
      Entry(TPakEntryKind::Empty, {}, 0, 0),
      Entry(TPakEntryKind::Stored, {1, 2, 3}, 4, 4),
  };
}

inline std::vector<uint8_t> WriteArchive(int generation, const std::string& password,
                                         const std::vector<TPakWriteEntry>& entries = StandardEntries()) {
  TPakWriteOptions options;
  options.generation = generation;
  options.password = password;
  options.title = "test archive";
  return BuildPakArchive(options, entries);
}

inline std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Where the header of a written archive of this generation starts, and how long it is in the file.
inline size_t HeaderOffset(int generation) { return generation == 0 ? 5 : generation == 1 ? 10 : 13; }
inline size_t HeaderEnd(int generation) { return HeaderOffset(generation) + (generation == 0 ? 257 : 256); }

// Generations 0-2: the deciphered header of a written archive, and writing one back.
inline TPakFileHeader GetHeader(const std::vector<uint8_t>& archive, int generation) {
  TPakHeaderBytes bytes{};
  std::memcpy(bytes.data(), archive.data() + HeaderOffset(generation), bytes.size());
  TKeyMaterial key = DeriveKeyMaterial(*ArchiveHeaderKeyText(generation));
  DecipherChainedInPlace(bytes, key.KeyData, key.Chain);
  return ParsePakFileHeader(bytes);
}
inline void PutHeader(std::vector<uint8_t>& archive, int generation, const TPakFileHeader& header) {
  TPakHeaderBytes bytes = PakFileHeaderBytes(header);
  TKeyMaterial key = DeriveKeyMaterial(*ArchiveHeaderKeyText(generation));
  EncipherChainedInPlace(bytes, key.KeyData, key.Chain);
  std::memcpy(archive.data() + HeaderOffset(generation), bytes.data(), bytes.size());
}

// Generations 0-2: the first entry's record starts right after the header; replace it.
inline void PutFirstRecord(std::vector<uint8_t>& archive, int generation, const std::string& password,
                           const TPakImageInfo& info) {
  TPakRecordBytes bytes = CipherPakImageInfo(PakImageInfoBytes(info), DeriveKeyMaterial(password));
  std::memcpy(archive.data() + HeaderEnd(generation), bytes.data(), bytes.size());
}

// Generation 3: header and index surgery.
inline TPakFileHeader20130901 GetHeader3(const std::vector<uint8_t>& archive) {
  std::vector<uint8_t> bytes(archive.begin() + 13, archive.begin() + 269);
  std::vector<uint8_t> plain = *AesDecryptBlocks(bytes, *ArchiveHeaderKeyText(3));
  return ParsePakFileHeader20130901(std::span<const uint8_t, kPakHeaderSize>(plain.data(), kPakHeaderSize));
}
inline void PutHeader3(std::vector<uint8_t>& archive, const TPakFileHeader20130901& header) {
  TPakHeaderBytes bytes = PakFileHeaderBytes20130901(header);
  std::vector<uint8_t> cipher = *AesEncryptBlocks(bytes, *ArchiveHeaderKeyText(3));
  std::memcpy(archive.data() + 13, cipher.data(), cipher.size());
}
// Appends `records` as the index (replacing the count and index fields of the header).
inline void PutIndex3(std::vector<uint8_t>& archive, const std::string& password,
                      const std::vector<TPakIndexHeader20130901>& records) {
  TPakFileHeader20130901 header = GetHeader3(archive);
  std::vector<uint8_t> plain;
  for (const TPakIndexHeader20130901& record : records) {
    auto bytes = PakIndexHeaderBytes20130901(record);
    plain.insert(plain.end(), bytes.begin(), bytes.end());
  }
  header.ImageCount = static_cast<int32_t>(records.size());
  header.IndexOffSet = static_cast<uint32_t>(archive.size());
  header.IndexSize = static_cast<uint32_t>(plain.size());
  if (!plain.empty()) {
    std::vector<uint8_t> cipher = *AesEncryptBlocks(plain, password);
    archive.insert(archive.end(), cipher.begin(), cipher.end());
  }
  PutHeader3(archive, header);
}

}  // namespace kesh::test
