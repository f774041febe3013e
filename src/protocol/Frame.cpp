#include "protocol/Frame.h"

#include "protocol/Messages.h"

namespace kesh {

std::string_view ExtractFrame(std::string_view source, char startChar, char endChar, std::string_view& message) {
  message = {};
  const std::size_t start = source.find(startChar);
  if (start == std::string_view::npos) return {};  // no frame begins here: drop it all
  std::string_view afterStart = source.substr(start + 1);
  const std::size_t end = afterStart.find(endChar);
  if (end == std::string_view::npos) return source.substr(start);  // keep the incomplete frame for the next read
  message = afterStart.substr(0, end);
  return afterStart.substr(end + 1);
}

void ProcessFrames(std::string& pending, const TFrameHandler& onMessage) {
  // Work on our own copy so that a handler that appends to pending (a nested read) cannot
  // invalidate the views we hand out.
  std::string work;
  work.swap(pending);
  std::string_view rest = work;
  while (rest.size() >= 2 && rest.find(kFrameEnd) != std::string_view::npos) {
    std::string_view message;
    rest = ExtractFrame(rest, kFrameStart, kFrameEnd, message);
    if (message.empty()) break;
    if (message.size() < kRequestHeaderChars) continue;
    if (!onMessage(message.substr(0, kRequestHeaderChars), message.substr(kRequestHeaderChars))) break;
  }
  pending.insert(0, rest);
}

std::string BuildFrame(std::string_view headerText, std::string_view bodyText) {
  std::string frame;
  frame.reserve(headerText.size() + bodyText.size() + 2);
  frame += kFrameStart;
  frame += headerText;
  frame += bodyText;
  frame += kFrameEnd;
  return frame;
}

}  // namespace kesh
