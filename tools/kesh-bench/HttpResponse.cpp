/*
 * Parses an HTTP/1.x response head from a byte buffer into its status, head length, Content-Length
 * and close flag, without keeping the bytes. The caller retries with more bytes on kIncomplete.
 * The head argument is written only when the result is kComplete.
 */
#include "HttpResponse.h"

#include <charconv>
#include <string_view>

namespace kesh::bench {
namespace {

// Folds case for ASCII letters only, which is enough for header names and tokens.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Strips spaces and tabs from both ends, plus any trailing CR.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

THttpCut CutHttpHead(const char* data, size_t length, THttpHead& head) {
  std::string_view text(data, length);
  size_t end = text.find("\r\n\r\n");
  // Without the blank line, more than kMaxHttpHeadBytes already buffered means the head can never
  // fit.
  if (end == std::string_view::npos) return length > kMaxHttpHeadBytes ? THttpCut::kBad : THttpCut::kIncomplete;
  if (end + 4 > kMaxHttpHeadBytes) return THttpCut::kBad;
  // Keeps the CRLF of the last header line, so every line the loop below reads ends in CRLF.
  std::string_view lines = text.substr(0, end + 2);

  // Status line: "HTTP/1.x NNN reason".
  size_t eol = lines.find("\r\n");
  std::string_view status = lines.substr(0, eol);
  // The status line needs at least 12 characters with a space after the version, and offsets 9 to
  // 11 must parse fully as the code. "HTTP/1.1 200 OK" gives 200.
  if (status.substr(0, 7) != "HTTP/1." || status.size() < 12 || status[8] != ' ') return THttpCut::kBad;
  int code = 0;
  auto [codeEnd, codeError] = std::from_chars(status.data() + 9, status.data() + 12, code);
  if (codeError != std::errc() || codeEnd != status.data() + 12) return THttpCut::kBad;

  THttpHead parsed;
  parsed.status = code;
  parsed.headBytes = end + 4;
  // HTTP/1.0 defaults to closing; a Connection header below can change it either way.
  parsed.close = status.substr(0, 8) == "HTTP/1.0";
  bool haveLength = false;
  lines.remove_prefix(eol + 2);
  while (!lines.empty()) {
    eol = lines.find("\r\n");
    std::string_view line = lines.substr(0, eol);
    lines.remove_prefix(eol + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return THttpCut::kBad;
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "Content-Length")) {
      // The whole trimmed value must be a number, and a repeated Content-Length overwrites the
      // earlier one.
      auto [valueEnd, valueError] = std::from_chars(value.data(), value.data() + value.size(), parsed.contentLength);
      if (valueError != std::errc() || valueEnd != value.data() + value.size()) return THttpCut::kBad;
      haveLength = true;
    } else if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      if (!EqualsIgnoringCase(value, "identity")) return THttpCut::kBad;
    } else if (EqualsIgnoringCase(name, "Connection")) {
      if (EqualsIgnoringCase(value, "close")) parsed.close = true;
      if (EqualsIgnoringCase(value, "keep-alive")) parsed.close = false;
    }
  }
  // Responses that never carry a body need no length.
  bool bodiless = code == 204 || code == 304 || (code >= 100 && code < 200);
  // 204, 304 and 1xx responses need no Content-Length; any other status without one is kBad.
  if (!haveLength && !bodiless) return THttpCut::kBad;
  head = parsed;
  return THttpCut::kComplete;
}

}  // namespace kesh::bench
