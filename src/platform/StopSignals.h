// The operator's stop and reload requests from outside the program, as one descriptor the event
// loop watches: on Linux SIGINT and SIGTERM (and, when asked, SIGHUP for a reload) through a
// signalfd; on Windows Ctrl+C, Ctrl+Break, closing the console, log-off and shut-down (there is
// no reload signal; the control channel's reload stands in for it), and a stop asked for by the
// service manager. Requests never run inside a handler: they wait on the descriptor until the loop
// takes them. The process has one set; it lives from OpenStopSignals to CloseStopSignals, both
// called by main on the main thread before any other thread starts.
#pragma once

namespace kesh {

struct TStopRequests {
  bool stop = false;
  bool reload = false;
};

// Starts catching the requests and returns the descriptor (-1 when it cannot be made, then the
// default handling stays: a stop request ends the process at once).
int OpenStopSignals(bool withReload);
// Everything requested since the last call (the descriptor is readable until it is taken).
TStopRequests TakeStopRequests(int fd);
void CloseStopSignals(int fd);
// Asks for a stop as the operator's signal would (the Windows service's stop request; tests).
void RequestStop();

}  // namespace kesh
