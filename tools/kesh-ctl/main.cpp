// kesh-ctl: the operator's command for a headless update server. Sends one request over the
// server's control socket (a Unix domain socket in its program folder on Linux, a named pipe
// named after that path on Windows; open only to the server's account) and prints the answer: text for a person, or JSON with --json. `log -f` keeps printing
// new log lines until interrupted or until the server goes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control/ControlServer.h"
#include "net/LocalSocket.h"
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
    "                            relative to the client folder)\n"
    "  log [-f]                  the recent log lines; -f: then every new line until interrupted\n"
    "\n"
    "options:\n"
    "  --home DIR      the server's program folder (default: this program's folder)\n"
    "  --socket PATH   the control socket itself (default: DIR/kesh-update-server.sock)\n"
    "  --json          answer as JSON (log -f: one JSON object per line)\n"
    "  --timeout SEC   wait at most SEC seconds for an answer (default 600; not for log -f)\n"
    "\n"
    "exit status: 0 done, 1 the server refused or the command failed, 2 usage error,\n"
    "3 the server could not be reached or broke the connection.\n";

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreachable = 3;
constexpr long kDefaultTimeoutSeconds = 600;  // a start of a large client folder takes minutes
constexpr size_t kMaxStatusLineBytes = 16;     // "OK" or "ERROR" and the line end

int Usage(const std::string& problem) {
  if (problem.empty()) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  std::fprintf(stderr, "kesh-ctl: %s\n\n%s", problem.c_str(), kUsage);
  return kExitUsage;
}

int Unreachable(const std::string& why) {
  std::fprintf(stderr, "kesh-ctl: %s\n", why.c_str());
  return kExitUnreachable;
}

// The options the server knows; every other word that begins with "-" is an argument (a password
// may), and goes quoted so the server does not take it for an option.
bool IsServerOption(const std::string& word) { return word == "--temp" || word == "-f" || word == "--follow"; }

// A request word as the server splits them: in double quotes when it holds a blank, a quote or a
// backslash (a file name with blanks, a password), or begins with "-" without being an option;
// \" and \\ inside stand for a quote and a backslash.
std::string Quoted(const std::string& word) {
  bool plain = !word.empty() && word.find_first_of(" \t\"\\") == std::string::npos &&
               (word[0] != '-' || IsServerOption(word));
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
  std::string home;
  std::string socketPath;
  bool json = false;
  long timeoutSeconds = kDefaultTimeoutSeconds;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage("");
    if ((arg == "--home" || arg == "--socket" || arg == "--timeout") && i + 1 >= argc) return Usage(arg + " needs a value");
    if (arg == "--home") {
      home = argv[++i];
    } else if (arg == "--socket") {
      socketPath = argv[++i];
    } else if (arg == "--timeout") {
      char* end = nullptr;
      timeoutSeconds = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || timeoutSeconds <= 0 || timeoutSeconds > 86400) {
        return Usage("--timeout takes seconds from 1 to 86400");
      }
    } else if (arg == "--json") {
      json = true;
    } else {
      for (char c : arg) {
        if (static_cast<unsigned char>(c) < ' ' && c != '\t') return Usage("an argument holds a control character");
      }
      words.push_back(arg);
    }
  }
  if (words.empty()) return Usage("no command");
  if (!home.empty() && !socketPath.empty()) return Usage("--home and --socket name the same thing; give one");
  if (socketPath.empty()) {
    socketPath = (home.empty() ? kesh::ProgramFolder() : kesh::IncludeTrailingSlash(home)) + kesh::kControlSocketName;
  }

  std::string request;
  for (const std::string& word : words) request += (request.empty() ? "" : " ") + Quoted(word);
  if (json) request += " --json";
  if (request.size() + 1 > kesh::TControlServer::kMaxRequestBytes) return Usage("the request is too long");
  bool follow = false;
  for (const std::string& word : words) follow = follow || word == "-f" || word == "--follow";

  kesh::TLocalConnection connection;
  std::string why;
  if (!connection.Connect(socketPath, &why)) return Unreachable(why);
  // A refusal (too many connections) may come before the request is taken: read the answer even
  // when the send fails.
  connection.SendAll(request + "\n");

  int timeoutMs = static_cast<int>(timeoutSeconds * 1000);
  std::string status;
  char buffer[16384];
  std::string rest;
  while (status.find('\n') == std::string::npos) {
    long n = connection.ReceiveSome(buffer, sizeof buffer, timeoutMs);
    if (n <= 0) {
      return Unreachable(n == 0 ? "the server closed the connection without an answer" : "no answer in time");
    }
    status.append(buffer, static_cast<size_t>(n));
    if (status.find('\n') == std::string::npos && status.size() > kMaxStatusLineBytes) {
      return Unreachable("this is not a control socket of the update server");
    }
  }
  rest = status.substr(status.find('\n') + 1);
  status.resize(status.find('\n'));
  if (status != "OK" && status != "ERROR") {
    return Unreachable("this is not a control socket of the update server");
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
      return Unreachable("the answer stopped before its end");
    }
    std::fwrite(buffer, 1, static_cast<size_t>(n), out);
    std::fflush(out);
  }
  return ok ? kExitOk : kExitFailed;
}
