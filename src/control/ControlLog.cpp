/*
 * Keeps recent log lines in a deque, each line first cut to kMaxLineBytes, and drops the oldest
 * lines while either the count bound or the byte bound is passed. first_ counts the dropped lines,
 * so a line's sequence number never changes, and Since turns a sequence into a deque index by
 * subtracting first_.
 */
#include "control/ControlLog.h"

namespace kesh {
namespace {

constexpr const char* kCutMark = "...";

}  // namespace

std::string TControlLogRing::Cut(const std::string& line) {
  if (line.size() <= kMaxLineBytes) return line;
  // Example: a 5000-byte line keeps at most 4093 bytes, plus the 3-byte mark makes 4096.
  size_t keep = kMaxLineBytes - std::char_traits<char>::length(kCutMark);
  // Back off continuation bytes so a multi-byte character is never split.
  while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0u) == 0x80u) --keep;
  return line.substr(0, keep) + kCutMark;
}

void TControlLogRing::Append(const std::string& line) {
  lines_.push_back(Cut(line));
  bytes_ += lines_.back().size();
  // A cut line is at most 4096 bytes, far below kMaxBytes, so this loop stops before it removes
  // the line just added.
  while (lines_.size() > kMaxLines || bytes_ > kMaxBytes) {
    bytes_ -= lines_.front().size();
    lines_.pop_front();
    ++first_;
  }
}

void TControlLogRing::Append(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) Append(line);
}

std::vector<std::string> TControlLogRing::Since(uint64_t sequence) const {
  // A sequence already dropped starts at the oldest kept line; NextSequence or later gives an
  // empty result.
  if (sequence < first_) sequence = first_;
  std::vector<std::string> lines;
  for (uint64_t i = sequence - first_; i < lines_.size(); ++i) lines.push_back(lines_[i]);
  return lines;
}

}  // namespace kesh
