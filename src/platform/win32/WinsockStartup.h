// Winsock's once-per-process start (WSAStartup). Every unit that makes or polls sockets on
// Windows calls EnsureWinsock first; it is cheap after the first call and safe from any thread.
#pragma once

namespace kesh {

void EnsureWinsock();

}  // namespace kesh
