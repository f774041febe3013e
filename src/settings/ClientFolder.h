// Where the client folder is: KeshFilePath as Config.ini gives it, made absolute against the
// program folder (not against wherever the server happened to be started from, so one Config.ini
// always serves the same folder), and why it cannot be served when it cannot. Stateless
// functions. Called by every service start, by the headless program before its first start and
// by the configuration check, so all three say the same.
#pragma once

#include <optional>
#include <string>

namespace kesh {

// The client folder for `keshFilePath` with a trailing '/': empty means the program folder, a
// relative path lies below the program folder, an absolute one stays (on Windows "D:\Client\"
// too, in '/' spelling). `programFolder` ends with
// '/'.
std::string ResolveClientFolder(const std::string& keshFilePath, const std::string& programFolder);

// Why the client folder cannot be served (a Windows path on Linux, missing, a file), as a text
// that follows "KeshFilePath: ", or nullopt when it is a folder. `configured` is KeshFilePath as
// written, `resolved` what ResolveClientFolder made of it.
std::optional<std::string> ClientFolderProblem(const std::string& configured, const std::string& resolved);

// The same for the KeshFilePath that Config.ini in `programFolder` gives now (the program folder
// when the file or the key is missing).
std::optional<std::string> ConfiguredClientFolderProblem(const std::string& programFolder);

}  // namespace kesh
