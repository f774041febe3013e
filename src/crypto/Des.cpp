// The low-level DES interface is deprecated in OpenSSL 3 but is the only one that accepts a
// ready key schedule (archives carry schedules, not keys), so this file alone silences that.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/Des.h"

#include <openssl/des.h>

#include <cstring>

namespace kesh {
namespace {

// The schedule moves by memcpy between 32 host-order words and the library's struct, so the struct
// must be exactly 128 bytes of 32-bit words for those copies to line up.
static_assert(sizeof(DES_LONG) == 4, "the schedule layout assumes 32-bit words");
static_assert(sizeof(DES_key_schedule) == kDesKeyScheduleSize, "unexpected DES_key_schedule size");

// Writes the least significant byte first, so a stored schedule has the same bytes on any host.
void StoreLittleEndian(std::uint32_t word, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(word);
  out[1] = static_cast<std::uint8_t>(word >> 8);
  out[2] = static_cast<std::uint8_t>(word >> 16);
  out[3] = static_cast<std::uint8_t>(word >> 24);
}

std::uint32_t LoadLittleEndian(const std::uint8_t* in) {
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
         std::uint32_t{in[3]} << 24;
}

// Rebuilds the library's struct from the words on each call and copies the block into a separate
// input buffer, so reading and writing the same block is well-defined.
void RunBlock(const std::array<std::uint32_t, kDesKeyScheduleSize / 4>& words,
              std::span<std::uint8_t, kDesBlockSize> block, int direction) {
  DES_key_schedule schedule;
  std::memcpy(&schedule, words.data(), sizeof schedule);
  DES_cblock input;
  DES_cblock output;
  std::memcpy(input, block.data(), kDesBlockSize);
  DES_ecb_encrypt(&input, &output, &schedule, direction);
  std::memcpy(block.data(), output, kDesBlockSize);
}

}  // namespace

TDesKeySchedule MakeDesKeySchedule(std::span<const std::uint8_t, kDesKeySize> key) {
  DES_cblock block;
  std::memcpy(block, key.data(), kDesKeySize);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&block, &schedule);
  std::array<std::uint32_t, kDesKeyScheduleSize / 4> words;
  // Reads the library's words in host order, then rewrites them little-endian in the form archives
  // store.
  std::memcpy(words.data(), &schedule, sizeof schedule);
  TDesKeySchedule bytes{};
  for (std::size_t i = 0; i < words.size(); ++i) StoreLittleEndian(words[i], bytes.data() + 4 * i);
  return bytes;
}

TDesBlockCipher::TDesBlockCipher(std::span<const std::uint8_t, kDesKeyScheduleSize> schedule) {
  // Converts the stored little-endian bytes to host-order words once, so each block call only
  // copies them.
  for (std::size_t i = 0; i < words_.size(); ++i) words_[i] = LoadLittleEndian(schedule.data() + 4 * i);
}

void TDesBlockCipher::EncryptBlock(std::span<std::uint8_t, kDesBlockSize> block) const {
  RunBlock(words_, block, DES_ENCRYPT);
}

void TDesBlockCipher::DecryptBlock(std::span<std::uint8_t, kDesBlockSize> block) const {
  RunBlock(words_, block, DES_DECRYPT);
}

}  // namespace kesh
