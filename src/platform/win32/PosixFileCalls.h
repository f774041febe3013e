// pread() for the Windows build, where the C runtime lacks it: the providers read files at an
// offset through C runtime descriptors. Included ahead of every source of the Windows build (the
// compiler's -include), so shared code reads files the same way on both systems.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Reads up to `count` bytes at `offset` without moving the descriptor's position; returns the
// count read, 0 at the end, -1 with errno set on failure.
ssize_t pread(int fd, void* buffer, size_t count, std::int64_t offset);
#endif
