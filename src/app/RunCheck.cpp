/*
 * Prints the configuration check of the program folder; the exit status is 0 only when it passed.
 */
#include <cstdio>

#include "app/AppRun.h"
#include "control/ConfigCheck.h"

namespace kesh {

int RunCheck(const TAppOptions& options) {
  TConfigCheckReport report = CheckConfiguration(options.home);
  std::fputs(ConfigCheckText(report).c_str(), stdout);
  std::fflush(stdout);
  return report.Passed() ? 0 : 1;
}

}  // namespace kesh
