#include "platform/ProgramLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kesh {
namespace {

constexpr size_t kMaxPidTextBytes = 32;  // a process id in decimal, with room to spare

// The process id the holder wrote into the lock file, or empty.
std::string HolderPid(int fd) {
  char text[kMaxPidTextBytes] = {};
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  std::string pid = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
  size_t end = pid.find_first_not_of("0123456789");
  return pid.substr(0, end);
}

}  // namespace

std::optional<TProgramFolderLock> TProgramFolderLock::Acquire(const std::string& programFolder, std::string* error) {
  const std::string path = programFolder + kProgramLockFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot make the lock file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    if (code == EWOULDBLOCK) {
      std::string pid = HolderPid(fd);
      *error = "another server" + (pid.empty() ? std::string() : " (process " + pid + ")") +
               " is running with the program folder " + programFolder + "; stop it first, or use another --home";
    } else {
      *error = "cannot lock " + path + ": " + std::strerror(code);
    }
    ::close(fd);
    return std::nullopt;
  }
  // The holder's id, for the message a second server prints; nothing depends on it.
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock holds all the same.
  }
  return TProgramFolderLock(fd);
}

TProgramFolderLock::~TProgramFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kesh
