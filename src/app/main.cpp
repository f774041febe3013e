// The server executable: parses the command line, then runs the service either in a Qt window
// (when the window is built and a display is available) or headless in the terminal, where each
// log line goes to standard output; in both kesh-ctl reaches the server over its control socket; or,
// with --check, checks the configuration once and exits. SIGINT or SIGTERM stop the service
// cleanly (clients closed, lists saved) and the program exits with status 0; headless, SIGHUP
// reloads the Data, Map and Wav folders. On Windows, Ctrl+C, Ctrl+Break and closing the console
// stop it the same way, and it also runs as a service (--install-service, then --service as the
// service manager starts it) with its log in a file. One server per program folder (a lock
// there); headless, a service that could not start ends the program with status 1.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/AppRun.h"
#include "platform/CommandLine.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/LogFile.h"
#include "platform/ProgramLock.h"
#include "platform/Service.h"
#include "platform/StopSignals.h"

namespace {

// The service's log file in the program folder.
constexpr const char* kServiceLogFileName = "kesh-update-server.log";

constexpr const char* kUsage =
    "usage: kesh-update-server [--headless] [--home DIR] [--control-socket PATH]\n"
    "       kesh-update-server --check [--home DIR]\n"
    "       kesh-update-server --install-service [--home DIR] | --uninstall-service   (Windows)\n"
    "\n"
    "  --headless             run in the terminal without a window; log lines go to standard output\n"
    "  --home DIR             program folder: Config.ini, Pak.txt and BlockIPList.txt live there, and\n"
    "                         it is the default client folder (default: the executable's folder)\n"
    "  --control-socket PATH  the control socket for kesh-ctl (default: in the program folder)\n"
    "                         (default: kesh-update-server.sock in the program folder)\n"
    "  --check                read the configuration, scan the client folder, open every library and\n"
    "                         archive, print what was found and every problem; exit status 1 when\n"
    "                         something would keep the service from starting or serving\n"
    "  --install-service      Windows: register the headless server as a service that starts with\n"
    "                         Windows (as an administrator); it logs to kesh-update-server.log in\n"
    "                         the program folder\n"
    "  --uninstall-service    Windows: stop and remove that service\n"
    "  --help                 show this text\n"
    "\n"
    "Without --headless the window opens when a display is available.\n"
    "SIGINT or SIGTERM stops the service and exits; headless, SIGHUP reloads the Data, Map and Wav\n"
    "folders. Headless, a service that cannot start (port taken, unreadable BlockIPList.txt, ...)\n"
    "ends the program with status 1; so does a second server on the same program folder.\n";

// Returns false (after printing why, or the usage) when the program should end at once.
enum class TServiceAction { None, Install, Uninstall, Run };

bool ParseOptions(const std::vector<std::string>& argv, kesh::TAppOptions& options, TServiceAction& service,
                  int& exitCode) {
  const size_t argc = argv.size();
  for (size_t i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      exitCode = 0;
      return false;
    }
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--home" && i + 1 < argc) {
      options.home = argv[++i];
    } else if (arg == "--control-socket" && i + 1 < argc) {
      options.controlSocket = argv[++i];
    } else if (arg == "--install-service") {
      service = TServiceAction::Install;
    } else if (arg == "--uninstall-service") {
      service = TServiceAction::Uninstall;
    } else if (arg == "--service") {
      service = TServiceAction::Run;  // how the service manager starts us
    } else {
      std::fprintf(stderr, "kesh-update-server: unknown or incomplete option '%s'\n\n%s", arg.c_str(), kUsage);
      exitCode = 2;
      return false;
    }
  }
  return true;
}

bool DisplayAvailable() {
#ifdef _WIN32
  return true;  // a Windows session always has its desktop
#endif
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  kesh::PrepareConsoleOutput();
  kesh::TAppOptions options;
  TServiceAction service = TServiceAction::None;
  int exitCode = 0;
  if (!ParseOptions(kesh::CommandLineArguments(argc, argv), options, service, exitCode)) return exitCode;

  options.home = options.home.empty() ? kesh::ProgramFolder()
                                      : kesh::IncludeTrailingSlash(kesh::PathFromSetting(options.home));
  if (!kesh::FolderExists(options.home)) {
    std::fprintf(stderr, "kesh-update-server: the program folder %s does not exist\n", options.home.c_str());
    return 1;
  }

  if (options.check) return kesh::RunCheck(options);
  std::string message;
  if (service == TServiceAction::Install || service == TServiceAction::Uninstall) {
    bool done = service == TServiceAction::Install ? kesh::InstallService(options.home, &message)
                                                   : kesh::UninstallService(&message);
    std::fprintf(done ? stdout : stderr, "kesh-update-server: %s\n", message.c_str());
    return done ? 0 : 1;
  }

  // Held until the program ends, as a service too: a second server on this folder would save its
  // stale lists over the first one's.
  std::string lockError;
  std::optional<kesh::TProgramFolderLock> lock = kesh::TProgramFolderLock::Acquire(options.home, &lockError);
  if (!lock) {
    std::fprintf(stderr, "kesh-update-server: %s\n", lockError.c_str());
    // A service has no terminal: its operator reads the log file.
    if (service == TServiceAction::Run) {
      kesh::TLogFile(options.home + kServiceLogFileName).Append({"kesh-update-server: " + lockError});
    }
    return kesh::kExitNotStarted;
  }

  if (service == TServiceAction::Run) {
    // No terminal: the log goes to a file in the program folder; the manager's stop request
    // arrives as a stop signal.
    options.headless = true;
    options.logFile = options.home + kServiceLogFileName;
    int result = kesh::RunAsService(
        [&] {
          options.signalFd = kesh::OpenStopSignals(false);
          int code = kesh::RunHeadless(options);
          kesh::CloseStopSignals(options.signalFd);
          return code;
        },
        &message);
    if (result < 0) std::fprintf(stderr, "kesh-update-server: %s\n", message.c_str());
    return result < 0 ? 1 : result;
  }

  bool window = !options.headless && kesh::WindowBuilt() && DisplayAvailable();

  // Stop signals (and, headless, the reload signal) arrive as readable events on the event loop,
  // never inside a handler. The window keeps SIGHUP's default: a closed terminal ends it.
  options.signalFd = kesh::OpenStopSignals(!window);

  uint64_t openFiles = kesh::RaiseOpenFilesLimit();
  kesh::AddLogLine("可打开文件数上限: " + std::to_string(openFiles));

  if (window) {
    exitCode = kesh::RunWindow(options, argc, argv);
  } else {
    if (!options.headless && kesh::WindowBuilt()) {
      std::fprintf(stderr, "kesh-update-server: no display, running headless\n");
    }
    exitCode = kesh::RunHeadless(options);
  }
  kesh::CloseStopSignals(options.signalFd);
  return exitCode;
}
