// kesh-ctl: the operator's command for a running update server, headless or with its window.
// Checks the command line, sends one request over the server's control channel (net/LocalSocket.h:
// a Unix domain socket in its program folder on Linux, a named pipe on Windows, open only to the
// server's account) and prints the answer: text for a person, or JSON with --json (errors too, on
// standard output). `log -f` keeps printing new log lines until interrupted or until the server goes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CtlCommandLine.h"
#include "control/ControlJson.h"
#include "control/ControlServer.h"
#include "net/LocalSocket.h"
#include "platform/CommandLine.h"
#include "platform/Console.h"
#include "platform/Files.h"

namespace {

constexpr const char* kUsage =
    "usage: kesh-ctl [--home DIR | --socket PATH] [--json] [--timeout SEC] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  status                    the status bar and labels as the window shows them, clients,\n"
    "                            ghosts, files listed\n"
    "  start                     start the service\n"
    "  stop                      stop the service (clients closed, block list saved)\n"
    "  reload data|map|wav|all   scan those folders again and serve what is found\n"
    "  block IP [--temp]         block an address and close its connections: the permanent list\n"
    "                            (saved to BlockIPList.txt at once) or the temporary one\n"
    "  unblock IP [--temp]       remove an address from the permanent (or temporary) list\n"
    "  blocked                   the permanent and the temporary block list\n"
    "  kick IP[:PORT]            close every connection from an address, or the one from IP:PORT\n"
    "  connections               the current connections\n"
    "  files data|map|wav|wzl|pak  the files one provider lists\n"
    "  passwords                 the archive password list with each archive's verdict\n"
    "  password ARCHIVE WORD     set an archive's password in Pak.txt; it applies at the next\n"
    "                            reload data or start (ARCHIVE as passwords shows it, or\n"
    "                            relative to the client folder). A wrong password is saved\n"
    "                            all the same, and the exit status is 1\n"
    "  log [-f]                  the recent log lines; -f: then every new line until interrupted\n"
    "\n"
    "options:\n"
    "  --home DIR      the server's program folder (default: this program's folder)\n"
    "  --socket PATH   the control socket itself (default: DIR/kesh-update-server.sock)\n"
    "  --json          answer as JSON (log -f: one JSON object per line)\n"
    "  --timeout SEC   wait at most SEC seconds for an answer (default 600; not for log -f)\n"
    "\n"
    "exit status: 0 done, 1 the server refused or the command failed, 2 usage error (found\n"
    "before the server is asked), 3 the server could not be reached or broke the connection.\n"
    "Errors are one line on standard error; with --json a JSON object on standard output.\n";

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreachable = 3;
constexpr size_t kMaxStatusLineBytes = 16;  // "OK" or "ERROR" and the line end

// Every error ends up here: one line on standard error, or with --json a JSON object on standard
// output, where scripts read the answers.
int Report(bool json, int exitCode, const std::string& message) {
  if (json) {
    std::printf("%s\n", kesh::TJson::Object().Set("ok", false).Set("error", message).Dump().c_str());
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "kesh-ctl: %s\n", message.c_str());
  }
  return exitCode;
}

int UsageError(bool json, const std::string& problem) {
  return Report(json, kExitUsage, problem + " (kesh-ctl --help lists the commands and options)");
}


// A request word as the server splits them: in double quotes when it holds a blank, a quote or a
// backslash (a file name with blanks, a password), or begins with "-" (an argument, never an
// option); \" and \\ inside stand for a quote and a backslash.
std::string Quoted(const std::string& word) {
  bool plain = !word.empty() && word.find_first_of(" \t\"\\") == std::string::npos && word[0] != '-';
  if (plain) return word;
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  kesh::PrepareConsoleOutput();
  // UTF-8 arguments on every system (file names and passwords may be Chinese).
  const std::vector<std::string> arguments = kesh::CommandLineArguments(argc, argv);
  std::vector<const char*> words;
  for (const std::string& argument : arguments) words.push_back(argument.c_str());
  const int count = static_cast<int>(words.size());
  bool json = kesh::ctl::AsksForJson(count, words.data());
  std::string problem;
  std::optional<kesh::ctl::TCtlCommandLine> line = kesh::ctl::ParseCtlCommandLine(count, words.data(), &problem);
  if (!line) return UsageError(json, problem);
  if (line->help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  std::string socketPath = line->socketPath;
  if (socketPath.empty()) {
    socketPath = (line->home.empty() ? kesh::ProgramFolder() : kesh::IncludeTrailingSlash(line->home)) +
                 kesh::kControlSocketName;
  }

  std::string request = Quoted(line->command);
  for (const std::string& arg : line->args) request += " " + Quoted(arg);
  for (const std::string& option : line->serverOptions) request += " " + option;
  if (json) request += " --json";
  if (request.size() + 1 > kesh::TControlServer::kMaxRequestBytes) return UsageError(json, "the request is too long");
  const bool follow = line->follow;
  auto unreachable = [json](const std::string& why) { return Report(json, kExitUnreachable, why); };

  kesh::TLocalConnection connection;
  std::string why;
  if (!connection.Connect(socketPath, &why)) return unreachable(why);
  // A refusal (too many connections) may come before the request is taken: read the answer even
  // when the send fails.
  connection.SendAll(request + "\n");

  int timeoutMs = static_cast<int>(line->timeoutSeconds * 1000);
  std::string status;
  char buffer[16384];
  std::string rest;
  while (status.find('\n') == std::string::npos) {
    long n = connection.ReceiveSome(buffer, sizeof buffer, timeoutMs);
    if (n <= 0) {
      return unreachable(n == 0 ? "the server closed the connection without an answer" : "no answer in time");
    }
    status.append(buffer, static_cast<size_t>(n));
    if (status.find('\n') == std::string::npos && status.size() > kMaxStatusLineBytes) {
      return unreachable("this is not a control socket of the update server");
    }
  }
  rest = status.substr(status.find('\n') + 1);
  status.resize(status.find('\n'));
  if (status != "OK" && status != "ERROR") {
    return unreachable("this is not a control socket of the update server");
  }
  bool ok = status == "OK";
  // Errors go to standard error, except as JSON, which scripts read from standard output.
  FILE* out = ok || json ? stdout : stderr;
  std::fwrite(rest.data(), 1, rest.size(), out);
  std::fflush(out);
  while (true) {
    long n = connection.ReceiveSome(buffer, sizeof buffer, follow && ok ? -1 : timeoutMs);
    if (n == 0) break;
    if (n < 0) {
      return unreachable("the answer stopped before its end");
    }
    std::fwrite(buffer, 1, static_cast<size_t>(n), out);
    std::fflush(out);
  }
  return ok ? kExitOk : kExitFailed;
}
