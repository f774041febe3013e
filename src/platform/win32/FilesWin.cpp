// The system side of the file unit on Windows: wide (UTF-16) paths, so names in any script and
// paths past MAX_PATH work; enumeration in the order the file system returns; atomic replacement
// through MoveFileExW. Descriptors handed out are C runtime descriptors over Windows handles, so
// the providers read and close them as on Linux.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform/Files.h"
#include "platform/win32/WideText.h"

namespace kesh {
namespace {

// Suffix of the temporary file beside the target; a counter and the process id make it unique.
constexpr const char* kTempSuffix = ".tmp-";
constexpr DWORD kReadChunkBytes = 64 * 1024;
// Every descriptor the server keeps open is a C runtime descriptor; the runtime's table is the
// ceiling (the system's own handle limit is far higher).
constexpr uint64_t kRuntimeDescriptorLimit = 2048;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Prefixes of the paths GetFinalPathNameByHandleW returns.
constexpr const char* kLongPathPrefix = "\\\\?\\";
constexpr const char* kLongUncPrefix = "\\\\?\\UNC\\";

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

std::string LastErrorText() { return SystemErrorText(GetLastError()); }

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle OpenForReading(const std::string& path) {
  HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

TFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

DWORD Attributes(const std::string& path) { return GetFileAttributesW(WidePath(path).c_str()); }

bool WriteAll(HANDLE handle, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr)) return false;
    done += written;
  }
  return true;
}

}  // namespace

std::vector<FolderEntry> ListFolder(const std::string& path, std::string* error) {
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = WidePath(IncludeTrailingSlash(path)) + L"*";
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    SetError(error, "cannot open folder " + path + ": " + LastErrorText());
    return entries;
  }
  const std::string prefix = IncludeTrailingSlash(path);
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::string utf8 = WideToUtf8(name);
    bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A link (junction or symbolic link) counts by what it points to, as on Linux.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) isFolder = FolderExists(prefix + utf8);
    // A reparse point (symbolic link or junction) is what Linux calls a link: the scan checks
    // where it leads before it follows it.
    const bool isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entries.push_back({std::move(utf8), isFolder, isLink});
  } while (FindNextFileW(search, &found));
  const DWORD stop = GetLastError();
  if (stop != ERROR_NO_MORE_FILES) SetError(error, "cannot read folder " + path + ": " + SystemErrorText(stop));
  FindClose(search);
  return entries;
}

std::optional<TPathStatus> StatPath(const std::string& path) {
  // Opening follows links; backup semantics let a folder open; no access right is needed to
  // read what identifies the file.
  UniqueHandle file(CreateFileW(WidePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  TPathStatus status;
  status.identity = IdentityOf(info);
  status.isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return status;
}

std::optional<TFileIdentity> DescriptorIdentity(int) {
  // The C runtime's standard streams are consoles, pipes or files with no identity a service
  // manager names: there is no journal here.
  return std::nullopt;
}

// Last-write times are in 100-nanosecond units.
std::optional<TFileStamp> DescriptorStamp(int fd) {
  constexpr int64_t kNsPerFileTimeUnit = 100;
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION info{};
  if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) return std::nullopt;
  const int64_t size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  const int64_t written = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                               info.ftLastWriteTime.dwLowDateTime);
  return TFileStamp{size, written * kNsPerFileTimeUnit};
}

bool IsSymbolicLink(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<std::string> CanonicalPath(const std::string& path) {
  UniqueHandle file(CreateFileW(WidePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return std::nullopt;
  }
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length + 1);
  }
  std::string canonical = WideToUtf8(buffer);
  // "\\?\D:\a" (or "\\?\UNC\server\share") in our spelling: "D:/a", "//server/share".
  if (canonical.rfind(kLongUncPrefix, 0) == 0) {
    canonical = "\\\\" + canonical.substr(std::char_traits<char>::length(kLongUncPrefix));
  } else if (canonical.rfind(kLongPathPrefix, 0) == 0) {
    canonical = canonical.substr(std::char_traits<char>::length(kLongPathPrefix));
  }
  for (char& c : canonical) {
    if (c == '\\') c = '/';
  }
  // Only a drive's root keeps its '/', as "/" does on Linux.
  const bool driveRoot = canonical.size() == 3 && canonical[1] == ':';
  while (!driveRoot && canonical.size() > 1 && canonical.back() == '/') canonical.pop_back();
  return canonical;
}

// Drive letters and backslashes are how paths are written here.
bool IsWindowsStylePath(std::string_view) { return false; }

std::string PathFromSetting(std::string_view path) {
  std::string ours(path);
  for (char& c : ours) {
    if (c == '\\') c = '/';
  }
  return ours;
}

bool IsAbsolutePath(std::string_view path) {
  const bool drive = path.size() >= 3 && path[1] == ':' && path[2] == '/' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive || (!path.empty() && path.front() == '/');
}

bool FileExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::string> ReadFileBytes(const std::string& path, size_t limit, std::string* error) {
  if (FolderExists(path)) {
    SetError(error, "cannot read " + path + ": is a folder");
    return std::nullopt;
  }
  UniqueHandle file = OpenForReading(path);
  if (!file) {
    SetError(error, "cannot open " + path + ": " + LastErrorText());
    return std::nullopt;
  }
  const auto tooLarge = [&] {
    SetError(error, "cannot read " + path + ": larger than " + std::to_string(limit) + " bytes");
    return std::nullopt;
  };
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && static_cast<uint64_t>(size.QuadPart) > limit) return tooLarge();
  std::string bytes;
  bytes.reserve(size.QuadPart > 0 ? static_cast<size_t>(size.QuadPart) : 0);
  std::unique_ptr<char[]> chunk(new char[kReadChunkBytes]);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), chunk.get(), kReadChunkBytes, &got, nullptr)) {
      SetError(error, "cannot read " + path + ": " + LastErrorText());
      return std::nullopt;
    }
    if (got == 0) break;
    if (bytes.size() + got > limit) return tooLarge();
    bytes.append(chunk.get(), got);
  }
  return bytes;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error) {
  static LONG counter = 0;
  const std::string temp = path + kTempSuffix + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(InterlockedIncrement(&counter));
  const std::wstring wideTemp = WidePath(temp);
  const auto fail = [&](const std::string& step, DWORD code) {
    SetError(error, "cannot write " + path + ": " + step + ": " + SystemErrorText(code));
    return false;
  };
  UniqueHandle file(CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return fail("cannot create the temporary file " + temp, GetLastError());
  }
  const auto failAndRemove = [&](const std::string& step) {
    const DWORD code = GetLastError();
    file.reset();
    DeleteFileW(wideTemp.c_str());
    return fail(step, code);
  };
  if (!WriteAll(file.get(), bytes)) return failAndRemove("cannot write " + temp);
  if (!FlushFileBuffers(file.get())) return failAndRemove("cannot flush " + temp);
  file.reset();
  // Replaces the target in one step (a link at `path` is replaced, not followed: Windows links
  // to configuration files are rare enough not to weigh against the one-step rename).
  if (!MoveFileExW(wideTemp.c_str(), WidePath(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failAndRemove("cannot rename " + temp + " to " + path);
  }
  return true;
}

int OpenRegularFileForReading(const std::string& path, std::string* error) {
  UniqueHandle file = OpenForReading(path);
  if (!file) {
    SetError(error, LastErrorText());
    return -1;
  }
  // Pipes, consoles and devices are refused as "not a regular file", as on Linux.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetError(error, "not a regular file");
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    SetError(error, "too many open files");
    return -1;
  }
  file.release();  // the descriptor owns the handle now
  return fd;
}

std::string ProgramFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return "./";
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string exe = WideToUtf8(buffer);
  for (char& c : exe) {
    if (c == '\\') c = '/';
  }
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
}

TPathKind PathKindOf(const std::string& path, bool followLinks) {
  const DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return TPathKind::Missing;
  if (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return TPathKind::Other;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TPathKind::Other;
  // Devices answer too (NUL, COM1): only what opens as a disk file is a regular file.
  UniqueHandle file = OpenForReading(path);
  if (file && GetFileType(file.get()) != FILE_TYPE_DISK) return TPathKind::Other;
  return TPathKind::RegularFile;
}

std::optional<uint64_t> OpenFilesCeiling() { return kRuntimeDescriptorLimit; }

// The providers' descriptor budget counts against this table. Sockets are not C runtime
// descriptors here, so the reserve the budget keeps for connections is more than Windows needs:
// libraries and archives still get half the table (1024), and the rule stays one on both systems.
std::optional<uint64_t> OpenFilesLimit() { return kRuntimeDescriptorLimit; }

// Windows has no per-process open-files limit to raise; the runtime's descriptor table is the
// ceiling that counts.
uint64_t RaiseOpenFilesLimit() { return kRuntimeDescriptorLimit; }

}  // namespace kesh
