// TIPaddrFilter: the IP address filter's lists and their file. Screens connecting addresses
// against the temporary and the permanent block list, edits both, and loads and saves the
// permanent one as BlockIPList.txt in the program folder.
// Borrows the two THashLists (owned by the server context, which outlives the filter); owns
// nothing but the file's path. The controller calls the check, the load and the save; the
// filter window's actions call the edits and the save. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "util/HashList.h"

namespace kesh {

inline constexpr const char* kBlockIPListFileName = "BlockIPList.txt";

// A dotted IPv4 address as the lists accept it: exactly four fields separated by ".", each
// converting as a whole to an integer from 0 to 255. A field may start with spaces and one sign,
// and may be hexadecimal after "$", "x" or "0x" (x in either case); nothing may follow its digits.
// So "010.0.0.1" and " +1.$a.0x0.-0" pass, "1.2.3.4.5" and "1.2.3.4 " do not.
bool IsIPaddr(std::string_view text);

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
  // kept, other lines skipped); a missing file leaves the list as it is. A file that exists but
  // cannot be read raises std::runtime_error with the reason and leaves the list untouched, so a
  // later save cannot wipe the stored addresses.
  void LoadBlockIPList();
  // Writes the permanent list's keys in insertion order, each line ended by CR LF, in GBK without
  // a byte-order mark, replacing the file atomically. A failure is logged and leaves the old file
  // whole; returns whether the file was written.
  bool SaveBlockIPList();

  THashList& BlockIPList() { return m_BlockIPList; }
  THashList& TempBlockIPList() { return m_TempBlockIPList; }
  const std::string& FileName() const { return m_sFileName; }

 private:
  THashList& m_BlockIPList;
  THashList& m_TempBlockIPList;
  std::string m_sFileName;
};

}  // namespace kesh
