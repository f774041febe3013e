// TProgramFolderLock: one server per program folder. Two servers on one folder would each save
// their own copy of BlockIPList.txt and Pak.txt over the other's, so the second refuses to start.
// Owns an exclusive lock on "kesh-update-server.lock" in the program folder (flock on Linux, a
// share mode that refuses other writers on Windows: win32/ProgramLockWin.cpp),
// held while the object lives and released by the system when the process ends, however it ends.
// Called once by the server program before the service is built; main thread.
#pragma once

#include <optional>
#include <string>

namespace kesh {

inline constexpr const char* kProgramLockFileName = "kesh-update-server.lock";

class TProgramFolderLock {
 public:
  // Takes the lock of `programFolder` (ends with '/') without waiting. nullopt when another
  // process holds it or the lock file cannot be made, with a one-line reason in `*error` (naming
  // the holder's process id when the file tells it).
  static std::optional<TProgramFolderLock> Acquire(const std::string& programFolder, std::string* error);

  TProgramFolderLock(TProgramFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TProgramFolderLock& operator=(TProgramFolderLock&&) = delete;
  TProgramFolderLock(const TProgramFolderLock&) = delete;
  TProgramFolderLock& operator=(const TProgramFolderLock&) = delete;
  ~TProgramFolderLock();

 private:
  explicit TProgramFolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kesh
