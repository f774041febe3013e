/*
 * Exercises both directions of the client protocol: request frames built by BuildRequestFrame must
 * come back whole through the server's frame extraction and header decoding, and reply blocks, a
 * binary header followed by a body of its stated length, must be cut from a byte stream with
 * incomplete, bad-signature and over-long input told apart.
 */
#include "protocol/ClientFrames.h"
#include "protocol/Frame.h"
#include "protocol/SixBitCode.h"

#include <gtest/gtest.h>

#include <vector>

namespace kesh {
namespace {

TEST(ClientFrames, RequestFrameIsWhatTheServerReads) {
  // Computed apart from this code.
  EXPECT_EQ(BuildRequestFrame(utImage, dtData, 0x21234, "Data\\a.wzl", 7),
            "#=l<<<<<<<<=a<?LN<\\<=<<MBApTQm]GcYvW<!");

  // Two frames in one buffer must be split and handed over in order, and an index of -1 must come
  // back as -1.
  std::string pending = BuildRequestFrame(utIndex, dtSelf, -1, "ZaverUI.Pak", 3) +
                        BuildRequestFrame(utFiles, dtWav, 0, "Wav\\\xC4\xE3\xBA\xC3.wav");
  std::vector<std::pair<TRequestHeader, std::string>> seen;
  // Header and body arrive still encoded; DecodeBody restores the name to compare.
  ProcessFrames(pending, [&](std::string_view header, std::string_view body) {
    auto decoded = DecodeRequestHeader(header);
    EXPECT_TRUE(decoded);
    if (decoded) seen.emplace_back(*decoded, DecodeBody(body));
    return true;
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first.MessageId, kMessageRequest);
  EXPECT_EQ(seen[0].first.RecogId, 3);
  EXPECT_EQ(seen[0].first.DataType, utIndex);
  EXPECT_EQ(seen[0].first.Directory, dtSelf);
  EXPECT_EQ(seen[0].first.Index(), -1);
  EXPECT_EQ(seen[0].second, "ZaverUI.Pak");
  EXPECT_EQ(seen[1].first.DataType, utFiles);
  EXPECT_EQ(seen[1].first.Directory, dtWav);
  EXPECT_EQ(seen[1].second, "Wav\\\xC4\xE3\xBA\xC3.wav");
}

// One reply block: a header with the given code, signature and body length, then the body bytes.
std::vector<std::uint8_t> Block(std::uint16_t code, std::string_view body, std::uint32_t signature = kReplySignature) {
  TReplyHeader header;
  header.Signature = signature;
  header.Code = code;
  header.Length = static_cast<std::uint32_t>(body.size());
  std::vector<std::uint8_t> bytes(kReplyHeaderSize);
  WriteReplyHeader(header, std::span<std::uint8_t, kReplyHeaderSize>(bytes.data(), kReplyHeaderSize));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

TEST(ClientFrames, CutReplyBlocks) {
  std::vector<std::uint8_t> stream = Block(kReplyLoginAccepted, "");
  std::vector<std::uint8_t> second = Block(kReplyStoredData, "hello");
  stream.insert(stream.end(), second.begin(), second.end());

  TReplyBlock block;
  ASSERT_EQ(CutReplyBlock(stream.data(), stream.size(), block), TReplyCut::kComplete);
  EXPECT_EQ(block.Header.Code, kReplyLoginAccepted);
  // The empty block is 14 bytes, so the header is 14, and the 5-byte body makes the next block 19.
  EXPECT_EQ(block.BlockSize, 14u);
  EXPECT_TRUE(block.Body.empty());
  ASSERT_EQ(CutReplyBlock(stream.data() + 14, stream.size() - 14, block), TReplyCut::kComplete);
  EXPECT_EQ(block.Header.Code, kReplyStoredData);
  EXPECT_EQ(block.BlockSize, 19u);
  EXPECT_EQ(std::string(block.Body.begin(), block.Body.end()), "hello");

  // Every shorter prefix of the second block is incomplete.
  for (std::size_t length = 0; length < second.size(); ++length) {
    EXPECT_EQ(CutReplyBlock(second.data(), length, block), TReplyCut::kIncomplete) << length;
  }
  // Only the signature differs from a valid block, yet the cut is refused.
  std::vector<std::uint8_t> stray = Block(kReplyStoredData, "x", 0xAA55AA56);
  EXPECT_EQ(CutReplyBlock(stray.data(), stray.size(), block), TReplyCut::kBadSignature);
  // The fourth argument caps the body: 5 bytes over a cap of 4 is too long even though the block
  // is complete.
  EXPECT_EQ(CutReplyBlock(second.data(), second.size(), block, 4), TReplyCut::kTooLong);

  auto huge = BuildReplyHeader(kReplyPackedData, 0, 0xFFFFFFFF);
  EXPECT_EQ(CutReplyBlock(huge.data(), huge.size(), block), TReplyCut::kTooLong);
  // Announcing 0xFFFFFFFF body bytes is too long under the default cap; with the cap raised to
  // that, it is only incomplete since no body follows.
  EXPECT_EQ(CutReplyBlock(huge.data(), huge.size(), block, 0xFFFFFFFF), TReplyCut::kIncomplete);
}

}  // namespace
}  // namespace kesh
