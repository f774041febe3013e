// The DES key schedule as archives and clients carry it (128 bytes, see Des.h) is a fixed
// selection of the key's bits: every schedule bit is a copy of one key bit or always zero. This
// unit holds that selection as a table, so the schedule can be built from a key, and the key read
// back from a schedule, without the library that defined the layout; Windows' CNG takes keys,
// not schedules. Stateless; used by the Windows DES and by the tests that check the table
// against the library on Linux.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "crypto/Des.h"

namespace kesh {

using TDesKey = std::array<std::uint8_t, kDesKeySize>;

// The schedule of `key`, bit for bit the one MakeDesKeySchedule gives on Linux.
TDesKeySchedule DesScheduleFromKeyBits(std::span<const std::uint8_t, kDesKeySize> key);
// The key whose schedule `schedule` is (parity bits zero). Returns false when no key makes this
// schedule (a hand-made or damaged one); `key` then holds the bits read first for each key bit.
bool DesKeyFromSchedule(std::span<const std::uint8_t, kDesKeyScheduleSize> schedule, TDesKey& key);

}  // namespace kesh
