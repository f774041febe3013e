// Single DES on 8-byte blocks, driven by a key schedule held as 128 bytes.
// The 128 bytes are the sixteen rounds of two 32-bit words, each little-endian, in exactly the
// order OpenSSL's DES_set_key_unchecked stores them; archives store this form and clients
// receive it, so it must not be replaced by any other key form. A TDesBlockCipher owns a copy
// of its schedule. Used by the chained cipher and the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kesh {

inline constexpr std::size_t kDesBlockSize = 8;
inline constexpr std::size_t kDesKeySize = 8;
inline constexpr std::size_t kDesKeyScheduleSize = 128;  // 16 rounds x 2 words x 4 bytes
using TDesKeySchedule = std::array<std::uint8_t, kDesKeyScheduleSize>;

// The schedule of an 8-byte key used as given: parity bits are not adjusted, weak keys are
// not refused.
TDesKeySchedule MakeDesKeySchedule(std::span<const std::uint8_t, kDesKeySize> key);

class TDesBlockCipher {
 public:
  explicit TDesBlockCipher(std::span<const std::uint8_t, kDesKeyScheduleSize> schedule);

  // Both work in place on one block.
  void EncryptBlock(std::span<std::uint8_t, kDesBlockSize> block) const;
  void DecryptBlock(std::span<std::uint8_t, kDesBlockSize> block) const;

 private:
  // The schedule's words in host order, as the library's DES_key_schedule holds them.
  std::array<std::uint32_t, kDesKeyScheduleSize / 4> words_{};
  // Where the system's cipher takes keys rather than schedules (CNG on Windows): its key object,
  // made once from the key the schedule was built from. Unused on Linux.
  std::shared_ptr<const void> systemKey_;
};

}  // namespace kesh
