// Readiness and state messages to a service manager (systemd's notify protocol): one datagram of
// "KEY=value" lines to the AF_UNIX socket that NOTIFY_SOCKET names, a name starting with '@' being
// in the abstract namespace. Holds nothing; every call opens and closes its own socket. Called on
// the main thread by the headless program (ready once the listener is open, stopping at a stop
// signal); without NOTIFY_SOCKET a call does nothing.
#pragma once

#include <string>

namespace kesh {

// Sends `state` (e.g. "READY=1\nSTATUS=serving") to the socket `socketName`. False with `*error`
// set when the name is unusable or the send fails.
bool SendServiceNotification(const std::string& socketName, const std::string& state, std::string* error);

// The same to the socket in NOTIFY_SOCKET; true without doing anything when it is unset. A
// failure is logged: the service goes on without its manager hearing of it.
bool NotifyServiceManager(const std::string& state);

}  // namespace kesh
