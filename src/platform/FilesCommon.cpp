// The parts of the file unit that need no system call: folder lookup by name over ListFolder,
// text splitting, ASCII case helpers and path spelling. Files.cpp (Linux) and win32/FilesWin.cpp
// (Windows) hold the system side.
#include <algorithm>

#include "platform/CodePage.h"
#include "platform/Files.h"

namespace kesh {
namespace {

// Only bytes 'A' through 'Z' change, and no locale is consulted.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Scans the whole listing. An exact spelling returns at once; otherwise the first case-insensitive
// match in readdir order is kept. An unreadable parent gives nullopt.
std::optional<std::string> FindChildFolder(const std::string& parent, std::string_view name) {
  std::optional<std::string> found;
  for (const FolderEntry& entry : ListFolder(parent)) {
    if (!entry.isFolder || !EqualsIgnoreAsciiCase(entry.name, name)) continue;
    if (entry.name == name) return entry.name;
    if (!found) found = entry.name;
  }
  return found;
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c != '\r' && c != '\n') {
      ++pos;
      continue;
    }
    lines.emplace_back(text.substr(start, pos - start));
    // CR LF counts as one break, and a lone CR or LF each ends a line. Example: "a\r\n\nb" gives
    // "a", "" and "b".
    pos += (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    start = pos;
  }
  // Only a non-empty tail adds a line, so a final break adds none and empty text gives no lines.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::optional<std::vector<std::string>> ReadTextFileLines(const std::string& path, std::string* error) {
  std::optional<std::string> bytes = ReadFileBytes(path, kMaxWholeFileBytes, error);
  if (!bytes) return std::nullopt;
  // Decoding comes before splitting, so the breaks are looked for in the decoded UTF-8.
  return SplitTextLines(DecodeTextBytes(*bytes));
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  // Texts of different lengths fail before any byte is compared.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
  return out;
}

std::string IncludeTrailingSlash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace kesh
