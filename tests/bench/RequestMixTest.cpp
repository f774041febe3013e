// The request mix: parsing, routing to reply streams, grouping, URL splitting, and the /proc
// stat line the server's CPU time is read from.
#include <gtest/gtest.h>

#include "../../tools/kesh-bench/ProcStats.h"
#include "../../tools/kesh-bench/RequestMix.h"

namespace kesh::bench {
namespace {

// Rows give a line, whether it parses, and the kind, reply stream and index it must yield; the
// stream follows the folder or extension in any letter case, as the map, Wav, WZL and Pak rows
// show.
TEST(RequestMix, LinesParseToTheStreamTheServerAnswersThemOn) {
  struct Case {
    const char* line;
    bool ok;
    TMixKind kind;
    TReplyStream stream;
    int32_t index;
  } cases[] = {
      {"file Data\\a.txt", true, TMixKind::File, TReplyStream::Data, 0},
      {"  file   map\\0.map  ", true, TMixKind::File, TReplyStream::Map, 0},
      {"file Resources/Wav/x.wav", true, TMixKind::File, TReplyStream::Wav, 0},
      {"image Data\\hum.WZL 17", true, TMixKind::Image, TReplyStream::Library, 17},
      {"entry Resources\\Data\\ui.pak 3", true, TMixKind::Entry, TReplyStream::Archive, 3},
      {"summary Data\\hum.wzl", true, TMixKind::Summary, TReplyStream::Library, 0},
      {"summary ZaverUI.Pak", true, TMixKind::Summary, TReplyStream::Archive, 0},
      {"image Data\\hum.wzx 1", false, {}, {}, 0},
      {"entry Data\\hum.wzl 1", false, {}, {}, 0},
      {"image Data\\hum.wzl -1", false, {}, {}, 0},
      {"image Data\\hum.wzl", false, {}, {}, 0},
      {"file", false, {}, {}, 0},
      {"fetch Data\\a.txt", false, {}, {}, 0},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<TMixItem> item = ParseMixLine(c.line, &error);
    // ASSERT, so item is never dereferenced when parsing failed.
    ASSERT_EQ(item.has_value(), c.ok) << c.line << ": " << error;
    if (!c.ok) {
      // Every refusal must come with a reason in error.
      EXPECT_FALSE(error.empty()) << c.line;
      continue;
    }
    EXPECT_EQ(item->kind, c.kind) << c.line;
    EXPECT_EQ(item->stream, c.stream) << c.line;
    EXPECT_EQ(item->index, c.index) << c.line;
  }
}

TEST(RequestMix, CommentsAndBlankLinesAreSkippedAndABadLineIsNamed) {
  std::vector<TMixItem> items;
  std::string error;
  // The # line and the empty line yield no item, so two items come from four lines.
  EXPECT_TRUE(ParseMixText("# scenario\n\nfile Data\\a.txt\r\nimage Data\\b.wzl 2\n", items, &error)) << error;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "Data\\a.txt");  // the CR of a CRLF line is not part of the name
  // The second line is the bad one, counted from 1, and the error must name it.
  EXPECT_FALSE(ParseMixText("file Data\\a.txt\nimage x.wzl\n", items, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

TEST(RequestMix, ConnectionsGroupByStreamSoRepliesKeepTheirOrder) {
  std::vector<TMixItem> items;
  std::string error;
  // The streams here are Data, library, Data, Map, library: three groups, each keeping its items
  // in the order given, so b follows a within Data.
  ASSERT_TRUE(ParseMixText("file Data\\a\nimage D\\l.wzl 1\nfile Data\\b\nfile Map\\m\nsummary D\\l.wzl\n", items, &error));
  auto groups = GroupByStream(items);
  ASSERT_EQ(groups.size(), 3u);
  ASSERT_EQ(groups[0].size(), 2u);
  EXPECT_EQ(groups[0][1]->name, "Data\\b");
  EXPECT_EQ(groups[1].size(), 2u);  // the image and the library summary share a stream
  EXPECT_EQ(groups[2][0]->name, "Map\\m");
}

TEST(RequestMix, WireRequestsAreWholeFramesAndHttpRequestsUseForwardSlashes) {
  std::vector<TMixItem> items;
  std::string error;
  ASSERT_TRUE(ParseMixText("file Data\\sub\\a.txt\n", items, &error));
  ASSERT_TRUE(BuildWireRequests(items, &error));
  // A wire request is one whole frame, from its opening # to its closing !.
  EXPECT_EQ(items[0].request.front(), '#');
  EXPECT_EQ(items[0].request.back(), '!');
  // The same items get HTTP requests next: backslashes become slashes and the name follows the
  // /files/ prefix without a doubled slash.
  ASSERT_TRUE(BuildHttpRequests(items, "127.0.0.1:8080", "/files/", &error));
  EXPECT_EQ(items[0].request.rfind("GET /files/Data/sub/a.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n", 0), 0u)
      << items[0].request;
  EXPECT_EQ(items[0].request.substr(items[0].request.size() - 4), "\r\n\r\n");

  ASSERT_TRUE(ParseMixText("image Data\\l.wzl 1\n", items, &error));
  EXPECT_FALSE(BuildHttpRequests(items, "h", "/", &error));  // only files exist on a web server
}

TEST(RequestMix, UrlPrefixesSplitIntoAddressPortAndPath) {
  std::string error;
  // The path prefix gains a trailing slash, and host keeps address and port together while address
  // and port are split apart.
  auto target = ParseHttpUrl("http://127.0.0.1:8080/static", &error);
  ASSERT_TRUE(target) << error;
  EXPECT_EQ(target->address, "127.0.0.1");
  EXPECT_EQ(target->port, 8080);
  EXPECT_EQ(target->host, "127.0.0.1:8080");
  EXPECT_EQ(target->pathPrefix, "/static/");
  target = ParseHttpUrl("http://localhost", &error);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->port, 80);
  EXPECT_EQ(target->pathPrefix, "/");
  // Refused: an https URL, port 0 and an empty address.
  EXPECT_FALSE(ParseHttpUrl("https://x/", &error));
  EXPECT_FALSE(ParseHttpUrl("http://x:0/", &error));
  EXPECT_FALSE(ParseHttpUrl("http://:80/", &error));
}

TEST(ProcStats, StatTimesAreCountedFromTheLastParenthesisOfTheName) {
  uint64_t utime = 0, stime = 0;
  // The name holds parentheses and blanks, so fields are counted after the last ')': state S is
  // field 3, and 731 and 96 are fields 14 and 15, utime and stime.
  ASSERT_TRUE(ParseStatTimes("4242 (kesh (x) y) S 1 4242 4242 0 -1 4194560 500 0 0 0 731 96 0 0 20 0 1 0", utime, stime));
  EXPECT_EQ(utime, 731u);
  EXPECT_EQ(stime, 96u);
  // Too few fields follow the name to reach utime, so parsing fails.
  EXPECT_FALSE(ParseStatTimes("4242 (short) S 1 2", utime, stime));
}

}  // namespace
}  // namespace kesh::bench
