/*
 * Parses kesh-ctl's arguments against a fixed table of commands before anything is sent. Each word
 * is one of kesh-ctl's own options, an option forwarded to the server, or the command followed by
 * its arguments; once the words are read, the command is looked up, and its exact argument count,
 * its --temp and -f permissions and its optional check function are applied in that order.
 * FindCtlCommand serves both that final check and the per-word test of whether a dash-word is
 * still an argument. AsksForJson scans the words separately so even a parse failure can be
 * reported as JSON.
 */
#include "CtlCommandLine.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "admin/IPaddrFilter.h"

namespace kesh::ctl {
namespace {

// Options that go to the server with the request.
bool IsServerOption(const std::string& word) { return word == "--temp" || word == "-f" || word == "--follow"; }

// Only called once the count is right, so args[0] exists; e.g. "reload x" gives "reload takes one
// of data, map, wav, all, not 'x'".
std::string OneOf(const std::vector<std::string>& args, std::initializer_list<const char*> allowed, const char* what) {
  for (const char* value : allowed) {
    if (args[0] == value) return "";
  }
  std::string list;
  for (const char* value : allowed) list += std::string(list.empty() ? "" : ", ") + value;
  return std::string(what) + " takes one of " + list + ", not '" + args[0] + "'";
}

// An address not written the way a client's reads could never match one, nor be unblocked by
// the address it means: refused before the server is asked (the server refuses it too).
std::string CheckBlock(const std::vector<std::string>& args) {
  if (IsCanonicalIPaddr(args[0])) return "";
  return "'" + args[0] + "' is not an IPv4 address like 10.0.0.7";
}

std::string CheckReload(const std::vector<std::string>& args) { return OneOf(args, {"data", "map", "wav", "all"}, "reload"); }
std::string CheckFiles(const std::vector<std::string>& args) {
  return OneOf(args, {"data", "map", "wav", "wzl", "pak"}, "files");
}

// Fields in order: name, argument count, takesTemp, takesFollow, argsMayLookLikeOptions, check;
// only block and unblock take --temp, only log takes -f, and only password lets its arguments
// begin with '-'.
constexpr TCtlCommand kCommands[] = {
    {"status", 0, false, false, false, nullptr},
    {"start", 0, false, false, false, nullptr},
    {"stop", 0, false, false, false, nullptr},
    {"reload", 1, false, false, false, CheckReload},
    {"block", 1, true, false, false, CheckBlock},
    {"unblock", 1, true, false, false, nullptr},
    {"blocked", 0, false, false, false, nullptr},
    {"kick", 1, false, false, false, nullptr},
    {"connections", 0, false, false, false, nullptr},
    {"files", 1, false, false, false, CheckFiles},
    {"passwords", 0, false, false, false, nullptr},
    {"password", 2, false, false, true, nullptr},
    {"log", 0, false, true, false, nullptr},
};

// "1 argument", but "0 arguments" and "2 arguments".
std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Exact, case-sensitive linear search; an empty name matches no entry.
const TCtlCommand* FindCtlCommand(const std::string& name) {
  for (const TCtlCommand& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

bool AsksForJson(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

std::optional<TCtlCommandLine> ParseCtlCommandLine(int argc, const char* const* argv, std::string* problem) {
  // Stores the one-line problem and yields nullopt, so each error is a single `return fail(...)`.
  auto fail = [problem](std::string text) {
    *problem = std::move(text);
    return std::nullopt;
  };
  TCtlCommandLine line;
  std::vector<std::string>& args = line.args;
  std::string& command = line.command;
  bool temp = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A password may begin with "-": while such a command still lacks arguments, a word that is
    // not one of kesh-ctl's own options is its next argument.
    const TCtlCommand* known = FindCtlCommand(command);
    // With "password ARCH -f", password still lacks its second argument, so "-f" becomes that
    // argument instead of a follow request; --help, --home, --socket, --timeout and --json are
    // tested before this and stay options.
    const bool argument = known != nullptr && known->argsMayLookLikeOptions && args.size() < known->args;
    if (arg == "--help" || arg == "-h") {
      line.help = true;
      return line;
    }
    // The value-taking options are checked together so a trailing one fails before argv[++i] reads
    // past the end.
    if ((arg == "--home" || arg == "--socket" || arg == "--timeout") && i + 1 >= argc) return fail(arg + " needs a value");
    if (arg == "--home") {
      line.home = argv[++i];
    } else if (arg == "--socket") {
      line.socketPath = argv[++i];
    } else if (arg == "--timeout") {
      char* end = nullptr;
      // "10s", "0" and anything above kMaxTimeoutSeconds are refused, so the result is 1 to 86400
      // seconds.
      line.timeoutSeconds = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || line.timeoutSeconds <= 0 || line.timeoutSeconds > kMaxTimeoutSeconds) {
        return fail("--timeout takes seconds from 1 to " + std::to_string(kMaxTimeoutSeconds));
      }
    } else if (arg == "--json") {
      line.json = true;
    } else if (IsServerOption(arg) && !argument) {
      temp = temp || arg == "--temp";
      line.follow = line.follow || arg != "--temp";
      line.serverOptions.push_back(arg);
    } else if (arg.size() > 1 && arg[0] == '-' && !argument) {
      return fail("unknown option " + arg);
    } else {
      // Bytes below a blank other than tab are refused; the unsigned cast lets UTF-8 bytes of 0x80
      // and up through.
      for (char c : arg) {
        if (static_cast<unsigned char>(c) < ' ' && c != '\t') return fail("an argument holds a control character");
      }
      (command.empty() ? command : args.emplace_back()) = arg;
    }
  }
  // "help" wins before any other check, even with arguments after it.
  if (command == "help") {
    line.help = true;
    return line;
  }
  if (command.empty()) return fail("no command");
  if (!line.home.empty() && !line.socketPath.empty()) return fail("--home and --socket name the same thing; give one");
  const TCtlCommand* known = FindCtlCommand(command);
  if (known == nullptr) return fail("unknown command '" + command + "'");
  // The count must match exactly; "kick" with none gives "kick takes 1 argument, not 0".
  if (args.size() != known->args) {
    return fail(command + " takes " + Plural(known->args, "argument", "arguments") + ", not " + std::to_string(args.size()));
  }
  if (temp && !known->takesTemp) return fail(command + " does not take --temp");
  if (line.follow && !known->takesFollow) return fail(command + " does not take -f");
  // Runs last, so a check function can rely on the argument count being right.
  if (known->check != nullptr) {
    std::string wrong = known->check(args);
    if (!wrong.empty()) return fail(wrong);
  }
  return line;
}

}  // namespace kesh::ctl
