// The server executable: parses the command line, builds the controller on one event loop and
// runs until SIGINT or SIGTERM, which stop the service cleanly and exit with status 0.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Main.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"

namespace {

constexpr const char* kUsage =
    "usage: kesh-update-server [--headless] [--home DIR]\n"
    "\n"
    "  --headless   run in the terminal without a window; log lines go to standard output\n"
    "  --home DIR   program folder: Config.ini, Pak.txt and BlockIPList.txt live there, and it is\n"
    "               the default client folder (default: the executable's folder)\n"
    "  --help       show this text\n"
    "\n"
    "SIGINT or SIGTERM stops the service and exits.\n";

struct Options {
  bool headless = false;
  std::string home;
};

// Returns false (after printing why) when the command line is not usable.
bool ParseOptions(int argc, char** argv, Options& options, int& exitCode) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      exitCode = 0;
      return false;
    }
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--home" && i + 1 < argc) {
      options.home = argv[++i];
    } else {
      std::fprintf(stderr, "kesh-update-server: unknown or incomplete option '%s'\n\n%s", arg.c_str(), kUsage);
      exitCode = 2;
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  Options options;
  int exitCode = 0;
  if (!ParseOptions(argc, argv, options, exitCode)) return exitCode;

  std::string home = options.home.empty() ? kesh::ProgramFolder() : kesh::IncludeTrailingSlash(options.home);
  if (!kesh::FolderExists(home)) {
    std::fprintf(stderr, "kesh-update-server: the program folder %s does not exist\n", home.c_str());
    return 1;
  }

  // Signals arrive as readable events on the loop, never inside a handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int signalFd = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);

  uint64_t openFiles = kesh::RaiseOpenFilesLimit();
  kesh::AddLogLine("可打开文件数上限: " + std::to_string(openFiles));

  kesh::TEventLoop loop;
  kesh::THeadlessDialogs dialogs;
  kesh::TFrmMain frmMain(loop, dialogs, home);
  frmMain.SetKeepLogPane(false);
  frmMain.SetLogSink([](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });

  loop.Watch(signalFd, kesh::kFdReadable, [&](uint32_t) {
    signalfd_siginfo info{};
    while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    // Stop as the operator's stop command does: clients closed, lists saved.
    frmMain.EndService();
    loop.Quit();
  });

  frmMain.Start();
  loop.Run();

  loop.Unwatch(signalFd);
  close(signalFd);
  frmMain.ShowLogLines();
  return 0;
}
