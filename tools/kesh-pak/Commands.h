// The subcommands of kesh-pak and what they share: parsed arguments and the entry list syntax.
// Each command reads its own arguments, prints to standard output (errors to standard error) and
// returns the process exit status.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kesh::tool {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;      // the work failed, or the password is wrong
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotArchive = 3;  // check: no archive there, or it cannot be read

// Options ("--name value" or a bare "--flag") and the other arguments in order.
struct TArgs {
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  std::string Get(const std::string& name, const std::string& fallback = {}) const;
  // The option as a whole number; nullopt (and a message) when it is present but not a number.
  std::optional<long long> GetNumber(const std::string& name, long long fallback) const;
};

// One entry argument of create / wzl-create: "FILE", "raw:FILE" or "empty", each optionally
// ending in "@WIDTHxHEIGHT".
struct TEntrySpec {
  enum Kind { Stored, Raw, Empty } kind = Stored;
  std::string path;
  std::optional<std::pair<int, int>> size;
};
std::optional<TEntrySpec> ParseEntrySpec(const std::string& text, std::string* error);

int CommandCreate(const TArgs& args);
int CommandInfo(const TArgs& args);
int CommandCheck(const TArgs& args);
int CommandExtract(const TArgs& args);
int CommandBitmap(const TArgs& args);
int CommandToken(const TArgs& args);
int CommandWzlCreate(const TArgs& args);
int CommandWzlInfo(const TArgs& args);

}  // namespace kesh::tool
