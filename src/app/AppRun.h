// The three ways the server program runs: headless in the terminal or in the Qt window (both with
// the control socket for kesh-ctl), or once as a configuration check. The first two build the
// controller on one event loop and stop cleanly on the signal descriptor they are given.
#pragma once

#include <string>

namespace kesh {

// Exit status of a server that did not start or refused to (its reason is on standard error):
// headless, a failed first start; any mode, a program folder another server holds.
inline constexpr int kExitNotStarted = 1;

struct TAppOptions {
  bool headless = false;
  bool check = false;         // --check: check the configuration and exit
  std::string home;           // program folder, ends with '/'
  std::string controlSocket;  // the control socket's path (empty: in the program folder)
  std::string logFile;        // the service: log lines go to this file (rotated by size)
  int signalFd = -1;          // readable when a stop (headless: or reload) request arrived (StopSignals.h)
};

// Headless: 0 after a stop signal; kExitNotStarted when the automatic start failed (nobody is
// there to fix it, and a service manager must see it and may restart it).
int RunHeadless(const TAppOptions& options);
// Whether this build has the window at all.
bool WindowBuilt();
int RunWindow(const TAppOptions& options, int& argc, char** argv);
// Prints what the configuration check found; 0 when nothing keeps the service from serving.
int RunCheck(const TAppOptions& options);

}  // namespace kesh
