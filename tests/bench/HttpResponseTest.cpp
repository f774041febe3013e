// Reading HTTP/1.1 response heads off a keep-alive connection.
#include <gtest/gtest.h>

#include <string>

#include "../../tools/kesh-bench/HttpResponse.h"

namespace kesh::bench {
namespace {

// Hands the whole string to CutHttpHead, so any body bytes after the blank line are offered too
// and must not change the verdict.
THttpCut Cut(const std::string& text, THttpHead& head) { return CutHttpHead(text.data(), text.size(), head); }

TEST(HttpResponse, HeadsAreReadOrRefusedAsTheTableSays) {
  // One row per response text: the verdict it must get and, for kComplete rows only, the status,
  // Content-Length and close flag; the head fields of the other rows are never read.
  struct Case {
    std::string text;
    THttpCut cut;
    int status;
    uint64_t length;
    bool close;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nServer: x\r\nContent-Length: 1234\r\n\r\nbody", THttpCut::kComplete, 200, 1234, false},
      {"HTTP/1.1 404 Not Found\r\ncontent-length:0\r\n\r\n", THttpCut::kComplete, 404, 0, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n", THttpCut::kComplete, 200, 5, true},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", THttpCut::kComplete, 200, 5, true},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n", THttpCut::kComplete, 200, 5, false},
      {"HTTP/1.1 304 Not Modified\r\nETag: \"a\"\r\n\r\n", THttpCut::kComplete, 304, 0, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", THttpCut::kIncomplete, 0, 0, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", THttpCut::kBad, 0, 0, false},
      {"HTTP/1.1 200 OK\r\n\r\n", THttpCut::kBad, 0, 0, false},  // a body without a length
      {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", THttpCut::kBad, 0, 0, false},
      {"\x55\xAA\x55\xAA garbage\r\n\r\n", THttpCut::kBad, 0, 0, false},
      {"HTTP/1.1 2x0 OK\r\nContent-Length: 1\r\n\r\n", THttpCut::kBad, 0, 0, false},
  };
  for (const Case& c : cases) {
    THttpHead head;
    ASSERT_EQ(Cut(c.text, head), c.cut) << c.text;
    // A head that is refused or still incomplete says nothing about its fields, so only complete
    // heads are checked further.
    if (c.cut != THttpCut::kComplete) continue;
    EXPECT_EQ(head.status, c.status) << c.text;
    EXPECT_EQ(head.contentLength, c.length) << c.text;
    EXPECT_EQ(head.close, c.close) << c.text;
    EXPECT_EQ(head.headBytes, c.text.find("\r\n\r\n") + 4) << c.text;
  }
}

TEST(HttpResponse, AHeadCutAtEveryOffsetIsIncompleteUntilItsBlankLine) {
  const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Encoding: gzip\r\n\r\nabc";
  const size_t headBytes = text.find("\r\n\r\n") + 4;
  // Every prefix length from 0 up to the whole text, the 3 body bytes past the head included.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    THttpHead head;
    THttpCut result = CutHttpHead(text.data(), cut, head);
    EXPECT_EQ(result, cut < headBytes ? THttpCut::kIncomplete : THttpCut::kComplete) << cut;
  }
}

TEST(HttpResponse, AnEndlessHeadIsRefusedInsteadOfBuffered) {
  // No blank line ever comes and the text is longer than kMaxHttpHeadBytes, so kBad is required
  // here where a shorter cut-off head gives kIncomplete.
  std::string text = "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxHttpHeadBytes, 'a');
  THttpHead head;
  EXPECT_EQ(Cut(text, head), THttpCut::kBad);
}

}  // namespace
}  // namespace kesh::bench
