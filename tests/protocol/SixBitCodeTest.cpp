#include "protocol/SixBitCode.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kesh {
namespace {

std::vector<std::uint8_t> Decode(const std::string& text, std::size_t bufferLen = 64) {
  std::vector<std::uint8_t> buffer(bufferLen);
  buffer.resize(DecodeSixBitText(text.data(), text.size(), buffer.data(), buffer.size()));
  return buffer;
}

TEST(SixBitCode, DecoderCases) {
  struct Case {
    std::string text;
    std::size_t bufferLen;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"", 64, {}},
      {"<", 64, {}},                          // 6 bits: no whole byte
      {"<<", 64, {0x00}},                     // left-over bits are dropped
      {"{<", 64, {0xFC}},
      {"{{{{", 64, {0xFF, 0xFF, 0xFF}},       // "{" is the value 63
      {"||||", 64, {0x00, 0x00, 0x00}},       // "|" is read as zero bits
      {"{{{{}", 64, {}},                      // "}" is outside the code: nothing at all
      {"{{;{", 64, {}},                       // ";" is below "<"
      {"{{{{\x80", 64, {}},                   // high bytes are outside too
      {std::string("{{\0{", 4), 64, {}},
      {"{{{{{{{{", 2, {0xFF, 0xFF}},          // decoding stops when the buffer is full...
      {"{{{{}", 2, {0xFF, 0xFF}},             // ...before a later character is even looked at
      {"{{{}", 2, {}},
      {"{{{{", 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.text, c.bufferLen), c.bytes) << c.text;
}

TEST(SixBitCode, EncoderCasesAndRoundTrip) {
  EXPECT_EQ(EncodeSixBitText(std::string_view("")), "");
  EXPECT_EQ(EncodeSixBitText(std::string("\0\0\0", 3)), "<<<<");
  EXPECT_EQ(EncodeSixBitText(std::string_view("\xFF\xFF\xFF")), "{{{{");
  EXPECT_EQ(EncodeSixBitText(std::string_view("\xFC")), "{<");  // last group filled with zero bits
  // Computed apart from this code.
  EXPECT_EQ(EncodeSixBitText(std::string_view("Data\\a.wzl")), "MBApTQm]GcYvW<");

  std::mt19937 random(5);
  for (std::size_t length = 0; length <= 64; ++length) {
    std::vector<std::uint8_t> data(length);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    std::string text = EncodeSixBitText(data);
    EXPECT_EQ(text.size(), (8 * length + 5) / 6) << length;
    for (char c : text) ASSERT_TRUE(c >= '<' && c <= '{') << length;
    EXPECT_EQ(Decode(text, 128), data) << length;
  }
}

TEST(SixBitCode, BodyEndsAtZeroUpToTheWorkBufferAndKeepsEverythingBeyond) {
  EXPECT_EQ(DecodeBody(EncodeSixBitText(std::string_view("Data\\a.wzl"))), "Data\\a.wzl");
  EXPECT_EQ(DecodeBody(EncodeSixBitText(std::string("Map\\0.map\0tail", 14))), "Map\\0.map");
  EXPECT_EQ(DecodeBody(""), "");
  EXPECT_EQ(DecodeBody("Data}"), "");  // a bad character empties the body

  for (std::size_t size : {kBodyWorkBufferBytes - 1, kBodyWorkBufferBytes, kBodyWorkBufferBytes + 1,
                           kBodyWorkBufferBytes + 2}) {
    std::string data(size, 'n');
    data[5] = '\0';
    std::string text = EncodeSixBitText(data);
    const bool fitsWorkBuffer = text.size() * 3 / 4 <= kBodyWorkBufferBytes;
    EXPECT_EQ(fitsWorkBuffer, size <= kBodyWorkBufferBytes) << size;
    EXPECT_EQ(DecodeBody(text), fitsWorkBuffer ? data.substr(0, 5) : data) << size;
  }

  // Our bound: a body never decodes to more than kMaxDecodedBodyBytes.
  std::string huge(2 * kMaxDecodedBodyBytes, 'M');
  EXPECT_EQ(DecodeBody(huge).size(), kMaxDecodedBodyBytes);
}

}  // namespace
}  // namespace kesh
