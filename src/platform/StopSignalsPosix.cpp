// Stop and reload signals on Linux: blocked, and read from a signalfd on the event loop.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/StopSignals.h"

namespace kesh {

int OpenStopSignals(bool withReload) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (withReload) sigaddset(&signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  // A peer that closes while we write must cost an error code, not the process.
  signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
}

TStopRequests TakeStopRequests(int fd) {
  TStopRequests requests;
  signalfd_siginfo info{};
  while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    (info.ssi_signo == SIGHUP ? requests.reload : requests.stop) = true;
  }
  return requests;
}

void CloseStopSignals(int fd) {
  if (fd >= 0) close(fd);
}

void RequestStop() { kill(getpid(), SIGTERM); }

}  // namespace kesh
