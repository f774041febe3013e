// Published vectors for the algorithms under our ciphers, and the key-schedule layout clients get.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include "TestBytes.h"
#include "crypto/AesText.h"
#include "crypto/Bytes.h"
#include "crypto/Des.h"
#include "crypto/Sha1.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kesh {
namespace {

using test::FromHex;
using test::ToHex;

TEST(Sha1, PublishedVectors) {
  EXPECT_EQ(ToHex(Sha1Digest(BytesOf("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(ToHex(Sha1Digest(BytesOf(""))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Des, ClassicVectorEncryptsAndDecrypts) {
  std::vector<std::uint8_t> key = FromHex("133457799bbcdff1");
  TDesBlockCipher des(MakeDesKeySchedule(std::span<const std::uint8_t, 8>(key.data(), 8)));
  std::vector<std::uint8_t> block = FromHex("0123456789abcdef");
  des.EncryptBlock(std::span<std::uint8_t, 8>(block.data(), 8));
  EXPECT_EQ(ToHex(block), "85e813540f0ab405");
  des.DecryptBlock(std::span<std::uint8_t, 8>(block.data(), 8));
  EXPECT_EQ(ToHex(block), "0123456789abcdef");
}

// Clients decipher with the 128 bytes we send them, so they must be the library's own schedule
// words, little-endian, in its order; keys with bad parity and weak keys are taken as they are.
TEST(Des, ScheduleBytesAreTheClassicLayout) {
  for (const char* keyHex : {"133457799bbcdff1", "0000000000000000", "0101010101010101", "6b71963275b5a15f"}) {
    std::vector<std::uint8_t> key = FromHex(keyHex);
    TDesKeySchedule ours = MakeDesKeySchedule(std::span<const std::uint8_t, 8>(key.data(), 8));

    DES_cblock block;
    std::memcpy(block, key.data(), 8);
    DES_key_schedule reference;
    DES_set_key_unchecked(&block, &reference);
    DES_LONG words[32];
    std::memcpy(words, &reference, sizeof words);
    std::vector<std::uint8_t> expected;
    for (DES_LONG word : words) {
      for (int shift = 0; shift < 32; shift += 8) expected.push_back(static_cast<std::uint8_t>(word >> shift));
    }
    EXPECT_EQ(ToHex(ours), ToHex(expected)) << keyHex;
  }
}

TEST(Aes, Fips197VectorAndKeyFromText) {
  std::vector<std::uint8_t> key = FromHex("000102030405060708090a0b0c0d0e0f");
  std::string keyText(key.begin(), key.end());
  auto cipher = AesEncryptBlocks(FromHex("00112233445566778899aabbccddeeff"), keyText);
  ASSERT_TRUE(cipher);
  EXPECT_EQ(ToHex(*cipher), "69c4e0d86a7b0430d8cdb78070b4c55a");
  auto plain = AesDecryptBlocks(*cipher, keyText);
  ASSERT_TRUE(plain);
  EXPECT_EQ(ToHex(*plain), "00112233445566778899aabbccddeeff");

  // Only the first 16 bytes of a key text count; a shorter one is zero-filled.
  std::vector<std::uint8_t> block(16, 0x42);
  EXPECT_EQ(AesEncryptBlocks(block, keyText + "ignored"), AesEncryptBlocks(block, keyText));
  EXPECT_EQ(AesEncryptBlocks(block, "57721566"), AesEncryptBlocks(block, std::string("57721566") + std::string(8, '\0')));
  EXPECT_NE(AesEncryptBlocks(block, "57721566"), AesEncryptBlocks(block, "57721567"));
  EXPECT_EQ(AesEncryptBlocks(block, ""), AesEncryptBlocks(block, std::string(16, '\0')));
}

}  // namespace
}  // namespace kesh
