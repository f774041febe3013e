// The socket layer's error vocabulary: the exception it raises, its fixed message texts, and the
// thread's last socket error in which a send or receive that would block reads 10035.
// Owns nothing but a thread-local integer. Used by the socket classes and by their callers, who
// read WSAGetLastError() after a send returned -1 to tell "would block" from a real failure.
#pragma once

#include <stdexcept>
#include <string>

namespace kesh {

// The code callers compare the last socket error with after a send returned -1.
constexpr int kWSAEWOULDBLOCK = 10035;

// The error event's code for a listen or connect attempt without an address.
constexpr int kNoAddressErrorCode = 1110;

// The thread's last socket error as the layer left it: kWSAEWOULDBLOCK for a send or receive
// that would have blocked, the system's error number for any other failure.
int WSAGetLastError();
void WSASetLastError(int code);

// The system's error number as the last socket error: every would-block form becomes
// kWSAEWOULDBLOCK, any other number stays as it is.
int SocketErrorFromErrno(int systemCode);

class ESocketError : public std::runtime_error {
 public:
  explicit ESocketError(const std::string& message) : std::runtime_error(message) {}
};

// Message texts of ESocketError.
inline constexpr const char* kNoAddressMessage = "No address specified";
inline constexpr const char* kListenOnOpenMessage = "Can't listen on an open socket";
inline constexpr const char* kCreateSocketMessage = "Can't create new socket";
inline constexpr const char* kAlreadyOpenMessage = "Socket already open";
inline constexpr const char* kChangeWhileActiveMessage = "Can't change value while socket is active";

// "Windows socket error: <system text> (<code>), on API '<api>'" for a failed call.
std::string WindowsSocketErrorMessage(int systemCode, const std::string& api);
// "Asynchronous socket error <code>" for a notification that carried an error.
std::string AsyncSocketErrorMessage(int code);

}  // namespace kesh
