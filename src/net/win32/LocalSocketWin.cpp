// The control channel's transport on Windows: a named pipe (Winsock has AF_UNIX only since
// Windows 10 1803, and Wine not at all), open only to the server's account, administrators and
// the system. The event loop watches sockets only, so each pipe connection is relayed onto a
// socket pair by two threads of its own: the loop sees an ordinary stream socket. An acceptor
// thread waits for pipe clients and hands the loop's ends over through a queue and a wake-up
// socket (the listener's descriptor).
#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "net/LocalSocket.h"
#include "net/SocketSystem.h"
#include "platform/win32/WideText.h"

namespace kesh {
namespace {

constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\";
constexpr std::wstring_view kOurPipeFolder = L"kesh-update-server\\";
constexpr size_t kMaxPipeNameChars = 256;        // the system's limit for the whole name
constexpr DWORD kPipeBufferBytes = 16 * 1024;
constexpr size_t kRelayChunkBytes = 16 * 1024;
constexpr DWORD kConnectWaitMs = 5000;            // for a free instance when every one is busy
constexpr DWORD kProbeWaitMs = 1;

std::string LastErrorText() { return SystemErrorText(GetLastError()); }

// The pipe that stands for `path`: a pipe name as given, else one derived from the full path
// (letter case folded, as the file system ignores it), hashed when too long for a pipe name.
std::wstring PipeNameFor(const std::string& path) {
  std::wstring wide = Utf8ToWide(path);
  if (wide.starts_with(kPipePrefix)) return wide;
  std::wstring full = WidePath(path);
  CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
  for (wchar_t& c : full) {
    if (c == L'\\') c = L'/';
  }
  std::wstring name = std::wstring(kPipePrefix) + std::wstring(kOurPipeFolder) + full;
  if (name.size() < kMaxPipeNameChars) return name;
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (wchar_t c : full) hash = (hash ^ static_cast<uint64_t>(c)) * 1099511628211ull;
  wchar_t digits[17];
  swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return std::wstring(kPipePrefix) + std::wstring(kOurPipeFolder) + digits;
}

// Access for the account running the server, administrators and the system; nobody else.
class TPipeSecurity {
 public:
  TPipeSecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    wchar_t* sid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")(A;;GA;;;BA)(A;;GA;;;SY)";
      LocalFree(sid);
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
    }
    CloseHandle(token);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~TPipeSecurity() {
    if (descriptor_) LocalFree(descriptor_);
  }
  TPipeSecurity(const TPipeSecurity&) = delete;
  TPipeSecurity& operator=(const TPipeSecurity&) = delete;
  // nullptr when the descriptor could not be made: then no pipe is opened at all.
  SECURITY_ATTRIBUTES* Attributes() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// Waits for an overlapped operation on `handle`; false when it failed (GetLastError says why).
bool Finish(HANDLE handle, OVERLAPPED& operation, BOOL started, DWORD& transferred) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(handle, &operation, &transferred, TRUE) != FALSE;
}

bool PipeWriteAll(HANDLE pipe, const char* data, size_t size, HANDLE event) {
  while (size > 0) {
    OVERLAPPED operation{};
    operation.hEvent = event;
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, kRelayChunkBytes));
    if (!Finish(pipe, operation, WriteFile(pipe, data, chunk, nullptr, &operation), written) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// One relayed connection: the pipe and the relay's end of the socket pair, closed when both
// directions are done.
struct TRelay {
  HANDLE pipe;
  int socket;
  std::atomic<int> running{2};

  void Done() {
    if (--running > 0) return;
    CloseHandle(pipe);
    SocketClose(socket);
    delete this;
  }

  // Client to server: pipe reads go out on the socket; the client's end closes the socket's
  // sending side, which the server reads as the end of the request.
  void PipeToSocket() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<char> buffer(kRelayChunkBytes);
    for (;;) {
      OVERLAPPED operation{};
      operation.hEvent = event;
      DWORD got = 0;
      if (!Finish(pipe, operation, ReadFile(pipe, buffer.data(), kRelayChunkBytes, nullptr, &operation), got) ||
          got == 0) {
        break;
      }
      if (!SocketSendAllWaiting(buffer.data(), got)) break;
    }
    shutdown(static_cast<SOCKET>(socket), SD_SEND);
    CloseHandle(event);
    Done();
  }

  // Server to client: socket reads go out on the pipe; the server's close ends the pipe, and
  // a read still waiting on the pipe is cancelled.
  void SocketToPipe() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<char> buffer(kRelayChunkBytes);
    for (;;) {
      const long got = SocketReceiveWaiting(socket, buffer.data(), buffer.size());
      if (got <= 0 || !PipeWriteAll(pipe, buffer.data(), static_cast<size_t>(got), event)) break;
    }
    FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
    CancelIoEx(pipe, nullptr);
    CloseHandle(event);
    Done();
  }

  bool SocketSendAllWaiting(const char* data, size_t size) {
    while (size > 0) {
      const long sent = SocketSendWaiting(socket, data, size);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }
};

}  // namespace

struct TLocalListener::TState {
  std::wstring pipeName;
  int wakeRead = -1;   // readable on the loop when connections wait in `ready`
  int wakeWrite = -1;
  HANDLE stopEvent = nullptr;
  std::thread acceptor;
  std::mutex mutex;
  std::deque<int> ready;  // the loop's ends of relayed connections, not yet accepted
  std::atomic<bool> failed{false};
  std::string failure;    // why the acceptor stopped, for the next Accept

  void AcceptLoop(HANDLE first, std::shared_ptr<TPipeSecurity> security) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE pipe = first;
    for (;;) {
      if (pipe == INVALID_HANDLE_VALUE) {
        pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, security->Attributes());
        if (pipe == INVALID_HANDLE_VALUE) {
          Fail("cannot open another pipe instance: " + LastErrorText());
          break;
        }
      }
      OVERLAPPED operation{};
      operation.hEvent = event;
      ResetEvent(event);
      bool connected = ConnectNamedPipe(pipe, &operation) != FALSE || GetLastError() == ERROR_PIPE_CONNECTED;
      if (!connected && GetLastError() == ERROR_IO_PENDING) {
        HANDLE waits[2] = {event, stopEvent};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIoEx(pipe, &operation);
          DWORD ignored = 0;
          GetOverlappedResult(pipe, &operation, &ignored, TRUE);
          CloseHandle(pipe);
          break;  // stopping
        }
        DWORD ignored = 0;
        connected = GetOverlappedResult(pipe, &operation, &ignored, FALSE) != FALSE;
      }
      if (!connected) {  // the client went away at once: wait for the next on a fresh instance
        CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
        continue;
      }
      int pair[2];
      if (!SocketPair(pair)) {
        CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
        continue;
      }
      u_long blocking = 0;
      ioctlsocket(static_cast<SOCKET>(pair[1]), FIONBIO, &blocking);
      auto* relay = new TRelay{pipe, pair[1]};
      std::thread([relay] { relay->PipeToSocket(); }).detach();
      std::thread([relay] { relay->SocketToPipe(); }).detach();
      {
        std::lock_guard<std::mutex> lock(mutex);
        ready.push_back(pair[0]);
      }
      const char byte = 1;
      SocketSend(wakeWrite, &byte, 1);
      pipe = INVALID_HANDLE_VALUE;
    }
    CloseHandle(event);
  }

  void Fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex);
    failure = why;
    failed = true;
    const char byte = 1;
    SocketSend(wakeWrite, &byte, 1);
  }
};

TLocalListener::TLocalListener() : state_(std::make_unique<TState>()) {}

TLocalListener::~TLocalListener() { Close(); }

bool TLocalListener::IsOpen() const { return state_->wakeRead >= 0; }

int TLocalListener::Fd() const { return state_->wakeRead; }

bool TLocalListener::Open(const std::string& path, int, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (IsOpen()) return fail("the control channel is already open");
  if (path.empty()) return fail("the control channel's path is empty");
  auto security = std::make_shared<TPipeSecurity>();
  if (security->Attributes() == nullptr) return fail("cannot restrict the control pipe to this account: " + LastErrorText());
  const std::wstring name = PipeNameFor(path);
  // A second server for the same folder is refused: the name answers already (Wine does not
  // refuse FILE_FLAG_FIRST_PIPE_INSTANCE below, Windows does, which also closes the race).
  if (LocalEndpointAnswers(path)) return fail(path + " is the control channel of a running server");
  HANDLE first = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
      kPipeBufferBytes, kPipeBufferBytes, 0, security->Attributes());
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY) {
      return fail(path + " is the control channel of a running server");
    }
    return fail("cannot open the control pipe for " + path + ": " + SystemErrorText(code));
  }
  int wake[2];
  if (!SocketPair(wake)) {
    CloseHandle(first);
    return fail("cannot make the control channel's wake-up sockets");
  }
  state_->pipeName = name;
  state_->wakeRead = wake[0];
  state_->wakeWrite = wake[1];
  state_->failed = false;
  state_->failure.clear();
  state_->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  TState* state = state_.get();
  state_->acceptor = std::thread([state, first, security] { state->AcceptLoop(first, security); });
  return true;
}

void TLocalListener::Close() {
  if (!IsOpen()) return;
  SetEvent(state_->stopEvent);
  if (state_->acceptor.joinable()) state_->acceptor.join();
  CloseHandle(state_->stopEvent);
  state_->stopEvent = nullptr;
  for (int fd : state_->ready) SocketClose(fd);
  state_->ready.clear();
  SocketClose(state_->wakeRead);
  SocketClose(state_->wakeWrite);
  state_->wakeRead = -1;
  state_->wakeWrite = -1;
}

int TLocalListener::Accept(std::string* failure) {
  char drained[64];
  while (SocketReceive(state_->wakeRead, drained, sizeof drained, false) > 0) {
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->ready.empty()) {
    const int fd = state_->ready.front();
    state_->ready.pop_front();
    return fd;
  }
  if (state_->failed.exchange(false)) *failure = state_->failure;
  return -1;
}

bool LocalEndpointAnswers(const std::string& path) {
  const std::wstring name = PipeNameFor(path);
  return WaitNamedPipeW(name.c_str(), kProbeWaitMs) != FALSE || GetLastError() == ERROR_SEM_TIMEOUT;
}

struct TLocalConnection::TState {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
};

TLocalConnection::TLocalConnection() : state_(std::make_unique<TState>()) {
  state_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TLocalConnection::~TLocalConnection() {
  Close();
  if (state_->event) CloseHandle(state_->event);
}

void TLocalConnection::Close() {
  if (state_->pipe != INVALID_HANDLE_VALUE) CloseHandle(state_->pipe);
  state_->pipe = INVALID_HANDLE_VALUE;
}

bool TLocalConnection::Connect(const std::string& path, std::string* why) {
  Close();
  const std::wstring name = PipeNameFor(path);
  for (;;) {
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      state_->pipe = pipe;
      return true;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_PIPE_BUSY && WaitNamedPipeW(name.c_str(), kConnectWaitMs)) continue;
    if (code == ERROR_FILE_NOT_FOUND) {
      *why = "no control channel for " + path + ": is a server running there?";
    } else if (code == ERROR_ACCESS_DENIED) {
      *why = "permission denied on the control channel for " + path +
             ": run kesh-ctl as the server's account or as an administrator";
    } else {
      *why = "cannot connect to the control channel for " + path + ": " + SystemErrorText(code);
    }
    return false;
  }
}

bool TLocalConnection::SendAll(const std::string& text) {
  return state_->pipe != INVALID_HANDLE_VALUE && PipeWriteAll(state_->pipe, text.data(), text.size(), state_->event);
}

long TLocalConnection::ReceiveSome(char* buffer, size_t size, int timeoutMs) {
  if (state_->pipe == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED operation{};
  operation.hEvent = state_->event;
  ResetEvent(state_->event);
  const DWORD wanted = static_cast<DWORD>(std::min<size_t>(size, kRelayChunkBytes));
  if (!ReadFile(state_->pipe, buffer, wanted, nullptr, &operation) && GetLastError() != ERROR_IO_PENDING) {
    return GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_PIPE_NOT_CONNECTED ? 0 : -1;
  }
  if (WaitForSingleObject(state_->event, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
    CancelIoEx(state_->pipe, &operation);
    DWORD ignored = 0;
    GetOverlappedResult(state_->pipe, &operation, &ignored, TRUE);
    return -1;
  }
  DWORD got = 0;
  if (!GetOverlappedResult(state_->pipe, &operation, &got, FALSE)) {
    const DWORD code = GetLastError();
    return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED ? 0 : -1;
  }
  return static_cast<long>(got);
}

}  // namespace kesh
