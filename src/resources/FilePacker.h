// Building whole-file replies: one complete zlib stream of a file's bytes behind a 203 header,
// with every failure turned into a 206 and a line for the log. Opens the file for the length of
// the build only, so plain files hold no descriptor between requests.
// Owns nothing beyond a call. Threads: any (worker threads call it; it touches no shared state
// besides the thread's own compressor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "resources/ReplyCache.h"

namespace kesh {

// A reply body's length travels as an unsigned 32-bit field: a packed file longer than this is
// refused with 206 rather than sent with a wrong length.
inline constexpr uint64_t kMaxReplyBodyBytes = std::numeric_limits<uint32_t>::max();
// Files up to this size are read whole and packed in one call (the faster whole-buffer
// compressor); larger ones stream through zlib, so memory holds little more than the result.
inline constexpr uint64_t kWholeBufferPackBytes = 64ull * 1024 * 1024;

// The 203 reply of the whole file at `path`, or a 206 that is not to be cached, with the reason
// in `problem`, when the file cannot be opened, fails to read, changes size or time while being
// read, or packs to more than kMaxReplyBodyBytes.
TBuiltReply BuildFileReply(const std::string& path);

// For tests: called with the path once the file is open and measured, before it is read, on the
// building thread; lets a test change the file in the middle of a build. Empty to remove.
void SetFileOpenedHookForTests(std::function<void(const std::string& path)> hook);

}  // namespace kesh
