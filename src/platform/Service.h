// The Windows service: installing and removing it with the Service Control Manager, and the
// entry the manager starts (`--service`). A stop or shut-down request from the manager becomes a
// stop request (StopSignals.h), so the service stops as cleanly as on Ctrl+C. On Linux there is
// no service manager of ours (systemd runs the headless server as it is): the calls report that.
// Called by main on the main thread.
#pragma once

#include <functional>
#include <string>

namespace kesh {

// The service's name and the name shown in the services list.
inline constexpr const char* kServiceName = "KeshUpdateServer";
inline constexpr const char* kServiceDisplayName = "Kesh Update Server";

// Registers this executable as an automatically started service with `--service --home home`.
// `*message` says what was done or why not.
bool InstallService(const std::string& home, std::string* message);
// Stops the service if it runs and removes it.
bool UninstallService(std::string* message);
// Hands the process to the service manager and runs `body` as the service; returns body's
// result, or -1 with `*message` set when the process was not started by the manager.
int RunAsService(const std::function<int()>& body, std::string* message);

}  // namespace kesh
