/*
 * Builds the reply for one whole file: it opens the file, records its size and time stamp, then
 * either reads it all and packs it in one call or streams it through the packer. It then checks
 * that the byte count and stamp still match before it writes a header with the body checksum into
 * the space left at the front of the block. Every failure, including any exception, becomes a
 * not-available reply flagged as not to be kept, with a reason for the log. A mutex-guarded hook
 * lets tests act between the measuring and the reading.
 */
#include "resources/FilePacker.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/Files.h"
#include "protocol/Messages.h"
#include "resources/Resources.h"

namespace kesh {
namespace {

// Closes the descriptor when the build ends, however it ends.
struct FileCloser {
  // Negative when the open failed, so the destructor then has nothing to close.
  int fd;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

// Throws instead of returning empty, so a failed stat inside BuildFileReply ends in its catch and
// becomes a refusal.
TFileStamp StampOf(int fd) {
  const std::optional<TFileStamp> stamp = DescriptorStamp(fd);
  if (!stamp) throw std::runtime_error(std::string("fstat failed: ") + std::strerror(errno));
  return *stamp;
}

// Reads the whole file into memory; one byte more than its size is asked for, so growth shows.
std::vector<uint8_t> ReadWhole(int fd, int64_t size) {
  // Example: stat said 100 bytes, the file now holds 105; 101 bytes are read, 101 differs from
  // 100, and the build is refused instead of sending a truncated copy.
  std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("read failed: ") + std::strerror(errno));
    }
    // End of file: a file that shrank leaves done below the size, and that mismatch is caught by
    // the caller.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::mutex gHookLock;
std::function<void(const std::string&)> gFileOpenedHook;

// The hook is copied under the lock and called outside it, so a hook that calls
// SetFileOpenedHookForTests does not deadlock on the non-recursive mutex.
void RunFileOpenedHook(const std::string& path) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> guard(gHookLock);
    hook = gFileOpenedHook;
  }
  if (hook) hook(path);
}

// The false flag marks the reply as one that must not be kept, so the next request tries the file
// again.
TBuiltReply Refused(const std::string& path, const std::string& why) {
  return {HeaderOnlyReply(kReplyNotAvailable), false, "无法读取文件: " + path + " (" + why + ")"};
}

}  // namespace

TBuiltReply BuildFileReply(const std::string& path) {
  std::string error;
  FileCloser file{OpenRegularFileForReading(path, &error)};
  if (file.fd < 0) return {HeaderOnlyReply(kReplyNotAvailable), false, "无法打开文件: " + path + " (" + error + ")"};
  try {
    const TFileStamp before = StampOf(file.fd);
    RunFileOpenedHook(path);
    std::vector<uint8_t> block;
    uint64_t readBytes = 0;
    // Example: a 10 MiB file takes the whole-buffer path; a 100 MiB file streams, with the reply
    // limit passed in.
    if (static_cast<uint64_t>(before.size) <= kWholeBufferPackBytes) {
      std::vector<uint8_t> bytes = ReadWhole(file.fd, before.size);
      readBytes = bytes.size();
      // On a size mismatch the block stays empty, and the check below refuses before its size is
      // used, so the subtraction that follows never sees an empty block.
      if (readBytes == static_cast<uint64_t>(before.size)) block = PackBuffer(bytes.data(), bytes.size(), kReplyHeaderSize);
    } else {
      block = PackFile(file.fd, kReplyHeaderSize, &readBytes, kMaxReplyBodyBytes);
    }
    // A file written while it was read would give a reply that is neither its old nor its new
    // contents: refuse it for now (the next request tries again).
    if (readBytes != static_cast<uint64_t>(before.size) || !(StampOf(file.fd) == before)) {
      return Refused(path, "changed while being read");
    }
    // Both packers leave kReplyHeaderSize bytes free at the front for the header written below.
    const size_t packedSize = block.size() - kReplyHeaderSize;
    if (packedSize > kMaxReplyBodyBytes) {
      return Refused(path, "packed size " + std::to_string(packedSize) + " bytes exceeds the reply limit of " +
                               std::to_string(kMaxReplyBodyBytes));
    }
    // The checksum covers the packed body only, not the header it goes into.
    auto header = BuildReplyHeader(kReplyPackedData, BodyChecksum(block.data() + kReplyHeaderSize, packedSize),
                                   static_cast<uint32_t>(packedSize));
    std::memcpy(block.data(), header.data(), kReplyHeaderSize);
    return {MakeSharedReply(std::move(block)), true, {}};
  } catch (const std::exception& failure) {
    return Refused(path, failure.what());
  }
}

void SetFileOpenedHookForTests(std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::mutex> guard(gHookLock);
  gFileOpenedHook = std::move(hook);
}

}  // namespace kesh
