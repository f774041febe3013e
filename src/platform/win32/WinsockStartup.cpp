#include "platform/win32/WinsockStartup.h"

#include <winsock2.h>

#include <mutex>
#include <stdexcept>

namespace kesh {
namespace {

constexpr WORD kWinsockVersion = MAKEWORD(2, 2);

}  // namespace

void EnsureWinsock() {
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data{};
    if (WSAStartup(kWinsockVersion, &data) != 0) throw std::runtime_error("WSAStartup failed");
    // Left started until the process ends: sockets may be closed by destructors of statics.
  });
}

}  // namespace kesh
