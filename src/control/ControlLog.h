// TControlLogRing: the server's recent log lines for the control socket, bounded by count and
// bytes (the oldest go first), each with a sequence number so a command can show what it logged.
// Owns copies of its lines. The control host's log sink appends (main thread only); the control
// commands read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kesh {

class TControlLogRing {
 public:
  static constexpr size_t kMaxLines = 1000;             // lines kept for `log`
  static constexpr size_t kMaxBytes = 512 * 1024;       // all kept lines together
  static constexpr size_t kMaxLineBytes = 4096;         // a longer line is cut here (marked "...")

  void Append(const std::string& line);
  void Append(const std::vector<std::string>& lines);

  // The sequence number the next appended line will get.
  uint64_t NextSequence() const { return first_ + lines_.size(); }
  // The kept lines numbered `sequence` and later, oldest first.
  std::vector<std::string> Since(uint64_t sequence) const;
  std::vector<std::string> All() const { return Since(first_); }
  size_t Count() const { return lines_.size(); }
  size_t Bytes() const { return bytes_; }

  // `line` cut to kMaxLineBytes at a UTF-8 character boundary.
  static std::string Cut(const std::string& line);

 private:
  std::deque<std::string> lines_;
  uint64_t first_ = 0;  // sequence number of lines_.front()
  size_t bytes_ = 0;
};

}  // namespace kesh
