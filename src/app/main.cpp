// The server executable: parses the command line, then runs the service either in a Qt window
// (when the window is built and a display is available) or headless in the terminal, where each
// log line goes to standard output and kesh-ctl reaches the server over its control socket; or,
// with --check, checks the configuration once and exits. SIGINT or SIGTERM stop the service
// cleanly (clients closed, lists saved) and the program exits with status 0; headless, SIGHUP
// reloads the Data, Map and Wav folders.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/AppRun.h"
#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/StopSignals.h"

namespace {

constexpr const char* kUsage =
    "usage: kesh-update-server [--headless] [--home DIR] [--control-socket PATH]\n"
    "       kesh-update-server --check [--home DIR]\n"
    "\n"
    "  --headless             run in the terminal without a window; log lines go to standard output\n"
    "  --home DIR             program folder: Config.ini, Pak.txt and BlockIPList.txt live there, and\n"
    "                         it is the default client folder (default: the executable's folder)\n"
    "  --control-socket PATH  headless: the control socket for kesh-ctl\n"
    "                         (default: kesh-update-server.sock in the program folder)\n"
    "  --check                read the configuration, scan the client folder, open every library and\n"
    "                         archive, print what was found and every problem; exit status 1 when\n"
    "                         something would keep the service from starting or serving\n"
    "  --help                 show this text\n"
    "\n"
    "Without --headless the window opens when a display is available.\n"
    "SIGINT or SIGTERM stops the service and exits; headless, SIGHUP reloads the Data, Map and Wav\n"
    "folders.\n";

// Returns false (after printing why, or the usage) when the program should end at once.
bool ParseOptions(int argc, char** argv, kesh::TAppOptions& options, int& exitCode) {
  for (int i = 1; i < argc; ++i) {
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
    } else {
      std::fprintf(stderr, "kesh-update-server: unknown or incomplete option '%s'\n\n%s", arg.c_str(), kUsage);
      exitCode = 2;
      return false;
    }
  }
  return true;
}

bool DisplayAvailable() {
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
  int exitCode = 0;
  if (!ParseOptions(argc, argv, options, exitCode)) return exitCode;

  options.home = options.home.empty() ? kesh::ProgramFolder() : kesh::IncludeTrailingSlash(options.home);
  if (!kesh::FolderExists(options.home)) {
    std::fprintf(stderr, "kesh-update-server: the program folder %s does not exist\n", options.home.c_str());
    return 1;
  }

  if (options.check) return kesh::RunCheck(options);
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
