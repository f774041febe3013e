#include "TestBytes.h"
#include "crypto/Bytes.h"
#include "crypto/ChainedCipher.h"
#include "crypto/KeyTexts.h"

#include <gtest/gtest.h>

namespace kesh {
namespace {

using test::FromHex;
using test::RandomBytes;
using test::ToHex;

// Expected values below were computed apart from this code: SHA-1 and DES-ECB by the openssl
// command line, the chaining by a separate script that follows the mode's description.
TEST(KeyMaterial, DerivedFromSha1WithFilledChain) {
  TKeyMaterial material = DeriveKeyMaterial("vostrinel");
  std::vector<std::uint8_t> key = FromHex("6b71963275b5a15f");  // first 8 bytes of SHA-1("vostrinel")
  EXPECT_EQ(material.KeyData, MakeDesKeySchedule(std::span<const std::uint8_t, 8>(key.data(), 8)));
  EXPECT_EQ(ToHex(material.Chain), "2c990a334376c86ba5a5a5a5a5a5a5a5a5a5a5a5");

  TKeyMaterial again = DeriveKeyMaterial("vostrinel");
  EXPECT_EQ(again.KeyData, material.KeyData);
  EXPECT_EQ(again.Chain, material.Chain);

  TKeyMaterial otherCase = DeriveKeyMaterial("Vostrinel");
  EXPECT_NE(otherCase.KeyData, material.KeyData);
  EXPECT_NE(otherCase.Chain, material.Chain);

  // An empty key text is valid: SHA-1 of no bytes.
  std::vector<std::uint8_t> emptyKey = FromHex("da39a3ee5e6b4b0d");
  EXPECT_EQ(DeriveKeyMaterial("").KeyData, MakeDesKeySchedule(std::span<const std::uint8_t, 8>(emptyKey.data(), 8)));
}

TEST(ChainedCipher, KnownOutputForTwoBlocksAndATail) {
  TKeyMaterial material = DeriveKeyMaterial("vostrinel");
  std::vector<std::uint8_t> plain(45);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i);
  const std::string expected =
      "055ff94322374542adacafaea9a8abaab5b4b7b6acfd9e0319161665b1b1b1b18989898991919191cd633d505e";
  EXPECT_EQ(ToHex(EncipherChained(plain, material)), expected);
  EXPECT_EQ(DecipherChained(FromHex(expected), material), plain);
}

TEST(ChainedCipher, ArchiveHeaderKeyOfGenerationZero) {
  // Deciphering 256 zero bytes with the generation-0 header key pins both its text and the fill byte.
  std::vector<std::uint8_t> header = DecipherText(std::vector<std::uint8_t>(256, 0), *ArchiveHeaderKeyText(0));
  ASSERT_EQ(header.size(), 256u);
  EXPECT_EQ(ToHex(std::span(header).first(24)), "5599d94f33cda5d1a5a5a5a5a5a5a5a5a5a5a5a527a310ea");
}

TEST(ChainedCipher, RoundTripKeepsLength) {
  TKeyMaterial material = DeriveKeyMaterial("vostrinel");
  for (std::size_t length : {0u, 1u, 8u, 19u, 20u, 21u, 39u, 40u, 41u, 256u}) {
    std::vector<std::uint8_t> plain = RandomBytes(length, static_cast<std::uint32_t>(length));
    std::vector<std::uint8_t> cipher = EncipherChained(plain, material);
    ASSERT_EQ(cipher.size(), length);
    if (length >= 8) {
      EXPECT_NE(cipher, plain) << length;
    }
    EXPECT_EQ(DecipherChained(cipher, material), plain) << length;
    EXPECT_EQ(DecipherText(EncipherText(plain, "161803398"), "161803398"), plain) << length;

    std::vector<std::uint8_t> inPlace = plain;
    EncipherChainedInPlace(inPlace, material.KeyData, material.Chain);
    EXPECT_EQ(inPlace, cipher) << length;
    DecipherChainedInPlace(inPlace, material.KeyData, material.Chain);
    EXPECT_EQ(inPlace, plain) << length;
  }
}

// Messages shorter than one block (the 16-byte image record) are only xored with a keystream.
TEST(ChainedCipher, ShortMessagesAreTheirOwnInverse) {
  TKeyMaterial material = DeriveKeyMaterial("vostrinel");
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    std::vector<std::uint8_t> record = RandomBytes(16, seed);
    EXPECT_EQ(EncipherChained(record, material), DecipherChained(record, material));
  }
}

// A change in the DES part of a block reaches the DES part of every later block; a change in
// the other 12 bytes travels only through the chaining xor, to the same offset of each block.
TEST(ChainedCipher, ChainingCarriesChangesForward) {
  TKeyMaterial material = DeriveKeyMaterial("vostrinel");
  std::vector<std::uint8_t> plain = RandomBytes(60, 7);
  std::vector<std::uint8_t> a = EncipherChained(plain, material);

  std::vector<std::uint8_t> desPart = plain;
  desPart[3] ^= 1;
  std::vector<std::uint8_t> b = EncipherChained(desPart, material);
  for (std::size_t block = 0; block < 3; ++block) {
    EXPECT_FALSE(std::equal(a.begin() + 20 * block, a.begin() + 20 * block + 8, b.begin() + 20 * block)) << block;
  }

  std::vector<std::uint8_t> chainPart = plain;
  chainPart[15] ^= 1;
  std::vector<std::uint8_t> c = EncipherChained(chainPart, material);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i] != c[i], i % 20 == 15) << i;
  }

  EXPECT_NE(EncipherChained(plain, DeriveKeyMaterial("vostrineL")), a);
}

TEST(KeyTexts, FixedValues) {
  EXPECT_EQ(LoginKeyA(), "2718281828");
  EXPECT_EQ(LoginKeyB(), "3141592653");
  EXPECT_EQ(TransportKeyText(), "69314718");
  EXPECT_EQ(ArchiveHeaderKeyText(0), "161803398");
  EXPECT_EQ(ArchiveHeaderKeyText(1), "1414213562");
  EXPECT_EQ(ArchiveHeaderKeyText(2), "1732050807");
  EXPECT_EQ(ArchiveHeaderKeyText(3), "57721566");
  EXPECT_FALSE(ArchiveHeaderKeyText(-1));
  EXPECT_FALSE(ArchiveHeaderKeyText(4));
  EXPECT_EQ(kChainFillByte, 0xA5);
}

}  // namespace
}  // namespace kesh
