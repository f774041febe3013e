// Random byte strings through every decoder, each input in a heap block of exactly its size (so
// a sanitizer build catches any read past it), compared with literal step-by-step versions of
// the decoding and framing rules.
#include "protocol/ClientFrames.h"
#include "protocol/Frame.h"
#include "protocol/Login.h"
#include "protocol/Messages.h"
#include "protocol/SixBitCode.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace kesh {
namespace {

constexpr int kRounds = 4000;

// Mostly code characters, with frame characters, "|", neighbours of the range and any byte mixed in.
std::string RandomText(std::mt19937& random, std::size_t maxLength) {
  std::string text(random() % (maxLength + 1), '\0');
  for (char& c : text) {
    switch (random() % 10) {
      case 0: c = '#'; break;
      case 1: c = '!'; break;
      case 2: c = static_cast<char>(random()); break;
      case 3: c = "|};\x3C\x7B"[random() % 5]; break;
      default: c = static_cast<char>(0x3C + random() % 64); break;
    }
  }
  return text;
}

// An exact-size heap copy.
std::unique_ptr<char[]> Exact(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), copy.get());
  return copy;
}

// The decoding steps as the protocol states them: bit position p, filled bits m, partial byte t.
std::vector<std::uint8_t> ReferenceDecode(const std::string& text, std::size_t bufferLen) {
  std::vector<std::uint8_t> out(bufferLen + 1, 0);
  int p = 2;
  int m = 0;
  std::uint8_t t = 0;
  std::size_t n = 0;
  for (unsigned char c : text) {
    const int v = static_cast<int>(c) - 0x3C;
    if (v < 0 || v > 64) {
      n = 0;
      break;
    }
    if (n >= bufferLen) break;
    if (m + 6 >= 8) {
      out[n++] = static_cast<std::uint8_t>(t | ((v & 0x3F) >> (6 - p)));
      m = 0;
      if (p < 6) {
        p += 2;
      } else {
        p = 2;
        continue;
      }
    }
    const int mask = p == 2 ? 0xFC : p == 4 ? 0xF0 : 0xC0;
    t = static_cast<std::uint8_t>((v << p) & mask);
    m = m + 8 - p;
  }
  out.resize(n);
  return out;
}

// The framing loop as the protocol states it, with whole-string copies.
std::vector<std::string> ReferenceFrames(std::string& b) {
  std::vector<std::string> messages;
  while (b.size() >= 2 && b.find('!') != std::string::npos) {
    std::string s;
    if (b[0] == '#') {
      s = b.substr(1);
    } else if (b.find('#') != std::string::npos) {
      s = b.substr(b.find('#') + 1);
    } else {
      b.clear();
      break;
    }
    std::string message;
    if (s.find('!') != std::string::npos) {
      message = s.substr(0, s.find('!'));
      b = s.substr(s.find('!') + 1);
    } else {
      b = "#" + s;
    }
    if (message.empty()) break;
    if (message.size() < 22) continue;
    messages.push_back(message);
  }
  return messages;
}

TEST(ProtocolFuzz, SixBitDecoderMatchesTheStepsAndStaysInBounds) {
  std::mt19937 random(1);
  for (int round = 0; round < kRounds; ++round) {
    std::string text = RandomText(random, 40);
    if (round % 2 == 0) {  // half the inputs without bad characters, so the steps are exercised fully
      for (char& c : text) c = static_cast<char>(0x3C + static_cast<unsigned char>(c) % 65);
    }
    const std::size_t bufferLen = random() % 36;
    auto input = Exact(text);
    auto buffer = std::make_unique<std::uint8_t[]>(bufferLen);
    const std::size_t n = DecodeSixBitText(input.get(), text.size(), buffer.get(), bufferLen);
    ASSERT_EQ(std::vector<std::uint8_t>(buffer.get(), buffer.get() + n), ReferenceDecode(text, bufferLen)) << text;
  }
}

TEST(ProtocolFuzz, FramingMatchesTheStepsOnRandomReads) {
  std::mt19937 random(2);
  for (int round = 0; round < kRounds; ++round) {
    std::string ours;
    std::string reference;
    for (int read = 0; read < 4; ++read) {
      std::string text = RandomText(random, 60);
      ours += text;
      reference += text;
      std::vector<std::string> seen;
      ProcessFrames(ours, [&](std::string_view header, std::string_view body) {
        seen.push_back(std::string(header) + std::string(body));
        return true;
      });
      ASSERT_EQ(seen, ReferenceFrames(reference));
      ASSERT_EQ(ours, reference);
    }
  }
}

TEST(ProtocolFuzz, DecodersTakeAnyText) {
  std::mt19937 random(3);
  for (int round = 0; round < kRounds; ++round) {
    std::string text = RandomText(random, 80);
    auto input = Exact(text);
    std::string_view view(input.get(), text.size());
    std::string body = DecodeBody(view);
    EXPECT_LE(body.size(), text.size() * 3 / 4);
    auto header = DecodeRequestHeader(view);
    if (header) {
      EXPECT_EQ(DecodeRequestHeader(EncodeRequestHeader(*header))->MessageId, header->MessageId);
    }
    auto password = DecodeLoginPassword(view);
    if (password) {
      EXPECT_LE(password->size(), text.size());
    }
    std::string_view message;
    std::string_view rest = ExtractFrame(view, '#', '!', message);
    EXPECT_LE(message.size() + rest.size(), view.size());
  }
}

TEST(ProtocolFuzz, ReplyCutterTakesAnyBytes) {
  std::mt19937 random(4);
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t length = random() % 40;
    auto bytes = std::make_unique<std::uint8_t[]>(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(random());
    if (length >= 4 && random() % 2) {
      bytes[0] = 0x55, bytes[1] = 0xAA, bytes[2] = 0x55, bytes[3] = 0xAA;
    }
    if (length >= 14 && random() % 2) {
      bytes[11] = bytes[12] = bytes[13] = 0;  // small announced lengths, so some blocks are whole
      bytes[10] %= 32;
    }
    TReplyBlock block;
    if (CutReplyBlock(bytes.get(), length, block, 1000) == TReplyCut::kComplete) {
      ASSERT_LE(block.BlockSize, length);
      ASSERT_EQ(block.Body.data() + block.Body.size(), bytes.get() + block.BlockSize);
    }
  }
}

}  // namespace
}  // namespace kesh
