// The service-manager notifications on Windows: none. The Windows service reports its state to
// the Service Control Manager itself (win32/ServiceWin.cpp), and no notify socket exists here.
#include "platform/ServiceNotify.h"

namespace kesh {

bool SendServiceNotification(const std::string& socketName, const std::string&, std::string* error) {
  if (error != nullptr) *error = "no notify socket on Windows: " + socketName;
  return false;
}

bool NotifyServiceManager(const std::string&) { return true; }

}  // namespace kesh
