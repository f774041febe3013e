// Stop requests on Windows: the console control handler (Ctrl+C, Ctrl+Break, console close,
// log-off, shut-down) runs on a thread of its own, so it only records the request and writes one
// byte into a loopback socket pair whose other end the event loop watches.
#include <windows.h>

#include <atomic>

#include "net/SocketSystem.h"
#include "platform/StopSignals.h"

namespace kesh {
namespace {

// After a console close, log-off or shut-down event the system ends the process once the
// handler returns (and at the latest after about five seconds), so the handler waits this long
// for the clean stop to finish first.
constexpr DWORD kConsoleCloseGraceMs = 4500;

std::atomic<int> g_wakeWriter{-1};
std::atomic<bool> g_stopRequested{false};
HANDLE g_stopped = nullptr;  // set once the stop signals are closed: the service has stopped

void Wake() {
  const int writer = g_wakeWriter.load();
  const char byte = 1;
  if (writer >= 0) SocketSend(writer, &byte, 1);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RequestStop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RequestStop();
      if (g_stopped) WaitForSingleObject(g_stopped, kConsoleCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int OpenStopSignals(bool) {
  int pair[2];
  if (!SocketPair(pair)) return -1;
  g_wakeWriter.store(pair[1]);
  g_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  return pair[0];
}

TStopRequests TakeStopRequests(int fd) {
  char drained[64];
  while (SocketReceive(fd, drained, sizeof drained, false) > 0) {
  }
  TStopRequests requests;
  requests.stop = g_stopRequested.exchange(false);
  return requests;
}

void CloseStopSignals(int fd) {
  if (g_stopped) SetEvent(g_stopped);
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  const int writer = g_wakeWriter.exchange(-1);
  if (writer >= 0) SocketClose(writer);
  if (fd >= 0) SocketClose(fd);
}

void RequestStop() {
  g_stopRequested.store(true);
  Wake();
}

}  // namespace kesh
