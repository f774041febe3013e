// Files and folders as the service needs them (Files.cpp on Linux, win32/FilesWin.cpp with wide
// paths on Windows, FilesCommon.cpp for what needs no system call): enumeration in the file system's own
// order, folder lookup ignoring ASCII letter case (client folders copied from Windows keep their
// own spelling), whole-file reads with a size limit, text files decoded to UTF-8 lines, and
// atomic replacement of the files we write. Stateless functions; nothing is owned or kept.
// Called by the controller's folder scan, the providers, the settings and the list files.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

// Whole-file reads refuse larger files: the text files we read are small, and a read sized by a
// file must have a bound.
inline constexpr size_t kMaxWholeFileBytes = 64 * 1024 * 1024;

struct FolderEntry {
  std::string name;     // as the file system spells it, without the folder
  bool isFolder;        // a folder, or a symbolic link to one
  bool isLink = false;  // a symbolic link (to whatever it points at, if anything)
};

// What makes a file or folder the same one under every name it has (hard links, symbolic links,
// bind mounts): on Linux the device and the inode, on Windows the volume serial number and the
// file index.
struct TFileIdentity {
  uint64_t device = 0;
  uint64_t node = 0;
  auto operator<=>(const TFileIdentity&) const = default;
};

// What a path leads to, symbolic links followed; nullopt when it leads nowhere (missing,
// dangling link, no permission to look).
struct TPathStatus {
  TFileIdentity identity;
  bool isFolder = false;
};
std::optional<TPathStatus> StatPath(const std::string& path);

// What an open descriptor refers to (standard output may be the journal's stream); nullopt when
// the system tells no identity for it (on Windows standard streams never have one we could use).
std::optional<TFileIdentity> DescriptorIdentity(int fd);

// The size and last-write time (nanoseconds since the system's epoch) of an open file: a reader
// compares them before and after reading to see the file change under it. nullopt (errno set on
// Linux) when the system cannot tell.
struct TFileStamp {
  int64_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const TFileStamp&) const = default;
};
std::optional<TFileStamp> DescriptorStamp(int fd);

// Whether `path` itself is a symbolic link (whatever it points at); on Windows any reparse point
// (symbolic link or junction).
bool IsSymbolicLink(const std::string& path);

// The absolute path with every symbolic link, "." and ".." resolved, without a trailing '/'
// ("/" for the root; on Windows "D:/" for a drive's root, '/' as the separator); nullopt when the
// path leads nowhere.
std::optional<std::string> CanonicalPath(const std::string& path);

// Whether `path` is written for Windows (a drive letter such as "D:", or a backslash), which on
// Linux names no folder anyone meant: "D:\GameClient\" would be a relative folder name. Always
// false on Windows, where such paths are the native ones.
bool IsWindowsStylePath(std::string_view path);

// A path from a setting or the command line in our spelling: on Windows backslashes become '/', the separator every
// path in the program uses; elsewhere it stays as it is.
std::string PathFromSetting(std::string_view path);

// Whether `path` (our spelling) is absolute: from the root ("/..."), on Windows also from a drive
// ("D:/...") or a share ("//server/...").
bool IsAbsolutePath(std::string_view path);

// Entries of `path` without "." and "..", in readdir order; empty when the folder cannot be read
// (with the reason in `*error` when given).
std::vector<FolderEntry> ListFolder(const std::string& path, std::string* error = nullptr);

// The name of the child folder of `parent` that equals `name` ignoring ASCII letter case: an
// exact match wins, else the first in readdir order; nullopt when there is none.
std::optional<std::string> FindChildFolder(const std::string& parent, std::string_view name);

bool FileExists(const std::string& path);    // exists and is not a folder
bool FolderExists(const std::string& path);  // exists and is a folder (links followed)

// The whole file, or nullopt when it cannot be read or is larger than `limit` bytes.
std::optional<std::string> ReadFileBytes(const std::string& path, size_t limit = kMaxWholeFileBytes,
                                         std::string* error = nullptr);

// The file's text as UTF-8 lines (decoded by DecodeTextBytes), split at CR LF, LF or CR; a line
// end at the very end adds no empty line. nullopt when the file cannot be read.
std::optional<std::vector<std::string>> ReadTextFileLines(const std::string& path, std::string* error = nullptr);
// The same splitting on text already in memory.
std::vector<std::string> SplitTextLines(std::string_view text);

// Replaces `path` with `bytes` so that a reader or a crash sees the old file or the new one,
// never a mix: a temporary file in the same folder is written, flushed to disk and renamed over
// the target. On failure the temporary file is removed, the old file is left whole, false is
// returned and `*error` (when given) says what failed. A symbolic link at `path` is kept and
// the file it points to is replaced. A new file gets the mode 0666 less the umask; a replaced
// one keeps its mode.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::string* error);

// Opens a regular file for reading and returns its descriptor (close-on-exec), or -1 with the
// reason in `*error`. Anything else under that name (a named pipe, a device, a folder) is refused
// without waiting: a plain open of a pipe would block until a writer came.
int OpenRegularFileForReading(const std::string& path, std::string* error);

// Folder of the running executable, with a trailing '/'.
std::string ProgramFolder();

// ASCII letters only: bytes of multi-byte characters (GBK or UTF-8) are never changed.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

// `path` with a '/' at its end (unchanged when it has one); an empty path stays empty.
std::string IncludeTrailingSlash(std::string_view path);

// What a path names (links followed unless asked otherwise): nothing, a regular file, a socket
// (a control socket), or anything else (a folder, a pipe, a device).
enum class TPathKind { Missing, RegularFile, Socket, Other };
TPathKind PathKindOf(const std::string& path, bool followLinks = true);

// The most files this process could ever have open (the hard limit); nullopt when unlimited.
std::optional<uint64_t> OpenFilesCeiling();

// The most files this process may have open now (the soft limit); nullopt when unlimited.
std::optional<uint64_t> OpenFilesLimit();

// Raises the soft limit of open files to the hard limit (the server keeps every served file
// open); returns the soft limit in force afterwards.
uint64_t RaiseOpenFilesLimit();

}  // namespace kesh
