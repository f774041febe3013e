/*
 * Appends lines to a file opened on first use, counting its size from what is already on disk;
 * when the next line would pass the limit, the file gets the rotated name and an empty one starts.
 */
#include "platform/LogFile.h"

#include <filesystem>
#include <system_error>

namespace kesh {
namespace {

constexpr const char* kRotatedSuffix = ".1";

// Our paths are UTF-8; the standard library takes them as such only through char8_t.
std::filesystem::path Utf8Path(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace

void TLogFile::Append(const std::vector<std::string>& lines) {
  if (!out_.is_open()) {
    std::error_code error;
    const auto existing = std::filesystem::file_size(Utf8Path(path_), error);
    size_ = error ? 0 : existing;
    out_.open(Utf8Path(path_), std::ios::binary | std::ios::app);
  }
  for (const std::string& line : lines) {
    // With a 100-byte limit and 95 bytes written, a 9-character line needs 10 more: 105 > 100, so
    // the file rotates first; an empty file takes any line, however long.
    if (size_ + line.size() + 1 > maxBytes_ && size_ > 0) Rotate();
    out_ << line << '\n';
    size_ += line.size() + 1;
  }
  out_.flush();
}

void TLogFile::Rotate() {
  out_.close();
  std::error_code error;
  std::filesystem::remove(Utf8Path(path_ + kRotatedSuffix), error);
  std::filesystem::rename(Utf8Path(path_), Utf8Path(path_ + kRotatedSuffix), error);
  out_.open(Utf8Path(path_), std::ios::binary | std::ios::trunc);
  size_ = 0;
}

}  // namespace kesh
