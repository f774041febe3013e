// Fuzz target: any bytes as Pak.txt. The list is loaded, looked up for every name it holds,
// aligned with a list of archives, saved in the encoding it was read in and loaded again: the
// lines and the encoding must come back unchanged, unless the file held bytes no encoding could
// read (shown as U+FFFD, which a GBK file cannot store).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "resources/PakFormat.h"
#include "resources/PakPasswords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesh;
  using namespace kesh::fuzz;
  const std::string path = ScratchFolder::Path() + kPakPasswordFileName;
  WriteWholeFile(path, data, size);

  TPakPasswordList list(path);
  Check(list.LoadPasswordList(), "an existing list loads");
  const std::vector<std::string> lines = list.Lines();
  const TextEncoding encoding = list.Encoding();
  for (const std::string& line : lines) {
    Check(IsValidUtf8(line), "lines are UTF-8");
    Check(line.find_first_of("\r\n") == std::string::npos, "lines hold no line break");
    const std::string name = PasswordLineName(line);
    const std::string password = list.LookupPassword(name);
    Check(!password.empty(), "a lookup gives a password");
    TPakPasswordRow row = PasswordRowOf(line);
    Check(row.fileName.find('|') == std::string::npos && row.password.find('|') == std::string::npos, "row fields");
  }

  Check(list.SavePasswordList(), "the list is saved");
  TPakPasswordList reread(path);
  Check(reread.LoadPasswordList(), "the saved list loads");
  bool unreadable = false;
  for (const std::string& line : lines) unreadable = unreadable || line.find(kDecodeReplacement) != std::string::npos;
  if (!(unreadable && encoding == TextEncoding::Gbk)) {
    Check(reread.Lines() == lines, "lines survive a save");
    Check(reread.Encoding() == encoding || lines.empty(), "the encoding survives a save");
  }

  // Aligning with two archives keeps only their lines and adds the missing one.
  std::vector<std::string> archives = {lines.empty() ? std::string("/none.pak") : PasswordLineName(lines[0]),
                                       ScratchFolder::Path() + "Other.pak"};
  std::remove(list.RemovedFileName().c_str());  // each input starts without lines kept from the last
  list.SyncPasswordList(archives, ScratchFolder::Path());
  Check(!list.Lines().empty() && list.Lines().size() <= lines.size() + 2, "aligned list size");
  for (const std::string& line : list.Lines()) {
    const std::string name = ToLowerAscii(PasswordLineName(line));
    Check(name == ToLowerAscii(archives[0]) || name == ToLowerAscii(archives[1]), "aligned lines name an archive");
  }
  TakeLogLines();
  return 0;
}
