// Fuzz target: any bytes as Config.ini. The settings are loaded, saved to a second file and
// loaded from it again: every setting must come back as the reader presents a value of that
// text (trimmed, one pair of matching quotes removed), the integers and the Boolean exactly. A
// file we wrote must also read back to the same lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "settings/MShare.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Log.h"

namespace kesh::fuzz {
namespace {

// A written value as the profile reader gives it back.
std::string ReadBack(std::string_view value) {
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'')) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::string ResourcesReadBack(std::string_view value) {
  std::string text = ReadBack(value);
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "Resources";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace
}  // namespace kesh::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kesh;
  using namespace kesh::fuzz;
  const std::string path = ScratchFolder::Path() + kConfigFileName;
  const std::string copy = ScratchFolder::Path() + "Saved.ini";
  WriteWholeFile(path, data, size);

  TSettings loaded;
  LoadConfig(loaded, path);
  unlink(copy.c_str());
  std::string error;
  Check(SaveConfig(loaded, copy, &error), "settings are saved");
  TSettings again;
  again.ServerPort = ~loaded.ServerPort;  // every key was written, so no default may show through
  again.GatePort = ~loaded.GatePort;
  again.ShowSetPakPassword = !loaded.ShowSetPakPassword;
  LoadConfig(again, copy);
  Check(again.ServerPort == loaded.ServerPort && again.GatePort == loaded.GatePort, "ports read back");
  Check(again.ShowSetPakPassword == loaded.ShowSetPakPassword, "Boolean reads back");
  Check(again.ServerAddr == ReadBack(loaded.ServerAddr), "ServerAddr reads back");
  Check(again.ServerHost == ReadBack(loaded.ServerHost), "ServerHost reads back");
  Check(again.GateAddr == ReadBack(loaded.GateAddr), "GateAddr reads back");
  Check(again.KeshFilePath == ReadBack(loaded.KeshFilePath), "KeshFilePath reads back");
  Check(again.Password == ReadBack(loaded.Password), "Password reads back");
  Check(again.Resources == ResourcesReadBack(loaded.Resources), "Resources reads back");

  // The profile as we rewrite it keeps its lines through a save and a load.
  TIniFile original(path);
  original.WriteString("Setup", "Password", loaded.Password);
  Check(original.UpdateFile(&error), "profile is saved");
  TIniFile reread(path);
  Check(reread.Text() == original.Text(), "a saved profile reads back line for line");
  TakeLogLines();
  return 0;
}
