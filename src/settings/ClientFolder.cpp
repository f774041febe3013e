/*
 * Turns the configured KeshFilePath into an absolute client folder and explains why that folder
 * cannot be served. ConfiguredClientFolderProblem ties the steps together: it loads Config.ini,
 * resolves the path, then checks the configured text and the resolved folder.
 */
#include "settings/ClientFolder.h"

#include "platform/Files.h"
#include "settings/MShare.h"

namespace kesh {

std::string ResolveClientFolder(const std::string& keshFilePath, const std::string& programFolder) {
  const std::string path = PathFromSetting(keshFilePath);
  if (path.empty()) return IncludeTrailingSlash(programFolder);
  if (IsAbsolutePath(path)) return IncludeTrailingSlash(path);
  // A relative path goes below the program folder; for example, "/srv/app/" and "data" give
  // "/srv/app/data/".
  return IncludeTrailingSlash(IncludeTrailingSlash(programFolder) + path);
}

std::optional<std::string> ClientFolderProblem(const std::string& configured, const std::string& resolved) {
  if (IsWindowsStylePath(configured)) {
    return "'" + configured + "' is a Windows path; write the client folder with '/', absolute or relative to the " +
           "program folder";
  }
  if (FolderExists(resolved)) return std::nullopt;
  // The resolved path ends with '/', so dropping the last character gives the name to test as a
  // plain file.
  const std::string withoutSlash = resolved.substr(0, resolved.size() - 1);
  if (FileExists(withoutSlash)) return withoutSlash + " is a file, not a folder";
  return "the client folder " + resolved + " does not exist";
}

std::optional<std::string> ConfiguredClientFolderProblem(const std::string& programFolder) {
  TSettings settings;
  // Seeding the program folder means a missing file or key still resolves to a folder to check.
  settings.KeshFilePath = programFolder;
  LoadConfig(settings, programFolder + kConfigFileName);
  return ClientFolderProblem(settings.KeshFilePath, ResolveClientFolder(settings.KeshFilePath, programFolder));
}

}  // namespace kesh
