/*
 * Checks the 16-byte request header, which travels as 22 characters of the 6-bit code, and the
 * 14-byte binary reply header. Request headers are built with EncodeRequestHeader and read back
 * with DecodeRequestHeader, which gives nothing for bad or short text; reply headers are built
 * with BuildReplyHeader and parsed with ParseReplyHeader.
 */
#include "protocol/Messages.h"
#include "protocol/SixBitCode.h"

#include <gtest/gtest.h>

#include <vector>

namespace kesh {
namespace {

TEST(RequestHeader, TwentyTwoCharactersCarrySixteenBytes) {
  TRequestHeader login;
  login.MessageId = kMessageLogin;
  std::string text = EncodeRequestHeader(login);
  EXPECT_EQ(text, "<<<<<<<<<<=`<<<<<<<<<<");  // computed apart from this code
  std::uint8_t bytes[kRequestHeaderSize];
  // 22 characters carry 132 bits, so 16 whole bytes come out and the last 4 bits are dropped.
  ASSERT_EQ(DecodeSixBitText(text.data(), text.size(), bytes, sizeof bytes), kRequestHeaderSize);
  EXPECT_EQ(bytes[8], 0x64);
  EXPECT_EQ(bytes[9], 0x00);

  // RecogId 7, message 101, index 0x00021234, one image of a Data library.
  auto request = DecodeRequestHeader("=l<<<<<<<<=a<?LN<\\<=<<");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->RecogId, 7);
  EXPECT_EQ(request->MessageId, kMessageRequest);
  EXPECT_EQ(request->IndexLow, 0x1234);
  EXPECT_EQ(request->IndexHigh, 0x0002);
  EXPECT_EQ(request->Index(), 0x21234);
  EXPECT_EQ(request->DataType, 1);
  EXPECT_EQ(request->Directory, 0);
}

TEST(RequestHeader, FieldsRoundTripAndIndexIsSigned) {
  TRequestHeader header;
  header.RecogId = -5;
  header.Spare = {1, 2, 3, 4};
  header.MessageId = 0xBEEF;
  // -2 is 0xFFFFFFFE as 32 bits, so SetIndex leaves 0xFFFE in the low half and 0xFFFF in the high
  // half, and Index() must rebuild a signed value from them.
  header.SetIndex(-2);
  header.DataType = 0xFF;
  header.Directory = 4;
  EXPECT_EQ(header.IndexLow, 0xFFFE);
  EXPECT_EQ(header.IndexHigh, 0xFFFF);

  // Only the first 22 characters are decoded, so the text appended after them must not change the
  // result.
  auto back = DecodeRequestHeader(EncodeRequestHeader(header) + "body characters are not read");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->RecogId, -5);
  EXPECT_EQ(back->Spare, header.Spare);
  EXPECT_EQ(back->MessageId, 0xBEEF);
  EXPECT_EQ(back->Index(), -2);
  EXPECT_EQ(back->DataType, 0xFF);
  EXPECT_EQ(back->Directory, 4);

  TRequestHeader top;
  // High half 0x8000 with a zero low half combines to 0x80000000, the most negative 32-bit value.
  top.IndexHigh = 0x8000;
  EXPECT_EQ(top.Index(), INT32_MIN);
}

TEST(RequestHeader, BadOrShortTextIsIgnored) {
  std::string good = EncodeRequestHeader(TRequestHeader{});
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    // '}' is outside the code, so one bad character at any of the 22 positions refuses the whole
    // header.
    bad[i] = '}';
    EXPECT_FALSE(DecodeRequestHeader(bad)) << i;
  }
  // 21 characters hold 126 bits, only 15 bytes, one short of a header.
  EXPECT_FALSE(DecodeRequestHeader(good.substr(0, 21)));
  EXPECT_FALSE(DecodeRequestHeader(""));
}

TEST(ReplyHeader, LoginRepliesAreExactBytes) {
  const std::array<std::uint8_t, 14> accepted = {0x55, 0xAA, 0x55, 0xAA, 0, 0, 0, 0, 0xCC, 0x00, 0, 0, 0, 0};
  const std::array<std::uint8_t, 14> refused = {0x55, 0xAA, 0x55, 0xAA, 0, 0, 0, 0, 0xCD, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(BuildReplyHeader(kReplyLoginAccepted, 0, 0), accepted);
  EXPECT_EQ(BuildReplyHeader(kReplyLoginRefused, 0, 0), refused);
}

TEST(ReplyHeader, FieldsAreLittleEndianAndParseBack) {
  auto bytes = BuildReplyHeader(kReplyPackedData, 0x9BA2A085, 0x01020304);
  // The signature comes first, then checksum, code and length, each least significant byte first.
  const std::array<std::uint8_t, 14> expected = {0x55, 0xAA, 0x55, 0xAA, 0x85, 0xA0, 0xA2, 0x9B,
                                                 0xCB, 0x00, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(bytes, expected);

  auto header = ParseReplyHeader(bytes.data(), bytes.size());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Signature, kReplySignature);
  EXPECT_EQ(header->Checksum, 0x9BA2A085u);
  EXPECT_EQ(header->Code, kReplyPackedData);
  EXPECT_EQ(header->Length, 0x01020304u);

  std::vector<std::uint8_t> shortCopy(bytes.begin(), bytes.begin() + 13);
  EXPECT_FALSE(ParseReplyHeader(shortCopy.data(), shortCopy.size()));
  // A null pointer is refused even when the length given is a full 14.
  EXPECT_FALSE(ParseReplyHeader(nullptr, 14));
}

}  // namespace
}  // namespace kesh
