/*
 * Walks a folder tree depth first, asking MayEnter about each folder entry and MayList about each
 * file entry, and logging each refusal once through Skip. The constructor fills the state these
 * checks share: the canonical client and program folders, the identities of every folder from the
 * root down to each of them (seeded into inside_), and the identities of the program folder's own
 * files. Walk and WalkFolder push each entered folder's identity on inside_ and pop it on return,
 * so inside_ holds the current path; walked_ only grows.
 */
#include "core/FolderWalk.h"

#include <algorithm>

#include "platform/Log.h"

namespace kesh {
namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The root a canonical path starts from, its first '/' included: "/" or a drive's "D:/".
std::string RootOf(const std::string& canonical) { return canonical.substr(0, canonical.find('/') + 1); }

// `path` and every folder above it, from the root down: "/a/b" gives "/", "/a", "/a/b"; "D:/a"
// gives "D:/", "D:/a".
std::vector<std::string> PathAndParents(const std::string& canonical) {
  const std::string root = RootOf(canonical);
  std::vector<std::string> paths{root};
  // Each '/' after the root ends one parent: for "/a/b" the loop adds "/a", and the whole path is
  // added after it.
  for (size_t slash = canonical.find('/', root.size()); slash != std::string::npos;
       slash = canonical.find('/', slash + 1)) {
    paths.push_back(canonical.substr(0, slash));
  }
  if (canonical != root) paths.push_back(canonical);
  return paths;
}

bool IsWithin(const std::string& canonical, const std::string& folder) {
  if (folder.empty()) return false;
  // A root (canonical paths end with '/' only there) holds everything that starts with it.
  if (folder.back() == '/') return canonical.compare(0, folder.size(), folder) == 0;
  // The '/' check keeps "/data2" from counting as within "/data".
  return canonical == folder || (canonical.size() > folder.size() && canonical.compare(0, folder.size(), folder) == 0 &&
                                 canonical[folder.size()] == '/');
}

}  // namespace

TFolderWalk::TFolderWalk(const std::string& clientFolder, const std::string& programFolder, KeepGoing keepGoing)
    : keepGoing_(std::move(keepGoing)) {
  clientCanonical_ = CanonicalPath(WithoutTrailingSlash(clientFolder)).value_or("");
  programCanonical_ = CanonicalPath(WithoutTrailingSlash(programFolder)).value_or("");
  for (const std::string* root : {&clientCanonical_, &programCanonical_}) {
    if (root->empty()) continue;
    for (const std::string& path : PathAndParents(*root)) {
      if (std::optional<TPathStatus> status = StatPath(path)) inside_.push_back(status->identity);
    }
  }
  if (std::optional<TPathStatus> program = StatPath(programFolder)) {
    programIdentity_ = program->identity;
    haveProgramIdentity_ = true;
    // The program's own files, under whatever other name a link gives them.
    for (const FolderEntry& entry : ListFolder(programFolder)) {
      std::optional<TPathStatus> status = StatPath(IncludeTrailingSlash(programFolder) + entry.name);
      // Files are recorded by identity, so a link in the client tree that resolves to Config.ini
      // is still refused however it is named.
      if (status && !status->isFolder) ownFiles_.insert(status->identity);
    }
  }
}

bool TFolderWalk::Walk(const std::string& folder, bool recursive, const OnFile& onFile) {
  std::optional<TPathStatus> status = StatPath(folder);
  if (!status || !status->isFolder) return true;  // a missing folder lists nothing, quietly
  const std::string path = WithoutTrailingSlash(folder);
  // The scanned folder itself goes through the same checks at depth 0, so a scanned folder that is
  // the program folder, or a folder above the client folder, is refused and logged.
  if (!MayEnter(path, IsSymbolicLink(path), *status, 0)) return true;
  inside_.push_back(status->identity);
  walked_.insert(status->identity);
  bool finished = WalkFolder(IncludeTrailingSlash(folder), recursive, 0, onFile);
  inside_.pop_back();
  return finished;
}

bool TFolderWalk::WalkFolder(const std::string& folder, bool recursive, int depth, const OnFile& onFile) {
  std::string error;
  std::vector<FolderEntry> entries = ListFolder(folder, &error);
  if (!error.empty() && logged_.insert(folder).second) AddLogLine("无法读取目录: " + folder + " (" + error + ")");
  for (const FolderEntry& entry : entries) {
    // Checked before every entry, so a stop request ends even a very large folder promptly; the
    // false result is passed up through every level.
    if (!keepGoing_()) return false;
    const std::string full = folder + entry.name;
    std::optional<TPathStatus> status = StatPath(full);
    if (!status) {
      // A failed stat on a plain entry is dropped without a log line; only a dangling link is
      // reported.
      if (entry.isLink) Skip(full, "it leads nowhere");
      continue;
    }
    if (status->isFolder) {
      // depth + 1 is the child's level: with kMaxDepth at 24, a folder 25 levels below the scanned
      // one is refused.
      if (!recursive || !MayEnter(full, entry.isLink, *status, depth + 1)) continue;
      inside_.push_back(status->identity);
      walked_.insert(status->identity);
      bool finished = WalkFolder(full + "/", recursive, depth + 1, onFile);
      inside_.pop_back();
      if (!finished) return false;
      continue;
    }
    if (MayList(full, entry.isLink, *status)) onFile(full, entry.name);
  }
  return true;
}

bool TFolderWalk::MayEnter(const std::string& full, bool isLink, const TPathStatus& status, int depth) {
  // Compared by identity rather than name, so "/a/b/link" pointing back at "/a" is caught even
  // though the paths differ.
  if (std::find(inside_.begin(), inside_.end(), status.identity) != inside_.end()) {
    Skip(full, "a folder the scan is already inside");
    return false;
  }
  if (isLink && walked_.count(status.identity) != 0) {
    // Links to the same folder, level after level, would list its files exponentially often.
    Skip(full, "a folder this scan has listed already");
    return false;
  }
  if (haveProgramIdentity_ && status.identity == programIdentity_) {
    Skip(full, "the program folder");
    return false;
  }
  if (isLink) {
    std::string target = CanonicalPath(full).value_or("");
    // A link into the program folder is refused unless the target also lies within the client
    // folder, as happens when the client folder sits inside the program folder.
    if (!IsWithin(target, clientCanonical_) && IsWithin(target, programCanonical_)) {
      Skip(full, "inside the program folder");
      return false;
    }
  }
  if (depth > kMaxDepth) {
    if (logged_.insert(full).second) {
      AddLogLine("目录层数超过" + std::to_string(kMaxDepth) + ", 跳过: " + full);
    }
    return false;
  }
  return true;
}

bool TFolderWalk::MayList(const std::string& full, bool isLink, const TPathStatus& status) {
  if (ownFiles_.count(status.identity) != 0) {
    Skip(full, "a file of the program folder");
    return false;
  }
  // A link whose canonical path cannot be resolved gives an empty string, which is never within
  // the client folder, so that link is skipped.
  if (isLink && !IsWithin(CanonicalPath(full).value_or(""), clientCanonical_)) {
    Skip(full, "a file outside the client folder");
    return false;
  }
  return true;
}

void TFolderWalk::Skip(const std::string& full, const std::string& why) {
  if (logged_.insert(full).second) AddLogLine("跳过: " + full + " (" + why + ")");
}

}  // namespace kesh
