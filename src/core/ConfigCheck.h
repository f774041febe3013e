// The configuration check (`kesh-update-server --check`): reads Config.ini, Pak.txt and
// BlockIPList.txt, tries the listening port, scans the client folder the way a start does, opens
// every library and archive with its password and every other served file, and reports what it
// found and every problem. Nothing is written and no log line leaves the process.
// Stateless: each call builds its own report; the providers and files it opens are closed again
// before it returns. Called by the server program's --check; tests call it directly.
#pragma once

#include <string>
#include <vector>

namespace kesh {

enum class TCheckSeverity {
  Warning,  // worth knowing; the service starts and serves
  Error,    // the service would not start, or would not serve something it lists or should
};

struct TCheckProblem {
  TCheckSeverity severity;
  std::string subject;  // the file or setting, e.g. "BlockIPList.txt line 3"
  std::string text;
};

struct TConfigCheckReport {
  std::vector<std::string> found;  // what was found, one line each
  std::vector<TCheckProblem> problems;

  int Count(TCheckSeverity severity) const;
  bool Passed() const { return Count(TCheckSeverity::Error) == 0; }
};

// `programFolder` ends with '/'.
TConfigCheckReport CheckConfiguration(const std::string& programFolder);

// The report as the program prints it: what was found, the problems, and a closing verdict.
std::string ConfigCheckText(const TConfigCheckReport& report);

}  // namespace kesh
