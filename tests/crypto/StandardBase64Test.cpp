/*
 * Tests Base64 in the standard alphabet with '=' padding. It checks the RFC 4648 vectors both
 * ways, the decoder's acceptance rules and a round trip of several megabytes.
 */
#include "TestBytes.h"
#include "crypto/Bytes.h"
#include "crypto/StandardBase64.h"

#include <gtest/gtest.h>

namespace kesh {
namespace {

TEST(StandardBase64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, text] : cases) {
    EXPECT_EQ(EncodeBase64(BytesOf(plain)), text);
    auto decoded = DecodeBase64(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(TextOf(*decoded), plain);
  }
  // These three bytes give only the values 62 and 63, which map to '+' and '/'.
  EXPECT_EQ(EncodeBase64(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(StandardBase64, DecodingRules) {
  struct Case {
    const char* text;
    std::optional<std::string> plain;
  };
  // An unfinished final group is dropped without error, but every character is still checked
  // against the alphabet, and padding may appear only in the last complete group.
  const Case cases[] = {
      {"Zm9vYg", "foo"},       // trailing group of fewer than four characters is ignored
      {"Zm9", ""},
      {"Zm9vYg==Zm", "foob"},  // ...also after a padded group
      {"Zm9v!A==", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"Zm9vY\n", std::nullopt},  // outside the alphabet even in the ignored tail
      {"Zg==Zm9v", std::nullopt},  // padding before the last group
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zm=v", std::nullopt},
  };
  for (const Case& c : cases) {
    auto decoded = DecodeBase64(c.text);
    ASSERT_EQ(decoded.has_value(), c.plain.has_value()) << c.text;
    if (decoded) {
      EXPECT_EQ(TextOf(*decoded), *c.plain) << c.text;
    }
  }
  // The length is passed explicitly so the NUL bytes reach the decoder, which refuses them.
  EXPECT_FALSE(DecodeBase64(std::string("Zm9v\0\0\0\0", 8)));
  // A byte above 0x7F is refused, even when it sits in the dropped tail.
  EXPECT_FALSE(DecodeBase64("Zm9\xC3"));
}

TEST(StandardBase64, LargeInputRoundTrips) {
  // 3'000'001 is one more than a multiple of three, so the text ends in "==".
  std::vector<std::uint8_t> data = test::RandomBytes(3'000'001, 9);
  std::string text = EncodeBase64(data);
  EXPECT_EQ(text.size(), (data.size() + 2) / 3 * 4);
  EXPECT_EQ(DecodeBase64(text), data);
}

}  // namespace
}  // namespace kesh
