// Helpers every fuzz target shares: the check that stops a run with a message, a scratch folder
// for the files a target writes (made once per process, removed at a normal exit), whole-file
// writes, and the checks a micro client would make of a reply block. Owns only the scratch folder.
// Included by the targets in fuzz/ and by the seed maker.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "protocol/ClientFrames.h"
#include "protocol/Messages.h"
#include "resources/Resources.h"

namespace kesh::fuzz {

// A broken invariant: libFuzzer reports the abort and keeps the input that caused it.
[[noreturn]] inline void Fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void Check(bool condition, std::string_view what) {
  if (!condition) Fail(what);
}

// The process's scratch folder, with a trailing '/'.
class ScratchFolder {
 public:
  static const std::string& Path() {
    static ScratchFolder folder;
    return folder.path_;
  }

 private:
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kesh-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make the scratch folder");
    path_ = pattern + "/";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path_;
};

// Replaces the file at `path` (its folder must exist) with the bytes.
inline void WriteWholeFile(const std::string& path, const void* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot write " + path);
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t wrote = write(fd, bytes + done, size - done);
    if (wrote <= 0) Fail("cannot write " + path);
    done += static_cast<size_t>(wrote);
  }
  close(fd);
}

inline void WriteWholeFile(const std::string& path, std::string_view bytes) {
  WriteWholeFile(path, bytes.data(), bytes.size());
}

// Whether `packed` is exactly one complete zlib stream (nothing after it).
inline bool InflatesWhole(const uint8_t* packed, size_t size) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  std::vector<uint8_t> scrap(64 * 1024);
  stream.next_in = const_cast<Bytef*>(packed);
  stream.avail_in = static_cast<uInt>(size);
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = scrap.data();
    stream.avail_out = static_cast<uInt>(scrap.size());
    result = inflate(&stream, Z_NO_FLUSH);
  }
  bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return whole;
}

// One whole reply block as a micro client checks it: a known code, the body's checksum, a
// header-only login reply, and a body packed by the server that inflates. (A not-available
// summary carries its body, so 206 may have one.)
inline void CheckReplyBlock(const TReplyBlock& block) {
  const TReplyHeader& header = block.Header;
  Check(header.Signature == kReplySignature, "reply signature");
  Check(header.Length == block.Body.size(), "reply length");
  Check(header.Checksum == BodyChecksum(block.Body.data(), block.Body.size()), "reply checksum");
  switch (header.Code) {
    case kReplyStoredData:
    case kReplyNotAvailable:
      break;
    case kReplyPackedData:
      Check(block.Body.empty() || InflatesWhole(block.Body.data(), block.Body.size()), "packed reply inflates");
      break;
    case kReplyLoginAccepted:
    case kReplyLoginRefused:
      Check(block.Body.empty(), "header-only reply has no body");
      break;
    default:
      Fail("unknown reply code " + std::to_string(header.Code));
  }
}

// Checks that `bytes` is exactly one well-formed reply block; returns its header.
inline TReplyHeader CheckSingleReply(const uint8_t* bytes, size_t size) {
  TReplyBlock block;
  Check(CutReplyBlock(bytes, size, block, UINT32_MAX) == TReplyCut::kComplete, "a whole reply block");
  Check(block.BlockSize == size, "nothing after the reply block");
  CheckReplyBlock(block);
  return block.Header;
}

}  // namespace kesh::fuzz
