#include "settings/ClientFolder.h"

#include "platform/Files.h"
#include "settings/MShare.h"

namespace kesh {

std::string ResolveClientFolder(const std::string& keshFilePath, const std::string& programFolder) {
  if (keshFilePath.empty()) return IncludeTrailingSlash(programFolder);
  if (keshFilePath.front() == '/') return IncludeTrailingSlash(keshFilePath);
  return IncludeTrailingSlash(IncludeTrailingSlash(programFolder) + keshFilePath);
}

std::optional<std::string> ClientFolderProblem(const std::string& configured, const std::string& resolved) {
  if (IsWindowsStylePath(configured)) {
    return "'" + configured + "' is a Windows path; write the client folder with '/', absolute or relative to the " +
           "program folder";
  }
  if (FolderExists(resolved)) return std::nullopt;
  const std::string withoutSlash = resolved.substr(0, resolved.size() - 1);
  if (FileExists(withoutSlash)) return withoutSlash + " is a file, not a folder";
  return "the client folder " + resolved + " does not exist";
}

std::optional<std::string> ConfiguredClientFolderProblem(const std::string& programFolder) {
  TSettings settings;
  settings.KeshFilePath = programFolder;
  LoadConfig(settings, programFolder + kConfigFileName);
  return ClientFolderProblem(settings.KeshFilePath, ResolveClientFolder(settings.KeshFilePath, programFolder));
}

}  // namespace kesh
