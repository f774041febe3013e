#include "net/SocketError.h"

#include "net/SocketSystem.h"

namespace kesh {
namespace {

thread_local int tLastSocketError = 0;

}  // namespace

int WSAGetLastError() { return tLastSocketError; }

void WSASetLastError(int code) { tLastSocketError = code; }

int SocketErrorFromErrno(int systemCode) {
  if (SocketWouldBlock(systemCode) || SocketConnectPending(systemCode)) return kWSAEWOULDBLOCK;
  return systemCode;
}

std::string WindowsSocketErrorMessage(int systemCode, const std::string& api) {
  // Codes the layer made up itself (kWSAEWOULDBLOCK) have no system text on Linux; the text
  // says so.
  return "Windows socket error: " + SocketErrorText(systemCode) + " (" + std::to_string(systemCode) +
         "), on API '" + api + "'";
}

std::string AsyncSocketErrorMessage(int code) { return "Asynchronous socket error " + std::to_string(code); }

}  // namespace kesh
