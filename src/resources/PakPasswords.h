// TPakPasswordList: the archive password list, one line per archive ("full path|password"), kept
// in memory for the whole run and stored in Pak.txt. Owns its lines and remembers the encoding
// the file was read in, so a save writes it back the same way (UTF-8 for a file we create), and
// whether the last read failed, so a file it could not read is never written over. Lines that
// synchronisation drops are kept in Pak.removed.txt, and give their passwords back to archives
// that come back (platform/RemovedLines.h).
// The server context owns the one instance; the archive provider borrows it to look up passwords,
// the Data provider borrows Lines() to send them, the controller loads and synchronises it, and
// the password window (later) shows rows with a verdict per archive and saves edits.
// Not locked: every caller runs on the main thread, and no call lets events run inside it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CodePage.h"

namespace kesh {

inline constexpr const char* kPakPasswordFileName = "Pak.txt";

// What a password does to an archive; the numbers are the window's status codes.
enum class TPakPasswordVerdict : int {
  Unknown = 0,        // no such file, unreadable, or no signature known
  Right = 1,          // generations 0-2
  Wrong = 2,
  Right20130901 = 3,  // generation 3
  Wrong20130901 = 4,
};

// What a synchronisation did to Pak.txt.
enum class TPakSyncSave {
  NotNeeded,  // no archive is listed: the lines were aligned in memory only
  Saved,      // the file was written
  Failed,     // the file should have been written but was not (logged; the old file is whole)
};

// One line as the password window shows it: without "|" the whole line is the name.
struct TPakPasswordRow {
  std::string fileName;
  std::string password;  // empty when the line gives none
};

// The pieces of a line between "|" characters, empty pieces skipped ("a||b" is a, b).
std::vector<std::string> SplitPasswordFields(std::string_view line);
// The archive a line is about when lists are aligned: the text before the first "|".
std::string PasswordLineName(std::string_view line);
// Name and password as the window shows them.
TPakPasswordRow PasswordRowOf(std::string_view line);

// Opens `fileName` read-only and rates `password` (UTF-8; empty means the default) without
// keeping anything. A generation-0 archive without check text is rated by its check text alone,
// so it is Wrong here although the provider opens it with the password its key material matches.
TPakPasswordVerdict PasswordCheck(const std::string& fileName, std::string_view password);

class TPakPasswordList {
 public:
  // `fileName`: the path of Pak.txt (beside Config.ini); may be set later.
  explicit TPakPasswordList(std::string fileName = {});

  void SetFileName(std::string fileName) { fileName_ = std::move(fileName); }
  const std::string& FileName() const { return fileName_; }

  // When the file exists: replaces the lines with the file's (decoded to UTF-8) and remembers
  // its encoding; true. A missing file leaves the list as it is; false. An unreadable one too,
  // with a log line, and no save writes over it until a later load reads it.
  bool LoadPasswordList();
  // Writes every line followed by CR LF, in the remembered encoding, replacing the file
  // atomically. Refused while the file exists but the last load could not read it. On refusal or
  // failure the old file stays whole, a line is logged and false is returned.
  bool SavePasswordList();

  // The password of one archive (full path, UTF-8): the second field of the first line that
  // names it (ignoring ASCII case), or the default password when it has none.
  std::string LookupPassword(std::string_view fileName) const;

  // Aligns the lines with the archives found (full paths below `clientFolder`, which ends with
  // '/'): drops lines naming no archive and appends a line for each archive without one, then
  // saves when any archive is listed. Dropped lines are first appended to Pak.removed.txt (when
  // that fails they stay in the list). An appended archive takes the password of the newest kept
  // line whose path ends with "/" + its path below `clientFolder` (ASCII case ignored), so an
  // archive that was away, or a client folder that moved, gets its password back; else it is
  // appended bare. Moves and restored passwords are logged.
  TPakSyncSave SyncPasswordList(const std::vector<std::string>& archiveNames, const std::string& clientFolder);
  // Pak.removed.txt beside Pak.txt.
  std::string RemovedFileName() const;

  // Rows with their verdicts, in line order (the window's grid).
  std::vector<std::pair<TPakPasswordRow, TPakPasswordVerdict>> Verdicts() const;

  const std::vector<std::string>& Lines() const { return lines_; }
  void SetLines(std::vector<std::string> lines) { lines_ = std::move(lines); }
  TextEncoding Encoding() const { return encoding_; }

 private:
  std::string fileName_;
  std::vector<std::string> lines_;
  TextEncoding encoding_ = TextEncoding::Utf8;
  bool unreadable_ = false;  // the last load found the file but could not read it
};

}  // namespace kesh
