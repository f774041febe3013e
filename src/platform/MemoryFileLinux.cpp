/*
 * Copies the bytes into an anonymous memfd with write, then maps the same pages read-only and
 * shared; the destructor releases the mapping and the descriptor together.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/MemoryFile.h"

namespace kesh {

std::unique_ptr<TMemoryFile> TMemoryFile::Make(const uint8_t* bytes, size_t size) {
  if (size == 0) return nullptr;
  int fd = memfd_create("kesh-reply", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // Written with write(), not through the mapping: the pages are filled without a fault each.
  size_t written = 0;
  while (written < size) {
    ssize_t wrote = ::write(fd, bytes + written, size - written);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of zero bytes would never advance, so it fails the call as an error does, closing
    // the descriptor.
    if (wrote <= 0) {
      ::close(fd);
      return nullptr;
    }
    written += static_cast<size_t>(wrote);
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TMemoryFile>(new TMemoryFile(fd, static_cast<const uint8_t*>(map), size));
}

TMemoryFile::~TMemoryFile() {
  ::munmap(const_cast<uint8_t*>(data_), size_);
  ::close(fd_);
}

}  // namespace kesh
