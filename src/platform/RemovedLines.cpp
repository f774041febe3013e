/*
 * Names a list's removed-lines file, appends dated lines by rewriting the whole file as its old
 * text plus the new lines, and reads the lines back with their dates cut off.
 */
#include "platform/RemovedLines.h"

#include <ctime>

#include "platform/Files.h"

namespace kesh {
namespace {

constexpr char kDateSeparator = '\t';
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kRemovedInfix = ".removed";

std::string DateText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

std::string RemovedLinesFileName(const std::string& listFile) {
  size_t slash = listFile.find_last_of('/');
  size_t dot = listFile.find_last_of('.');
  // A dot counts only within the last path part: "a/Pak.txt" gives "a/Pak.removed.txt", while
  // "a.b/Pak" has its dot before the slash and gives "a.b/Pak.removed".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return listFile + kRemovedInfix;
  return listFile.substr(0, dot) + kRemovedInfix + listFile.substr(dot);
}

bool AppendRemovedLines(const std::string& removedFile, const std::vector<std::string>& lines, std::string* error) {
  if (lines.empty()) return true;
  std::string text;
  if (FileExists(removedFile)) {
    std::optional<std::string> old = ReadFileBytes(removedFile, kMaxWholeFileBytes, error);
    if (!old) return false;
    text = std::move(*old);
    // Old text without a final line end gets one, so the first new line does not join its last
    // line.
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += kLineEnd;
  }
  const std::string date = DateText();
  for (const std::string& line : lines) {
    text += date;
    text += kDateSeparator;
    text += line;
    text += kLineEnd;
  }
  return WriteFileAtomic(removedFile, text, error);
}

std::vector<std::string> ReadRemovedLines(const std::string& removedFile) {
  std::vector<std::string> kept;
  if (!FileExists(removedFile)) return kept;
  std::optional<std::vector<std::string>> lines = ReadTextFileLines(removedFile);
  if (!lines) return kept;
  for (std::string& line : *lines) {
    // The date holds no tab, so the text after the first tab is the whole kept line, tabs
    // included; a line without a tab is kept whole.
    size_t tab = line.find(kDateSeparator);
    kept.push_back(tab == std::string::npos ? std::move(line) : line.substr(tab + 1));
  }
  return kept;
}

}  // namespace kesh
