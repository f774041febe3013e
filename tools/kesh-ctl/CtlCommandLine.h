// kesh-ctl's command line: the options, the command and its arguments, checked against the
// commands the server knows before anything is sent, so a usage error is the same whether or not
// a server is reachable. Plain values and pure functions; called by kesh-ctl's main.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kesh::ctl {

inline constexpr long kDefaultTimeoutSeconds = 600;  // a start of a large client folder takes minutes
inline constexpr long kMaxTimeoutSeconds = 86400;

struct TCtlCommandLine {
  bool help = false;  // --help, -h or the command "help": print the usage and exit 0
  std::string home;
  std::string socketPath;
  bool json = false;
  long timeoutSeconds = kDefaultTimeoutSeconds;
  std::string command;
  std::vector<std::string> args;           // the command's arguments
  std::vector<std::string> serverOptions;  // --temp, -f, --follow: sent with the request
  bool follow = false;                     // log -f: the answer goes on until interrupted
};

// Whether --json appears among the arguments: errors found while parsing are reported as JSON too.
bool AsksForJson(int argc, const char* const* argv);

// The parsed command line, or nothing with `*problem` set to a one-line usage error.
std::optional<TCtlCommandLine> ParseCtlCommandLine(int argc, const char* const* argv, std::string* problem);

// One command as the server knows it. `check` (may be null) looks at the arguments once their
// count is right and returns a usage problem, or an empty text when they are fine.
struct TCtlCommand {
  const char* name;
  size_t args;       // exact count of arguments
  bool takesTemp;    // --temp
  bool takesFollow;  // -f, --follow
  bool argsMayLookLikeOptions;  // a word beginning with "-" is an argument (a password may)
  std::string (*check)(const std::vector<std::string>& args);
};
// The command named `name`; null when there is none.
const TCtlCommand* FindCtlCommand(const std::string& name);

}  // namespace kesh::ctl
