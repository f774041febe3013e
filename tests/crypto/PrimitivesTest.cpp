// Published vectors for the algorithms under our ciphers, and the key-schedule layout clients get.
#include "TestBytes.h"
#include "crypto/AesText.h"
#include "crypto/Bytes.h"
#include "crypto/Des.h"
#include "crypto/DesScheduleBits.h"
#include "crypto/Sha1.h"

#include <gtest/gtest.h>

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

// Clients decipher with the 128 bytes we send them, so they must be the classic schedule words,
// little-endian, in the classic order (the reference library's DES_key_schedule, whose bytes
// these are); keys with bad parity and weak keys are taken as they are.
TEST(Des, ScheduleBytesAreTheClassicLayout) {
  struct Case {
    const char* key;
    const char* schedule;
  };
  const Case cases[] = {
      {"133457799bbcdff1",
       "60d0fc80c4400fce78dc6ce48a85c943a84c087c890f458338ec6c284b85c68c"
       "f80c5c700107ce4a18282834cfc5074edc48bc4403c14ec8bc140cf4cdc185cc"
       "1cf4dc78084b8d0734b074988f0f4e0210fcec70868a4c0bb8e0a4f889ce0a46"
       "a4e87c94c883480de8703c38c5c24ec7f460f03cc5098b0c4c6cc0f8ca0c4dc8"},
      {"0101010101010101",
       "0000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"6b71963275b5a15f",
       "fccc0cb40a010b054c6cb8c089cc8401bcdc04880f454b0d2c18d078c20f444d"
       "58fc70ec0cc90642bc80c8040c0f4f8310b88ca8c1c3c486dc6454b001ca8e09"
       "c0b8e898c14bc4c05ce460a4438a8f0bf0b00048820709cf006c5c4ccaca8d44"
       "fce454548d844a82a05ca030ce07c98a6868a4e0c0ccc640201ca8d0c6478b86"},
      {"fedcba9876543210",
       "bc6c9898058f018da4646ce8494a468974b448384bc4ca4bc418686c814e4b4e"
       "0cf85c24cbc803caecd40c54054bc8ce24b4bc34c94f85c854f82494070ecec8"
       "f0186cf8c68c8602d8cce4504bc80107ec803cd84ac7430ec43c74704d834545"
       "d834b43c4c4c4f0e548cf8b0c40d49c448dcbca485c68507b0d088fc8bc3c301"},
      {"fefefefefefefefe",
       "fcfcfcfccfcfcfcffcfcfcfccfcfcfcffcfcfcfccfcfcfcffcfcfcfccfcfcfcf"
       "fcfcfcfccfcfcfcffcfcfcfccfcfcfcffcfcfcfccfcfcfcffcfcfcfccfcfcfcf"
       "fcfcfcfccfcfcfcffcfcfcfccfcfcfcffcfcfcfccfcfcfcffcfcfcfccfcfcfcf"
       "fcfcfcfccfcfcfcffcfcfcfccfcfcfcffcfcfcfccfcfcfcffcfcfcfccfcfcfcf"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> key = FromHex(c.key);
    TDesKeySchedule ours = MakeDesKeySchedule(std::span<const std::uint8_t, 8>(key.data(), 8));
    EXPECT_EQ(ToHex(ours), c.schedule) << c.key;
    EXPECT_EQ(ToHex(DesScheduleFromKeyBits(std::span<const std::uint8_t, 8>(key.data(), 8))), c.schedule) << c.key;
    // The key comes back from its schedule, parity bits cleared.
    TDesKey back{};
    ASSERT_TRUE(DesKeyFromSchedule(ours, back)) << c.key;
    for (std::uint8_t& byte : key) byte &= 0xFE;
    EXPECT_EQ(ToHex(back), ToHex(key)) << c.key;
  }
}

// A schedule no key makes (one bit flipped in a copy of a key bit, or an always-zero bit set) is
// recognised, so no system cipher is handed a key that deciphers differently.
TEST(Des, ScheduleThatNoKeyMakesIsRecognised) {
  std::vector<std::uint8_t> key = FromHex("133457799bbcdff1");
  const TDesKeySchedule good = MakeDesKeySchedule(std::span<const std::uint8_t, 8>(key.data(), 8));
  TDesKey back{};
  for (int bit = 0; bit < static_cast<int>(kDesKeyScheduleSize) * 8; ++bit) {
    TDesKeySchedule bad = good;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(DesKeyFromSchedule(bad, back)) << "schedule bit " << bit;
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
