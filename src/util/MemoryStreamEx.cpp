#include "util/MemoryStreamEx.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kesh {
namespace {

constexpr const char* kOutOfMemoryMessage = "Out of memory while expanding memory stream";
constexpr const char* kNegativeSizeMessage = "Invalid stream size";
constexpr const char* kWriteErrorMessage = "Stream write error";

}  // namespace

int64_t TMemoryStreamEx::AdjustCapacity(int64_t requested) const {
  int64_t capacity = requested;
  if (capacity > 0 && capacity != FSize) {
    // Anything beyond the limit fails below; checking first keeps the rounding from overflowing.
    if (capacity > kMaxCapacity) throw EStreamError(kOutOfMemoryMessage);
    capacity = (capacity + kMemoryDelta - 1) / kMemoryDelta * kMemoryDelta;
  }
  if (capacity > kMaxCapacity) throw EStreamError(kOutOfMemoryMessage);
  return capacity;
}

void TMemoryStreamEx::SetCapacity(int64_t capacity) {
  if (capacity == FCapacity) return;
  if (capacity == 0) {
    FMemory.reset();
    FCapacity = 0;
    return;
  }
  // realloc of a null block allocates; on failure the old block stays as it was.
  void* grown = std::realloc(FMemory.get(), static_cast<size_t>(capacity));
  if (!grown) throw EStreamError(kOutOfMemoryMessage);
  (void)FMemory.release();
  FMemory.reset(static_cast<uint8_t*>(grown));
  FCapacity = static_cast<int32_t>(capacity);
}

int64_t TMemoryStreamEx::Read(void* buffer, int64_t count) {
  if (FPosition < 0 || count < 0) return 0;
  int64_t available = FSize - FPosition;
  if (available <= 0) return 0;
  const int64_t n = std::min(available, count);
  if (n > 0) std::memcpy(buffer, FMemory.get() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStreamEx::Read(std::span<uint8_t> bytes, int64_t offset, int64_t count) {
  const auto room = static_cast<int64_t>(bytes.size());
  if (offset < 0 || offset > room || count < 0) return 0;
  return Read(bytes.data() + offset, std::min(count, room - offset));
}

int64_t TMemoryStreamEx::Write(const void* buffer, int64_t count) {
  if (FPosition < 0 || count < 0) return 0;
  // A position seeked far beyond the limit must not overflow the sum below.
  if (FPosition > kMaxCapacity || count > kMaxCapacity) throw EStreamError(kOutOfMemoryMessage);
  const int64_t end = FPosition + count;
  if (end <= 0) return 0;
  if (end > FSize) {
    if (end > FCapacity) SetCapacity(AdjustCapacity(end));
    // Bytes between the old end and a position seeked past it would otherwise be whatever the
    // allocator left there, and they go out on the wire.
    if (FPosition > FSize) std::memset(FMemory.get() + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  if (count > 0) std::memcpy(FMemory.get() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStreamEx::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      FPosition = offset;
      break;
    case TSeekOrigin::soCurrent:
      FPosition += offset;
      break;
    case TSeekOrigin::soEnd:
      FPosition = FSize + offset;
      break;
  }
  return FPosition;
}

void TMemoryStreamEx::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError(kNegativeSizeMessage);
  const int64_t oldPosition = FPosition;
  SetCapacity(AdjustCapacity(newSize));
  if (newSize > FSize) std::memset(FMemory.get() + FSize, 0, static_cast<size_t>(newSize - FSize));
  FSize = newSize;
  if (oldPosition > newSize) Seek(0, TSeekOrigin::soEnd);
}

void TMemoryStreamEx::Clear() {
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
  FLength = 0;
}

void TMemoryStreamEx::SaveToStream(TMemoryStreamEx& target) const {
  const int64_t size = FSize;  // saving into itself changes FSize while writing
  if (size == 0) return;
  int64_t written;
  if (&target == this) {
    // Growing the target would move the very block being copied from.
    std::vector<uint8_t> copy(FMemory.get(), FMemory.get() + size);
    written = target.Write(copy.data(), size);
  } else {
    written = target.Write(FMemory.get(), size);
  }
  if (written != size) throw EStreamError(kWriteErrorMessage);
}

}  // namespace kesh
