// The configuration check (`kesh-update-server --check`): reads the three text files, tries the
// port, scans the client folder as a start does, opens every served file, library and archive,
// and reports what it found and every problem. Writes nothing; owns nothing past the call (what
// it opens is closed before it returns). Called by the server program's --check.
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
