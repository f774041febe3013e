// The program-folder lock on Windows: the lock file opened with a share mode that lets others
// read it but not write it, so a second server's open for writing fails until the first one's
// handle closes (which the system does when the process ends, however it ends). The holder's
// process id is written into the file for the second server's message.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/ProgramLock.h"
#include "platform/win32/WideText.h"

namespace kesh {
namespace {

constexpr DWORD kMaxPidTextBytes = 32;  // a process id in decimal, with room to spare

// The process id the holder wrote into the lock file, or empty; the holder lets others read.
std::string HolderPid(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  char text[kMaxPidTextBytes] = {};
  DWORD got = 0;
  if (!ReadFile(file, text, sizeof text - 1, &got, nullptr)) got = 0;
  CloseHandle(file);
  std::string pid(text, got);
  return pid.substr(0, pid.find_first_not_of("0123456789"));
}

}  // namespace

std::optional<TProgramFolderLock> TProgramFolderLock::Acquire(const std::string& programFolder, std::string* error) {
  const std::string path = programFolder + kProgramLockFileName;
  const std::wstring widePath = WidePath(path);
  HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      std::string pid = HolderPid(widePath);
      *error = "another server" + (pid.empty() ? std::string() : " (process " + pid + ")") +
               " is running with the program folder " + programFolder + "; stop it first, or use another --home";
    } else {
      *error = "cannot make the lock file " + path + ": " + SystemErrorText(code);
    }
    return std::nullopt;
  }
  // The holder's id, for the message a second server prints; nothing depends on it.
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
  DWORD written = 0;
  if (!SetEndOfFile(file) || !WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr)) {
    // The lock holds all the same.
  }
  // The object keeps a C runtime descriptor, as on Linux; it owns the handle from here.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    *error = "cannot lock " + path + ": too many open files";
    return std::nullopt;
  }
  return TProgramFolderLock(fd);
}

TProgramFolderLock::~TProgramFolderLock() {
  if (fd_ >= 0) _close(fd_);
}

}  // namespace kesh
