/*
 * Implements the Linux side of the file functions declared in Files.h with POSIX calls. stat and
 * lstat answer questions about paths, opendir and readdir enumerate folders, read and write loops
 * move bytes through descriptors, and getrlimit and setrlimit manage the open-files limit. Small
 * helpers in the unnamed namespace close descriptors and folders on every return path, and they
 * put error texts into the optional out-parameter. WriteFileAtomic runs its steps in a fixed
 * order: resolve a link, create a temporary file beside the target, set its mode, write, fsync,
 * close, rename, then fsync the folder. Nothing is cached between calls; every function asks the
 * system afresh.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/CodePage.h"

namespace kesh {
namespace {

// Where Linux publishes the ceiling for a process's open-files limit.
constexpr const char* kNrOpenPath = "/proc/sys/fs/nr_open";
// Link to the running executable; ProgramFolder reads its target.
constexpr const char* kSelfExePath = "/proc/self/exe";
// Suffix of the temporary file beside the target; mkstemp fills the X's.
constexpr const char* kTempSuffix = ".tmp-XXXXXX";
// Chunk size when a file's size cannot be trusted (files under /proc report 0).
constexpr size_t kReadChunkBytes = 64 * 1024;

std::string ErrnoText(int error) { return std::strerror(error); }

// Every error out-parameter is optional; a null pointer simply drops the text.
void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Closes a descriptor when the scope ends, unless it was closed (and checked) explicitly.
class FileDescriptor {
 public:
  // Takes ownership of fd, which may be negative after a failed open; the destructor then closes
  // nothing.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Returns close's own result so callers can check it, and sets fd_ to -1 so the destructor does
  // not close the same number a second time.
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Deleter for unique_ptr<DIR>, so closedir runs on every return from ListFolder.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The folder part of path: "a/b/c" gives "a/b", "/c" gives "/", and a bare "c" gives ".", the
// current folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a write to `path` should replace: the target of a symbolic link, so the link stays.
std::string ResolveWriteTarget(const std::string& path) {
  struct stat info {};
  // Only a symbolic link is resolved; a missing path or any other kind of entry is written under
  // the name given.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;  // dangling: replace the link
  return resolved;
}

mode_t ModeForNewFile() {
  // umask can only be read by setting it; put it straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Example: with umask 022 this gives 0666 & ~022 = 0644.
  return 0666 & ~mask;
}

// Loops because write may store fewer bytes than asked. A call interrupted by a signal (EINTR) is
// retried, and any other error returns false with part of the bytes possibly written.
bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

std::vector<FolderEntry> ListFolder(const std::string& path, std::string* error) {
  std::vector<FolderEntry> entries;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) {
    SetError(error, "cannot open folder " + path + ": " + ErrnoText(errno));
    return entries;
  }
  const std::string prefix = IncludeTrailingSlash(path);
  for (;;) {
    // readdir returns null both at the end of the folder and on error; clearing errno first is the
    // only way to tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) SetError(error, "cannot read folder " + path + ": " + ErrnoText(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    bool isLink = entry->d_type == DT_LNK;
    // Some file systems leave d_type unknown; lstat on the full path then tells whether the entry
    // itself is a link.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      isLink = ::lstat((prefix + std::string(name)).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }
    // FolderExists uses stat, which follows links, so a link to a folder counts as a folder and a
    // dangling link does not.
    if (entry->d_type == DT_UNKNOWN || isLink) isFolder = FolderExists(prefix + std::string(name));
    entries.push_back({std::string(name), isFolder, isLink});
  }
  return entries;
}

std::optional<TPathStatus> StatPath(const std::string& path) {
  struct stat info {};
  // stat follows links, so the identity is that of the link's target.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  TPathStatus status;
  status.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  status.isFolder = S_ISDIR(info.st_mode);
  return status;
}

std::optional<TFileIdentity> DescriptorIdentity(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return TFileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool IsSymbolicLink(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::optional<std::string> CanonicalPath(const std::string& path) {
  // realpath with a null buffer allocates its result with malloc; the unique_ptr frees it on every
  // path.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool IsWindowsStylePath(std::string_view path) {
  // A letter of either case followed by ':' counts as a drive, and so does any backslash anywhere
  // in the path.
  const bool driveLetter = path.size() >= 2 && path[1] == ':' &&
                           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return driveLetter || path.find('\\') != std::string_view::npos;
}

std::string PathFromSetting(std::string_view path) { return std::string(path); }

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool FileExists(const std::string& path) {
  struct stat info {};
  // Anything stat can see that is not a folder counts as a file, including pipes and devices;
  // links are followed.
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<std::string> ReadFileBytes(const std::string& path, size_t limit, std::string* error) {
  // The file is opened once and the descriptor is stat'ed, so the size and kind checked belong to
  // the file actually read.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    SetError(error, "cannot open " + path + ": " + ErrnoText(errno));
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    SetError(error, "cannot read " + path + ": " + ErrnoText(errno));
    return std::nullopt;
  }
  if (S_ISDIR(info.st_mode)) {
    SetError(error, "cannot read " + path + ": " + ErrnoText(EISDIR));
    return std::nullopt;
  }
  const auto tooLarge = [&] {
    SetError(error, "cannot read " + path + ": larger than " + std::to_string(limit) + " bytes");
    return std::nullopt;
  };
  // A reported size over the limit fails before any read. A size of 0 proves nothing (files under
  // /proc report it), so the loop checks the limit again as bytes arrive.
  if (info.st_size > 0 && static_cast<uint64_t>(info.st_size) > limit) return tooLarge();

  std::string bytes;
  bytes.reserve(info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0);
  char chunk[kReadChunkBytes];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      SetError(error, "cannot read " + path + ": " + ErrnoText(errno));
      return std::nullopt;
    }
    if (got == 0) break;
    // Example: with limit 100, 80 bytes held and 30 more read give 110 > 100, so the read stops
    // and fails instead of growing past the limit.
    if (bytes.size() + static_cast<size_t>(got) > limit) return tooLarge();
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error) {
  // The link is resolved first, so the temporary file is created beside the real file and rename
  // replaces that file instead of the link.
  const std::string target = ResolveWriteTarget(path);
  // mkstemp rewrites the six X's in place, so temp must be a writable string; "conf.ini" becomes
  // "conf.ini.tmp-" followed by six generated characters.
  std::string temp = target + kTempSuffix;
  const auto fail = [&](const std::string& step, int code) {
    SetError(error, "cannot write " + path + ": " + step + ": " + ErrnoText(code));
    return false;
  };

  FileDescriptor fd(::mkstemp(temp.data()));
  if (fd.get() < 0) {
    // errno is saved before fail builds strings, which could change it.
    const int code = errno;
    return fail("cannot create a temporary file in " + FolderOf(target), code);
  }
  // From here on a failure must take the temporary file away again.
  const auto failAndRemove = [&](const std::string& step) {
    // errno is read before close and unlink can overwrite the code of the step that failed.
    const int code = errno;
    if (fd.get() >= 0) fd.Close();
    ::unlink(temp.c_str());
    return fail(step, code);
  };

  struct stat old {};
  // A replaced file keeps all its permission bits, including setuid, setgid and sticky (07777).
  // Otherwise the mode mkstemp created with is replaced by 0666 less the umask.
  const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : ModeForNewFile();
  if (::fchmod(fd.get(), mode) != 0) return failAndRemove("cannot set the mode of " + temp);
  if (!WriteAll(fd.get(), bytes)) return failAndRemove("cannot write " + temp);
  // Flushing before the rename means that after a crash the target name never leads to a file
  // whose data is not yet on disk.
  if (::fsync(fd.get()) != 0) return failAndRemove("cannot flush " + temp);
  // The close result is checked because close can report a write error that write did not.
  if (fd.Close() != 0) return failAndRemove("cannot close " + temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failAndRemove("cannot rename " + temp + " to " + target);

  // Make the rename itself durable; the file is already in place, so a failure here is not one.
  FileDescriptor folder(::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // fsync on the folder makes the rename durable; failing to open or flush the folder is ignored.
  if (folder.get() >= 0) ::fsync(folder.get());
  return true;
}

int OpenRegularFileForReading(const std::string& path, std::string* error) {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the flag stays set on the
  // returned descriptor.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return -1;
  }
  struct stat status {};
  // The kind is checked on the open descriptor, so it describes the same file the caller will
  // read.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    if (error) *error = S_ISREG(status.st_mode) ? std::strerror(errno) : "not a regular file";
    close(fd);
    return -1;
  }
  return fd;
}

std::string ProgramFolder() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero; the returned length bounds the string.
  const ssize_t length = ::readlink(kSelfExePath, buffer, sizeof buffer - 1);
  if (length <= 0) return "./";
  const std::string exe(buffer, static_cast<size_t>(length));
  const size_t slash = exe.rfind('/');
  // Example: "/opt/app/bin/server" gives "/opt/app/bin/".
  return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
}

TPathKind PathKindOf(const std::string& path, bool followLinks) {
  struct stat info {};
  // lstat describes a link itself, so with followLinks false a link is reported as Other.
  if ((followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return TPathKind::Missing;
  if (S_ISREG(info.st_mode)) return TPathKind::RegularFile;
  return S_ISSOCK(info.st_mode) ? TPathKind::Socket : TPathKind::Other;
}

std::optional<uint64_t> OpenFilesCeiling() {
  rlimit limit{};
  // A failed getrlimit gives nullopt, the same as an unlimited hard limit.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max == RLIM_INFINITY) return std::nullopt;
  return static_cast<uint64_t>(limit.rlim_max);
}

std::optional<TFileStamp> DescriptorStamp(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  // Example: 2 s and 500 ns give 2 * 1000000000 + 500 = 2000000500.
  return TFileStamp{static_cast<int64_t>(info.st_size),
                    static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

std::optional<uint64_t> OpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t RaiseOpenFilesLimit() {
  rlimit limit{};
  // Returns 0 when the limits cannot be read at all.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // When the soft limit already equals the hard limit, nothing is set.
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    if (raised.rlim_max == RLIM_INFINITY) {
      // "Unlimited" is not accepted for open files; the kernel's ceiling is.
      uint64_t ceiling = 0;
      std::ifstream nrOpen(kNrOpenPath);
      // If nr_open cannot be read or holds 0, rlim_cur stays unchanged and the check below sets
      // nothing.
      if (nrOpen >> ceiling && ceiling > 0) raised.rlim_cur = ceiling;
    } else {
      raised.rlim_cur = raised.rlim_max;
    }
    // Only ever raises the limit. A setrlimit failure is not reported; the limit is read back
    // afterwards and returned as it stands.
    if (raised.rlim_cur > limit.rlim_cur) ::setrlimit(RLIMIT_NOFILE, &raised);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace kesh
