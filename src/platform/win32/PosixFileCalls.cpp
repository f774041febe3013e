#include "platform/win32/PosixFileCalls.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

// Workers read one shared library or archive descriptor at the same time: a read that carries its
// own offset is safe for that, as the system runs synchronous reads on one handle one at a time,
// each at the offset given (the handle's position moves, but nothing here uses it).
ssize_t pread(int fd, void* buffer, size_t count, std::int64_t offset) {
  const intptr_t handle = _get_osfhandle(fd);
  if (handle == -1 || offset < 0) {
    errno = EBADF;
    return -1;
  }
  // ReadFile takes 32-bit counts; a shorter read is allowed here as it is for pread.
  const DWORD wanted = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle), buffer, wanted, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(got);
}
