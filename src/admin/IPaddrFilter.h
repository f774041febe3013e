// TIPaddrFilter: the IP address filter's lists and their file. Screens connecting addresses
// against the temporary and the permanent block list, edits both, and loads and saves the
// permanent one as BlockIPList.txt in the program folder.
// Borrows the two THashLists (owned by the server context, which outlives the filter); owns
// nothing but the file's path, whether the list was loaded, and the file's lines that the load
// skipped until a save has moved them to BlockIPList.removed.txt. The controller calls the check,
// the load and the save; the filter window's actions and kesh-ctl call the edits and the save.
// Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/HashList.h"

namespace kesh {

inline constexpr const char* kBlockIPListFileName = "BlockIPList.txt";

// A dotted IPv4 address as the lists accept it: exactly four fields separated by ".", each
// converting as a whole to an integer from 0 to 255. A field may start with spaces and one sign,
// and may be hexadecimal after "$", "x" or "0x" (x in either case); nothing may follow its digits.
// So "010.0.0.1" and " +1.$a.0x0.-0" pass, "1.2.3.4.5" and "1.2.3.4 " do not.
bool IsIPaddr(std::string_view text);

// An address as a connecting client's reads: four decimal fields from 0 to 255 without signs,
// blanks or leading zeros ("10.0.0.7", not "010.0.0.7" nor " 10.0.0.7"). Only such an entry can
// ever match a client, and only such a text can be removed again by the address it means.
bool IsCanonicalIPaddr(std::string_view text);

class TIPaddrFilter {
 public:
  // `programFolder` ends with '/'; the permanent list's file lives there.
  TIPaddrFilter(THashList& blockIPList, THashList& tempBlockIPList, const std::string& programFolder);

  // Whether `address` is a key of the temporary list, else of the permanent one: exact text,
  // no prefixes or ranges. Takes one list's lock at a time, never both.
  bool IsBlockedIPaddr(const std::string& address);

  // Append a well-formed address that the list does not hold yet; anything else is ignored.
  void AddTempBlockIPaddr(const std::string& address);
  void AddBlockIPaddr(const std::string& address);
  // Remove one entry with that key, if there is one.
  void DelTempBlockIPaddr(const std::string& address);
  void DelBlockIPaddr(const std::string& address);

  // Replaces the permanent list with the well-formed lines of the file (trimmed, duplicates
  // kept); every other non-blank line is skipped with a warning in the log and kept for the next
  // save to move. A missing file leaves the list as it is. A file that exists but cannot be read
  // raises std::runtime_error with the reason and leaves the list untouched and not loaded, so a
  // later save cannot wipe the stored addresses.
  void LoadBlockIPList();
  // Writes the permanent list's keys in insertion order, each line ended by CR LF, in GBK without
  // a byte-order mark, replacing the file atomically. The lines the load skipped are first
  // appended to BlockIPList.removed.txt; when that fails the list file is not written. While the
  // file exists and the list was never loaded from it (a stop before the first start, a start that
  // could not read it), nothing is written: the file holds addresses the list does not. Every
  // refusal and failure is logged and leaves the old file whole; returns whether it was written.
  bool SaveBlockIPList();
  // Whether the list holds the file's addresses: it was loaded (or there was no file to load)
  // or saved.
  bool Loaded() const { return m_boLoaded; }
  // Lines of the file that the load skipped and no save has moved yet.
  const std::vector<std::string>& SkippedLines() const { return m_SkippedLines; }

  THashList& BlockIPList() { return m_BlockIPList; }
  THashList& TempBlockIPList() { return m_TempBlockIPList; }
  const std::string& FileName() const { return m_sFileName; }

 private:
  THashList& m_BlockIPList;
  THashList& m_TempBlockIPList;
  std::string m_sFileName;
  bool m_boLoaded = false;
  std::vector<std::string> m_SkippedLines;
};

}  // namespace kesh
