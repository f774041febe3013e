// TMemoryStreamEx: a growable in-memory byte stream with 8 KiB capacity steps and an extra
// consumer cursor (`Length`) that the stream itself only ever resets. Each client object keeps
// its send queues in these: replies are appended with Write, sent from Memory() + Length(), and
// once everything is sent Length and the position go back to 0 so the block is reused unfreed.
// Owns its block (freed by Clear and on destruction). Not locked: one owner, one thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>

namespace kesh {

// A stream failure: the block could not grow, a size was refused, or a copy came up short.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TMemoryStreamEx {
 public:
  // Capacity grows in steps of this many bytes.
  static constexpr int64_t kMemoryDelta = 8192;
  // The capacity is a signed 32-bit count: the largest multiple of the step that fits.
  static constexpr int64_t kMaxCapacity = (INT32_MAX / kMemoryDelta) * kMemoryDelta;

  TMemoryStreamEx() = default;
  ~TMemoryStreamEx() { Clear(); }
  TMemoryStreamEx(const TMemoryStreamEx&) = delete;
  TMemoryStreamEx& operator=(const TMemoryStreamEx&) = delete;

  // Copies up to `count` bytes from the position on and advances it; returns the bytes copied
  // (0 when the position is negative or at/after the end, or `count` is negative).
  int64_t Read(void* buffer, int64_t count);
  // The same into `bytes` from index `offset`; never writes outside `bytes`.
  int64_t Read(std::span<uint8_t> bytes, int64_t offset, int64_t count);
  // Copies `count` bytes to the position, growing size and capacity as needed (never shrinking),
  // and advances the position; returns `count`, or 0 without effect for a negative position or
  // count. Writing past the end fills the gap with zero bytes. Throws EStreamError when the
  // block cannot grow; the stream is then unchanged.
  int64_t Write(const void* buffer, int64_t count);
  int64_t Write(std::span<const uint8_t> bytes) { return Write(bytes.data(), static_cast<int64_t>(bytes.size())); }
  // Moves the position without clamping; returns the new position.
  int64_t Seek(int64_t offset, TSeekOrigin origin);
  // Sets the capacity and the size (new bytes read as zero); a position beyond the new size moves
  // to the end. Throws EStreamError for a negative size or when the block cannot be allocated.
  void SetSize(int64_t newSize);
  // Frees the block; size, position and Length go to 0.
  void Clear();
  // Appends all of this stream's bytes to `target` at its position.
  void SaveToStream(TMemoryStreamEx& target) const;

  // The block, owned by the stream; valid until the next call that may change the capacity.
  uint8_t* Memory() { return FMemory.get(); }
  const uint8_t* Memory() const { return FMemory.get(); }
  int64_t Position() const { return FPosition; }
  void SetPosition(int64_t position) { FPosition = position; }
  int64_t Size() const { return FSize; }
  int32_t Capacity() const { return FCapacity; }
  // The owner's consumer cursor: bytes from the start already consumed.
  int32_t Length() const { return FLength; }
  void SetLength(int32_t length) { FLength = length; }

 private:
  struct FreeBlock {
    void operator()(uint8_t* block) const { std::free(block); }
  };

  // Rounds a requested capacity up to the step (unless it is the current size) and checks it.
  int64_t AdjustCapacity(int64_t requested) const;
  void SetCapacity(int64_t capacity);

  std::unique_ptr<uint8_t, FreeBlock> FMemory;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int32_t FCapacity = 0;
  int32_t FLength = 0;
};

}  // namespace kesh
