// Anonymous in-memory files for bytes that many sockets send unchanged: a socket can take such a
// file's pages by reference (sendfile) instead of copying the bytes for every send. The file is
// written once and then only read, through a read-only mapping of the same pages, so the bytes
// cost their memory once. Where the system has no such files (Windows), Make gives nothing and
// callers keep the bytes on the heap.
// Owns the descriptor and the mapping. Any thread; the bytes never change after Make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kesh {

class TMemoryFile {
 public:
  // A file holding a copy of `size` bytes (size > 0), or null when the system cannot make one.
  static std::unique_ptr<TMemoryFile> Make(const uint8_t* bytes, size_t size);
  ~TMemoryFile();
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  int Descriptor() const { return fd_; }

 private:
  TMemoryFile(int fd, const uint8_t* data, size_t size) : fd_(fd), data_(data), size_(size) {}

  int fd_;
  const uint8_t* data_;
  size_t size_;
};

}  // namespace kesh
