// The Windows service through the Service Control Manager.
#include <windows.h>

#include <atomic>

#include "platform/Service.h"
#include "platform/StopSignals.h"
#include "platform/win32/WideText.h"

namespace kesh {
namespace {

// How long the manager should wait for the clean stop before it gives up on the service (the
// stop closes every client and saves the lists).
constexpr DWORD kStopWaitHintMs = 30000;

// The status handle, the status record and the body pointer are shared by RunAsService,
// ServiceMain and OnControl. RunAsService must set g_body before the dispatcher calls ServiceMain,
// which calls through it without a check.
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status{};
const std::function<int()>* g_body = nullptr;
// Written by ServiceMain before it reports SERVICE_STOPPED, and returned by RunAsService once the
// dispatcher returns.
int g_result = 0;

// Stop and shut-down controls are accepted only while running, so every pending or stopped report
// turns them off. A nonzero code becomes a service-specific error carrying that code: a body
// returning 3 reports ERROR_SERVICE_SPECIFIC_ERROR with 3 beside it.
void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  g_status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  g_status.dwServiceSpecificExitCode = exitCode;
  g_status.dwWaitHint = waitHint;
  SetServiceStatus(g_statusHandle, &g_status);
}

// Stop and shut-down only announce stop-pending with the wait hint and request the stop. The final
// SERVICE_STOPPED report comes from ServiceMain once the body returns.
DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING, NO_ERROR, kStopWaitHintMs);
      RequestStop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// If registration fails it returns without running the body, so g_result keeps 0.
void WINAPI ServiceMain(DWORD, wchar_t**) {
  const std::wstring name = Utf8ToWide(kServiceName);
  g_statusHandle = RegisterServiceCtrlHandlerExW(name.c_str(), OnControl, nullptr);
  if (g_statusHandle == nullptr) return;
  Report(SERVICE_RUNNING);
  g_result = (*g_body)();
  Report(SERVICE_STOPPED, static_cast<DWORD>(g_result));
}

// The command line the manager starts: this executable, quoted, with the service options.
std::wstring ServiceCommandLine(const std::string& home) {
  // A path that fills the buffer may be cut off, so the buffer doubles and the call repeats, from
  // 260 to 520 and so on.
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (length < exe.size()) {
      exe.resize(length);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  std::wstring folder = Utf8ToWide(home);
  // A trailing backslash would escape the closing quote in the manager's command line parsing.
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  // For example, home "C:\kesh\" gives the quoted executable followed by --service --home
  // "C:\kesh".
  return L"\"" + exe + L"\" --service --home \"" + folder + L"\"";
}

// Closes a service-manager handle when it leaves scope. Copying is deleted so that each handle is
// closed only once.
struct ScHandle {
  SC_HANDLE handle;
  explicit ScHandle(SC_HANDLE h) : handle(h) {}
  ~ScHandle() {
    if (handle) CloseServiceHandle(handle);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
};

}  // namespace

// Registers an auto-start, own-process service that runs ServiceCommandLine(home). The message is
// set on every path, both failure and success.
bool InstallService(const std::string& home, std::string* message) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager.handle) {
    *message = "cannot reach the service manager (run as an administrator): " + SystemErrorText(GetLastError());
    return false;
  }
  const std::wstring commandLine = ServiceCommandLine(home);
  ScHandle service(CreateServiceW(manager.handle, Utf8ToWide(kServiceName).c_str(),
                                  Utf8ToWide(kServiceDisplayName).c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service.handle) {
    const DWORD code = GetLastError();
    *message = code == ERROR_SERVICE_EXISTS ? std::string("the service ") + kServiceName + " is already installed"
                                            : "cannot install the service: " + SystemErrorText(code);
    return false;
  }
  *message = std::string("installed the service ") + kServiceName + " (starts with Windows): " + WideToUtf8(commandLine);
  return true;
}

// The stop request's result is ignored, so a service that is not running is still deleted.
bool UninstallService(std::string* message) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.handle) {
    *message = "cannot reach the service manager (run as an administrator): " + SystemErrorText(GetLastError());
    return false;
  }
  ScHandle service(OpenServiceW(manager.handle, Utf8ToWide(kServiceName).c_str(),
                                SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service.handle) {
    const DWORD code = GetLastError();
    *message = code == ERROR_SERVICE_DOES_NOT_EXIST ? std::string("the service ") + kServiceName + " is not installed"
                                                    : "cannot open the service: " + SystemErrorText(code);
    return false;
  }
  SERVICE_STATUS status{};
  ControlService(service.handle, SERVICE_CONTROL_STOP, &status);  // not running is fine
  if (!DeleteService(service.handle)) {
    *message = "cannot remove the service: " + SystemErrorText(GetLastError());
    return false;
  }
  *message = std::string("removed the service ") + kServiceName;
  return true;
}

// The dispatcher call blocks until the service has stopped. When the process was not started by
// the manager, it fails, and -1 is returned with the message set.
int RunAsService(const std::function<int()>& body, std::string* message) {
  g_body = &body;
  std::wstring name = Utf8ToWide(kServiceName);
  // The table ends with a null entry. `name` stays alive for the whole dispatcher call that uses
  // its buffer.
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    *message = "not started by the service manager (use --install-service, then start the service): " +
               SystemErrorText(GetLastError());
    return -1;
  }
  return g_result;
}

}  // namespace kesh
