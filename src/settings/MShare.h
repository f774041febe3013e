// Settings, their file Config.ini, and the four banner lines.
// TSettings is a plain value owned by the server context (core/ServerContext.h); LoadConfig and
// SaveConfig borrow it for the call. The log itself lives in platform/Log.h so that every layer
// can reach it; AddLogLine is re-exported here for the core's callers.
#pragma once

#include <array>
#include <string>

#include "platform/Log.h"

namespace kesh {

// Section of Config.ini that holds the nine settings.
inline constexpr const char* kConfigSection = "Setup";
inline constexpr const char* kConfigFileName = "Config.ini";

struct TSettings {
  std::string ServerAddr = "0.0.0.0";     // listener bind address
  std::string ServerHost = "127.0.0.1";   // our address as announced to the gateway
  int ServerPort = 8888;                  // listening and announced port
  std::string GateAddr = "127.0.0.1";     // micro-client gateway
  int GatePort = 9000;
  std::string KeshFilePath;               // client folder served; the program folder by default
  std::string Password = "VostRiNel";     // login password of every client
  std::string Resources = "Resources";    // resources subfolder inside KeshFilePath
  bool ShowSetPakPassword = true;         // show the archive password window at start / reload
  // Worker threads that build large replies; 0 or less: the cores minus the loop's own, at
  // least 1. Read only (SaveConfig leaves the key as the operator wrote it).
  int PackThreads = 0;
};

// Reads section Setup of the file into `settings`: a missing file, section or key keeps the
// current value, and so does an integer key whose text is not a number. Resources is trimmed and
// falls back to "Resources" when nothing is left. Each value replaced that way logs a warning.
void LoadConfig(TSettings& settings, const std::string& iniPath);

// Writes all nine settings to section Setup in their fixed order (Boolean as 1/0), keeping every
// other section and key. The file is replaced atomically; on failure the old file stays whole,
// `error` says why and false is returned.
bool SaveConfig(const TSettings& settings, const std::string& iniPath, std::string* error);

// The banner logged at every service start and by the About command.
const std::array<std::string, 4>& BannerLines();

// "Quellmark 微端服务器 [" + first banner line + "]".
std::string MainWindowCaption();

}  // namespace kesh
