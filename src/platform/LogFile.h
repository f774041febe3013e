// A log file for a server without a terminal (the Windows service): log lines appended as they
// are shown, the file rotated by size so it never grows without bound. Owns the open file.
// Called on the event loop's thread by the headless runner's output.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kesh {

class TLogFile {
 public:
  // Past this size the file becomes `<name>.1` (replacing an older one) and a new file starts.
  static constexpr uint64_t kMaxLogFileBytes = 8ull * 1024 * 1024;

  explicit TLogFile(std::string path, uint64_t maxBytes = kMaxLogFileBytes)
      : path_(std::move(path)), maxBytes_(maxBytes) {}
  // Appends each line and a line end, and flushes (a crash loses nothing already logged).
  // A file that cannot be written loses the lines: there is nowhere else to report it.
  void Append(const std::vector<std::string>& lines);
  const std::string& Path() const { return path_; }

 private:
  void Rotate();

  std::string path_;
  std::ofstream out_;
  uint64_t maxBytes_;
  uint64_t size_ = 0;
};

}  // namespace kesh
