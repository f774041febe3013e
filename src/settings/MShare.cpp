#include "settings/MShare.h"

#include "platform/IniFile.h"

namespace kesh {
namespace {

constexpr const char* kDesignCaption = "Quellmark 微端服务器";
constexpr const char* kDefaultResources = "Resources";

std::string TrimBlanks(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

void LoadConfig(TSettings& settings, const std::string& iniPath) {
  TIniFile ini(iniPath);
  const char* s = kConfigSection;
  settings.ServerAddr = ini.ReadString(s, "ServerAddr", settings.ServerAddr);
  settings.ServerHost = ini.ReadString(s, "ServerHost", settings.ServerHost);
  settings.ServerPort = ini.ReadInteger(s, "ServerPort", settings.ServerPort);
  settings.GateAddr = ini.ReadString(s, "GateAddr", settings.GateAddr);
  settings.GatePort = ini.ReadInteger(s, "GatePort", settings.GatePort);
  settings.KeshFilePath = ini.ReadString(s, "KeshFilePath", settings.KeshFilePath);
  settings.Password = ini.ReadString(s, "Password", settings.Password);
  settings.Resources = TrimBlanks(ini.ReadString(s, "Resources", settings.Resources));
  if (settings.Resources.empty()) settings.Resources = kDefaultResources;
  settings.ShowSetPakPassword = ini.ReadBool(s, "ShowSetPakPassword", settings.ShowSetPakPassword);
  settings.PackThreads = ini.ReadInteger(s, "PackThreads", settings.PackThreads);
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
  return ini.UpdateFile(error);
}

const std::array<std::string, 4>& BannerLines() {
  static const std::array<std::string, 4> lines = {
      "更新日期: 2015/08/08",
      "Quellmark 微端服务器 V 1.0",
      "程序制作: Kesh 微端开发组",
      "程序网站: https://kesh-update.example.org",
  };
  return lines;
}

std::string MainWindowCaption() { return std::string(kDesignCaption) + " [" + BannerLines()[0] + "]"; }

}  // namespace kesh
