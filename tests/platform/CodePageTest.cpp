/*
 * Tests the conversions between UTF-8 and GBK, what each direction emits for input it cannot
 * convert, strict UTF-8 validation, and the encoding detection of DecodeTextBytes together with
 * its inverse EncodeTextBytes. Detection checks for a byte-order mark first, then accepts the
 * bytes as UTF-8 only if IsValidUtf8 would, and otherwise reads them as GBK. Decoding to UTF-8
 * replaces bad units with U+FFFD, while encoding to GBK replaces them with '?'.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace kesh {
namespace {

// GBK bytes written out by hand from the code page's table, not produced by the converter.
const std::string kServerGbk = "\xCE\xA2\xB6\xCB\xB7\xFE\xCE\xF1\xC6\xF7";  // 微端服务器
// Expected output wherever GBK or UTF-16 input cannot be decoded; conversions into GBK use '?'
// instead.
const std::string kReplacement = "\xEF\xBF\xBD";                             // U+FFFD

TEST(CodePage, GbkAndUtf8ConvertBothWays) {
  struct Case {
    std::string utf8;
    std::string gbk;
  };
  // Each case is checked in both directions, so every one of them must convert without loss, the
  // empty string included.
  const Case cases[] = {
      {"微端服务器", kServerGbk},
      {"Data\\微端.wzl", "Data\\\xCE\xA2\xB6\xCB.wzl"},
      {"plain ascii", "plain ascii"},
      {"", ""},
      {"€", "\x80"},  // the code page's single-byte euro sign
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.utf8;
  }
}

TEST(CodePage, UnconvertibleBytesAreSubstitutedNotFatal) {
  struct Case {
    const char* what;
    std::string input;
    std::string expected;
    bool toUtf8;
  };
  // The expected strings show the converter resynchronising after a single byte: a lead byte with
  // a bad trail loses only the lead byte and the trail is kept, and a truncated UTF-8 sequence
  // yields one '?' per leftover byte.
  const Case cases[] = {
      {"byte outside GBK", "a\xFF" "b", "a" + kReplacement + "b", true},
      {"lead byte cut off at the end", "ab\x81", "ab" + kReplacement, true},
      {"lead byte with a bad trail", "\x81\x20z", kReplacement + " z", true},
      {"character GBK lacks", "x\xF0\x9F\x98\x80y", "x?y", false},
      {"malformed UTF-8", "\xC3(微", "?(\xCE\xA2", false},
      {"truncated UTF-8 at the end", "ok\xE5\xBE", "ok??", false},
  };
  for (const Case& c : cases) {
    // toUtf8 selects the direction, GBK to UTF-8 or UTF-8 to GBK.
    EXPECT_EQ(c.toUtf8 ? GbkToUtf8(c.input) : Utf8ToGbk(c.input), c.expected) << c.what;
  }
}

TEST(CodePage, StrictUtf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // Only shortest-form encodings of scalar values up to U+10FFFF pass; the last case shows GBK
  // text failing validation, which is what lets DecodeTextBytes tell GBK from UTF-8.
  const Case cases[] = {
      {"", true},
      {"abc", true},
      {"微端", true},
      {"\xF0\x9F\x98\x80", true},  // U+1F600
      {"\xC0\x80", false},         // overlong NUL
      {"\xE0\x80\xAF", false},     // overlong '/'
      {"\xED\xA0\x80", false},     // surrogate
      {"\xF4\x90\x80\x80", false}, // above U+10FFFF
      {"\xE5\xBE", false},         // cut off
      {"\xA2", false},             // stray continuation byte
      {kServerGbk, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(CodePage, DecodeTextHonoursMarksThenPrefersUtf8ThenGbk) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
    TextEncoding encoding;
  };
  // Marks are stripped from the decoded text; a UTF-16 surrogate pair becomes one four-byte UTF-8
  // character; a lone surrogate or an odd trailing byte becomes U+FFFD; a bad byte after a UTF-8
  // mark is replaced rather than causing a switch to GBK; empty input reports Utf8.
  const Case cases[] = {
      {"UTF-8 mark", "\xEF\xBB\xBF微端", "微端", TextEncoding::Utf8Bom},
      {"UTF-16LE mark", std::string("\xFF\xFE\x2D\x4E\x87\x65", 6), "中文", TextEncoding::Utf16Le},
      {"UTF-16BE mark", std::string("\xFE\xFF\x4E\x2D\x65\x87", 6), "中文", TextEncoding::Utf16Be},
      {"UTF-16LE pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", TextEncoding::Utf16Le},
      {"UTF-16LE lone surrogate", std::string("\xFF\xFE\x00\xDE" "A\x00", 6), kReplacement + "A", TextEncoding::Utf16Le},
      {"UTF-16LE odd byte", std::string("\xFF\xFE" "A\x00" "B", 5), "A" + kReplacement, TextEncoding::Utf16Le},
      {"UTF-8 mark, bad byte", "\xEF\xBB\xBF" "a\xFF", "a" + kReplacement, TextEncoding::Utf8Bom},
      {"valid UTF-8", "ServerPort=8888\r\n微端", "ServerPort=8888\r\n微端", TextEncoding::Utf8},
      {"GBK", "Name=" + kServerGbk, "Name=微端服务器", TextEncoding::Gbk},
      {"empty", "", "", TextEncoding::Utf8},
  };
  for (const Case& c : cases) {
    TextEncoding detected = TextEncoding::Utf8;
    EXPECT_EQ(DecodeTextBytes(c.bytes, &detected), c.text) << c.what;
    EXPECT_EQ(detected, c.encoding) << c.what;
  }
}

TEST(CodePage, EncodeTextWritesBackWhatDecodeRead) {
  // Mixes ASCII, CRLF, CJK text and a character outside the BMP, which UTF-16 must write as a
  // surrogate pair.
  const std::string text = "127.0.0.1|微端服务器\r\n\xF0\x9F\x98\x80";
  for (TextEncoding encoding : {TextEncoding::Utf8Bom, TextEncoding::Utf16Le, TextEncoding::Utf16Be,
                                TextEncoding::Utf8}) {
    // Seeded with a value none of these encodings produce, so a decode that left it unset would
    // fail the check.
    TextEncoding detected = TextEncoding::Gbk;
    EXPECT_EQ(DecodeTextBytes(EncodeTextBytes(text, encoding), &detected), text);
    EXPECT_EQ(detected, encoding);
  }
  // GBK cannot hold the emoji: it becomes '?'.
  TextEncoding detected = TextEncoding::Utf8;
  // GBK output carries no mark, so it is detected as GBK only because its bytes are not valid
  // UTF-8.
  EXPECT_EQ(DecodeTextBytes(EncodeTextBytes(text, TextEncoding::Gbk), &detected), "127.0.0.1|微端服务器\r\n?");
  EXPECT_EQ(detected, TextEncoding::Gbk);
  // Utf16Be writes its mark and then big-endian code units.
  EXPECT_EQ(EncodeTextBytes("中", TextEncoding::Utf16Be), std::string("\xFE\xFF\x4E\x2D", 4));
}

}  // namespace
}  // namespace kesh
