// The two ways the server runs: headless in the terminal, or in the Qt window. Both build the
// controller on one event loop and stop cleanly on the signal descriptor they are given.
#pragma once

#include <string>

namespace kesh {

struct TAppOptions {
  bool headless = false;
  std::string home;   // program folder, ends with '/'
  int signalFd = -1;  // readable when SIGINT or SIGTERM arrived
};

int RunHeadless(const TAppOptions& options);
// Whether this build has the window at all.
bool WindowBuilt();
int RunWindow(const TAppOptions& options, int& argc, char** argv);

}  // namespace kesh
