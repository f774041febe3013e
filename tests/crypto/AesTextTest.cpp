/*
 * Tests the AES text format, whole-block AES and password tokens. Text encryption adds a 4-byte
 * little-endian length in front of the plain bytes and rounds up to 16-byte blocks, so 13 bytes
 * become 13 + 4 = 17 and then 32. Empty input gives empty output. Decryption trusts the length
 * field only within the bytes that are present. Tokens are AES text output in Base64, and the
 * tests check them against a value computed outside this code.
 */
#include "TestBytes.h"
#include "crypto/AesText.h"
#include "crypto/Bytes.h"
#include "crypto/PasswordToken.h"

#include <gtest/gtest.h>

namespace kesh {
namespace {

using test::RandomBytes;

TEST(AesText, SizesAndRoundTrip) {
  struct Case {
    std::size_t plain;
    std::size_t cipher;
  };
  // Each case needs 16 * ceil((plain + 4) / 16) bytes: 12 + 4 = 16 stays one block, 29 + 4 = 33
  // needs three blocks (48), and 300 + 4 = 304 is already whole.
  for (Case c : {Case{0, 0}, Case{1, 16}, Case{12, 16}, Case{13, 32}, Case{28, 32}, Case{29, 48}, Case{300, 304}}) {
    // The seed is tied to the size, so every case gets its own bytes, and the seed is never zero.
    std::vector<std::uint8_t> plain = RandomBytes(c.plain, static_cast<std::uint32_t>(c.plain) + 1);
    std::vector<std::uint8_t> cipher = AesEncryptText(plain, "57721566");
    EXPECT_EQ(cipher.size(), c.cipher) << c.plain;
    EXPECT_EQ(AesDecryptText(cipher, "57721566"), plain) << c.plain;
  }
}

TEST(AesText, DecryptRefusesBadSizesAndHonoursTheLengthField) {
  std::vector<std::uint8_t> cipher = AesEncryptText(BytesOf("abcdefghijklm"), "k");  // 32 bytes
  // Empty input, input shorter than a block and input that is not a whole number of blocks all
  // decrypt to nothing.
  EXPECT_TRUE(AesDecryptText(std::span(cipher).first(0), "k").empty());
  EXPECT_TRUE(AesDecryptText(std::span(cipher).first(15), "k").empty());
  EXPECT_TRUE(AesDecryptText(std::span(cipher).first(17), "k").empty());

  // Builds raw ciphertext whose first four plain bytes are a chosen length, stored low byte first,
  // so the decryptor's handling of that field can be probed directly.
  auto blockWithLength = [](std::uint32_t length) {
    std::vector<std::uint8_t> plain(32, 'x');
    for (int i = 0; i < 4; ++i) plain[i] = static_cast<std::uint8_t>(length >> (8 * i));
    return *AesEncryptBlocks(plain, "k");
  };
  // Two blocks hold 32 - 4 = 28 payload bytes, so a claimed length of 1000 yields only those 28.
  EXPECT_EQ(AesDecryptText(blockWithLength(1000), "k"), std::vector<std::uint8_t>(28, 'x'));  // capped at n - 4
  EXPECT_EQ(AesDecryptText(blockWithLength(3), "k"), std::vector<std::uint8_t>(3, 'x'));
  EXPECT_TRUE(AesDecryptText(blockWithLength(0), "k").empty());
  // A length with the top bit set counts as negative and gives nothing rather than the 28 bytes.
  EXPECT_TRUE(AesDecryptText(blockWithLength(0x80000000u), "k").empty());  // negative as signed
  EXPECT_TRUE(AesDecryptText(blockWithLength(0xFFFFFFFFu), "k").empty());
}

TEST(AesBlocks, OnlyWholeBlocks) {
  for (std::size_t size : {0u, 8u, 15u, 17u, 31u}) {
    EXPECT_FALSE(AesDecryptBlocks(std::vector<std::uint8_t>(size), "k")) << size;
    EXPECT_FALSE(AesEncryptBlocks(std::vector<std::uint8_t>(size), "k")) << size;
  }
  std::vector<std::uint8_t> plain = RandomBytes(48, 3);
  auto cipher = AesEncryptBlocks(plain, "k");
  ASSERT_TRUE(cipher);
  ASSERT_EQ(cipher->size(), 48u);
  // Each block on its own: equal plain blocks give equal cipher blocks.
  std::vector<std::uint8_t> repeated(32, 0x11);
  auto twice = *AesEncryptBlocks(repeated, "k");
  // The two ciphertext halves match, which shows no state carries from one block to the next.
  EXPECT_TRUE(std::equal(twice.begin(), twice.begin() + 16, twice.begin() + 16));
  EXPECT_EQ(AesDecryptBlocks(*cipher, "k"), plain);
}

TEST(PasswordToken, KnownTokenAndLengths) {
  // Computed apart from this code (openssl command line, AES-128-ECB under "69314718").
  EXPECT_EQ(PasswordToken("vostrinel"), "80CD2YwFGXPFGjtmXBLRwT==");
  EXPECT_EQ(PasswordToken(""), "");
  for (std::size_t n = 1; n <= 70; ++n) {
    std::string password(n, static_cast<char>('a' + n % 26));
    std::string token = PasswordToken(password);
    // Length 1 to 12 fits one block, 13 to 28 needs two, and 29 or more needs three or more, which
    // gives 16, 32 and 48 or more cipher bytes.
    std::size_t cipherBytes = 16 * ((n + 4 + 15) / 16);
    // Base64 length is 4 * ceil(bytes / 3): 16 bytes give 24 characters, 32 give 44 and 48 give
    // 64.
    EXPECT_EQ(token.size(), 4 * ((cipherBytes + 2) / 3)) << n;
    if (n <= 12) {
      EXPECT_EQ(token.size(), 24u) << n;
    } else if (n <= 28) {
      EXPECT_EQ(token.size(), 44u) << n;
    } else {
      EXPECT_GE(token.size(), 64u) << n;
    }
    EXPECT_EQ(PasswordFromToken(token), password) << n;
  }
  // The '*' is outside the Base64 alphabet, so no password comes back.
  EXPECT_FALSE(PasswordFromToken("80JB1HuKDHBI*ajsMDECvQ=="));
}

}  // namespace
}  // namespace kesh
