/*
 * Reads and writes the Setup section of Config.ini into a TSettings, and builds the banner and
 * window caption. LoadConfig starts from the values already in the structure, so each absent key
 * keeps its current value. Integer keys go through ReadNumber, which warns and keeps the old value
 * on bad text. SaveConfig writes the keys back in a fixed order and leaves replacing the file to
 * the ini object.
 */
#include "settings/MShare.h"

#include <optional>

#include "platform/IniFile.h"

namespace kesh {
namespace {

constexpr const char* kDesignCaption = "Quellmark 微端服务器";
constexpr const char* kDefaultResources = "Resources";

// Strips spaces, tabs, CR and LF from both ends; for example, "  Res \r" gives "Res", and a text
// of blanks only gives "".
std::string TrimBlanks(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// A value the file gives but that cannot be used is replaced; the operator is told which.
void WarnReplaced(const char* key, const std::string& text, const std::string& used) {
  AddLogLine(std::string("警告: ") + kConfigFileName + " " + key + "=" + text + " 无效, 使用 " + used);
}

// The key's number, or `current` (with a warning when the file gives a text that is no number).
int32_t ReadNumber(const TIniFile& ini, const char* key, int32_t current) {
  // An absent key keeps `current` silently; only a key that is present with unparseable text logs
  // a warning.
  if (!ini.ValueExists(kConfigSection, key)) return current;
  const std::string text = ini.ReadString(kConfigSection, key, "");
  std::optional<int32_t> value = ParseProfileInteger(text);
  if (value) return *value;
  WarnReplaced(key, text, std::to_string(current));
  return current;
}

}  // namespace

void LoadConfig(TSettings& settings, const std::string& iniPath) {
  TIniFile ini(iniPath);
  const char* s = kConfigSection;
  settings.ServerAddr = ini.ReadString(s, "ServerAddr", settings.ServerAddr);
  settings.ServerHost = ini.ReadString(s, "ServerHost", settings.ServerHost);
  settings.ServerPort = ReadNumber(ini, "ServerPort", settings.ServerPort);
  settings.GateAddr = ini.ReadString(s, "GateAddr", settings.GateAddr);
  settings.GatePort = ReadNumber(ini, "GatePort", settings.GatePort);
  settings.KeshFilePath = ini.ReadString(s, "KeshFilePath", settings.KeshFilePath);
  settings.Password = ini.ReadString(s, "Password", settings.Password);
  const std::string resources = ini.ReadString(s, "Resources", settings.Resources);
  // Trimming comes before the emptiness test, so a value of blanks only also falls back to the
  // default; the warning shows the untrimmed text.
  settings.Resources = TrimBlanks(resources);
  if (settings.Resources.empty()) {
    settings.Resources = kDefaultResources;
    WarnReplaced("Resources", resources, kDefaultResources);
  }
  // The Boolean is read as a number: any non-zero value, such as 2, means true, and unparseable
  // text keeps the current value.
  settings.ShowSetPakPassword = ReadNumber(ini, "ShowSetPakPassword", settings.ShowSetPakPassword ? 1 : 0) != 0;
  settings.PackThreads = ReadNumber(ini, "PackThreads", settings.PackThreads);
}

bool SaveConfig(const TSettings& settings, const std::string& iniPath, std::string* error) {
  TIniFile ini(iniPath);
  const char* s = kConfigSection;
  ini.WriteString(s, "ServerAddr", settings.ServerAddr);
  ini.WriteString(s, "ServerHost", settings.ServerHost);
  ini.WriteInteger(s, "ServerPort", settings.ServerPort);
  ini.WriteString(s, "GateAddr", settings.GateAddr);
  ini.WriteInteger(s, "GatePort", settings.GatePort);
  ini.WriteString(s, "KeshFilePath", settings.KeshFilePath);
  ini.WriteString(s, "Password", settings.Password);
  ini.WriteString(s, "Resources", settings.Resources);
  ini.WriteBool(s, "ShowSetPakPassword", settings.ShowSetPakPassword);
  // PackThreads is not written, so its key keeps whatever text the operator gave. Nothing reaches
  // the disk before UpdateFile.
  return ini.UpdateFile(error);
}

const std::array<std::string, 4>& BannerLines() {
  // Built once, on the first call, and shared by every caller afterwards.
  static const std::array<std::string, 4> lines = {
      "更新日期: 2015/08/08",
      "Quellmark 微端服务器 V 1.0",
      "程序制作: Kesh 微端开发组",
      "程序网站: https://kesh-update.example.org",
  };
  return lines;
}

// The caption is the design caption followed by the first banner line in square brackets.
std::string MainWindowCaption() { return std::string(kDesignCaption) + " [" + BannerLines()[0] + "]"; }

}  // namespace kesh
