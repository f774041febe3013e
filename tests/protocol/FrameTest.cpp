/*
 * Exercises how ProcessFrames finds messages in a connection's text, where a frame is '#', a
 * 22-character header, a body and '!'. TFeed appends each read to a pending buffer and lets
 * ProcessFrames take out whole frames, keeping incomplete text for the next read. The cases cover
 * stray text, partial and short frames, several frames per read, every way of cutting a stream
 * into three reads, a handler that ends the pass, and ExtractFrame's views into its source.
 */
#include "protocol/Frame.h"
#include "protocol/Messages.h"
#include "protocol/SixBitCode.h"

#include <gtest/gtest.h>

#include <vector>

namespace kesh {
namespace {

// A connection's reads fed through the extraction; collects header + body of every message.
struct TFeed {
  std::string pending;
  std::vector<std::string> messages;

  void Read(std::string_view text) {
    pending += text;
    // pending is passed by reference; what ProcessFrames leaves there waits for the next read.
    ProcessFrames(pending, [this](std::string_view header, std::string_view body) {
      EXPECT_EQ(header.size(), kRequestHeaderChars);
      messages.push_back(std::string(header) + std::string(body));
      // Returning true lets the pass go on to the next frame.
      return true;
    });
  }
};

std::string Message(std::int32_t recogId, std::string_view name) {
  TRequestHeader header;
  header.RecogId = recogId;
  header.MessageId = kMessageRequest;
  // Header and body use the server's encoding, so each message is valid frame content.
  return EncodeRequestHeader(header) + EncodeSixBitText(name);
}

const std::string kFirst = Message(1, "Data\\a.wzl");
const std::string kSecond = Message(2, "Map\\0.map");
const std::string kFirstFrame = "#" + kFirst + "!";
const std::string kSecondFrame = "#" + kSecond + "!";

TEST(Frames, Cases) {
  const std::string exact22 = std::string(22, 'A');
  const std::string short21 = std::string(21, 'A');
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> messages;
    std::string pending;
  };
  // Stray text before a frame is dropped; a '!' in stray text only clears up to it; '#!' uses up a
  // pass so the next frame waits for another read; a frame under 22 characters is dropped and the
  // loop goes on; a lone '!' stays pending.
  const Case cases[] = {
      {"stray text before the frame", {"junk" + kFirstFrame}, {kFirst}, ""},
      {"stray text holding '!', frame completed later",
       {"x!y" + kFirstFrame.substr(0, 10), kFirstFrame.substr(10)}, {kFirst}, ""},
      {"stray text without '!' waits with the partial frame", {"junk" + kFirstFrame.substr(0, 10)}, {},
       "junk" + kFirstFrame.substr(0, 10)},
      {"stray text holding '!', partial frame kept with its '#'", {"x!y" + kFirstFrame.substr(0, 10)}, {},
       kFirstFrame.substr(0, 10)},
      {"two frames in one read, in order", {kFirstFrame + kSecondFrame}, {kFirst, kSecond}, ""},
      {"text between frames is dropped", {kFirstFrame + "zz!zz" + kSecondFrame}, {kFirst, kSecond}, ""},
      {"'#!' is consumed; the next frame waits for the next read", {"#!" + kFirstFrame}, {}, kFirstFrame},
      {"...and is handled on that read", {"#!" + kFirstFrame, ""}, {kFirst}, ""},
      {"exactly 22 characters: empty body", {"#" + exact22 + "!"}, {exact22}, ""},
      {"21 characters are dropped, the loop goes on", {"#" + short21 + "!" + kFirstFrame}, {kFirst}, ""},
      {"'!' without any '#' drops everything", {"abc!def"}, {}, ""},
      {"a single character waits", {"!"}, {}, "!"},
      {"an extra '#' inside a frame starts nothing", {"##" + kFirst + "!"}, {"#" + kFirst}, ""},
  };
  for (const Case& c : cases) {
    TFeed feed;
    for (const std::string& read : c.reads) feed.Read(read);
    EXPECT_EQ(feed.messages, c.messages) << c.name;
    EXPECT_EQ(feed.pending, c.pending) << c.name;
  }
}

// Frames arrive in pieces: every way of cutting the stream into three reads gives the same messages.
TEST(Frames, StreamCutAtEveryPairOfOffsets) {
  // Stray text holding '!', a 5-character frame to be dropped, and three valid frames.
  const std::string stream = "xx!x" + kFirstFrame + "yy!" + kSecondFrame + "#" + std::string(5, 'A') + "!" +
                             kFirstFrame;
  const std::vector<std::string> expected = {kFirst, kSecond, kFirst};
  // Every pair of cut points, empty reads at both ends included, is tried.
  for (std::size_t i = 0; i <= stream.size(); ++i) {
    for (std::size_t j = i; j <= stream.size(); ++j) {
      TFeed feed;
      feed.Read(stream.substr(0, i));
      feed.Read(stream.substr(i, j - i));
      feed.Read(stream.substr(j));
      ASSERT_EQ(feed.messages, expected) << i << "," << j;
      ASSERT_EQ(feed.pending, "") << i << "," << j;
    }
  }
}

TEST(Frames, HandlerCanEndThePassAndTextAppendedMeanwhileIsKept) {
  std::string pending = kFirstFrame + kSecondFrame + "#par";
  int calls = 0;
  ProcessFrames(pending, [&](std::string_view, std::string_view) {
    ++calls;
    // Text added to pending while the handler runs must survive the pass removing the handled
    // frame from the front.
    pending += "tial";  // a nested read while the message is handled
    // Returning false ends the pass after one frame, leaving the second in pending.
    return false;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(pending, kSecondFrame + "#par" + "tial");
}

TEST(Frames, ExtractFrameViewsIntoItsSource) {
  std::string_view message;
  std::string source = "ab#hello!rest";
  // The return value views the text after '!', and message views the text between the marks.
  std::string_view rest = ExtractFrame(source, '#', '!', message);
  EXPECT_EQ(message, "hello");
  EXPECT_EQ(rest, "rest");
  // Without a closing mark the rest starts at '#' and message is emptied; a '!' with no '#' leaves
  // nothing.
  EXPECT_EQ(ExtractFrame("ab#hel", '#', '!', message), "#hel");
  EXPECT_EQ(message, "");
  EXPECT_EQ(ExtractFrame("abc!", '#', '!', message), "");
  EXPECT_EQ(ExtractFrame("", '#', '!', message), "");
  EXPECT_EQ(BuildFrame("H", "B"), "#HB!");
}

}  // namespace
}  // namespace kesh
