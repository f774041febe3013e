// TFolderWalk: the walk of one client folder tree for a scan, safe against the folders operators
// really have. It never enters a folder it is already inside (compared by file identity, so a
// link back to a parent, to itself or to the root cannot loop), follows no link to a folder it
// has walked already (links to links cannot multiply the names), goes at most kMaxDepth folders
// deep, never enters the program folder nor lists a file that lives in it (Config.ini, Pak.txt,
// BlockIPList.txt, the control socket, logs), follows links that lead outside the client folder
// only when they lead to folders (a Data folder on another disk), and logs each skipped link and
// each folder it cannot read once. Other odd files (a named pipe) are listed: the providers refuse
// them when they open them, and say so. It stops as soon as `keepGoing` says so (a stop request).
// Owns only what it has seen during one walk; borrows nothing past the constructor. The
// controller's folder scan makes one per scanned folder, on the loop thread.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace kesh {

class TFolderWalk {
 public:
  // Folder levels below the scanned folder that are still listed; real client folders use a
  // handful, and the cap keeps a tree of links that are no loop (a link to a sibling, repeated)
  // finite.
  static constexpr int kMaxDepth = 24;

  // Called before each entry; false ends the walk (the program is stopping).
  using KeepGoing = std::function<bool()>;
  // Called with the full path (folder + name) of each file to list and its name alone.
  using OnFile = std::function<void(const std::string& full, const std::string& name)>;

  // `clientFolder` and `programFolder` end with '/'.
  TFolderWalk(const std::string& clientFolder, const std::string& programFolder, KeepGoing keepGoing);

  // Walks `folder` (ending with '/'), into its subfolders when `recursive`. A folder that does
  // not exist gives nothing and no log line; one that exists but cannot be read is logged.
  // False when the walk was stopped by `keepGoing`.
  bool Walk(const std::string& folder, bool recursive, const OnFile& onFile);

 private:
  bool WalkFolder(const std::string& folder, bool recursive, int depth, const OnFile& onFile);
  // Whether the folder entry `full` may be entered; logs why not (once per path).
  bool MayEnter(const std::string& full, bool isLink, const TPathStatus& status, int depth);
  // Whether the file entry `full` may be listed; logs why not (once per path).
  bool MayList(const std::string& full, bool isLink, const TPathStatus& status);
  // Logs a skipped entry with the reason, once per path.
  void Skip(const std::string& full, const std::string& why);

  KeepGoing keepGoing_;
  std::string clientCanonical_;   // without trailing '/'; empty when the folder leads nowhere
  std::string programCanonical_;
  TFileIdentity programIdentity_;
  bool haveProgramIdentity_ = false;
  std::set<TFileIdentity> ownFiles_;  // every file directly in the program folder
  // The folders the walk is inside right now: every folder above the client folder and the
  // program folder (so a link to "/" or to a parent is a loop too), then the walk's own path.
  std::vector<TFileIdentity> inside_;
  // Every folder walked so far; a link to one of them is not followed again.
  std::set<TFileIdentity> walked_;
  std::set<std::string> logged_;  // skipped links and unreadable folders already logged
};

}  // namespace kesh
