// The interest and readiness bits the event loop and its pollers share, independent of any
// system's own values.
#pragma once

#include <cstdint>

namespace kesh {

enum FdEvents : uint32_t {
  kFdReadable = 1u << 0,
  kFdWritable = 1u << 1,
  kFdError = 1u << 2,   // error or hang-up; always reported, never needs asking for
};

}  // namespace kesh
