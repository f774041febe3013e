// Linux has no service manager of ours: systemd (or any supervisor) runs the headless server.
#include "platform/Service.h"

namespace kesh {
namespace {

constexpr const char* kNoService = "the service options are for Windows; on Linux let systemd run --headless";

}  // namespace

bool InstallService(const std::string&, std::string* message) {
  *message = kNoService;
  return false;
}

bool UninstallService(std::string* message) {
  *message = kNoService;
  return false;
}

int RunAsService(const std::function<int()>&, std::string* message) {
  *message = kNoService;
  return -1;
}

}  // namespace kesh
