// TfrmGeneralConfig: the settings window's behaviour without a toolkit. Holds the eight fields'
// texts, checks them on OK, stores them into the running settings and writes Config.ini.
// Owns the field texts and the focus; borrows the settings, the operator dialogs and the path of
// Config.ini, which all outlive the window. The main window's "基本设置(&G)" command creates it,
// calls Open and lets the Qt view show it modally; the view edits the fields and forwards clicks.
#pragma once

#include <string>
#include <string_view>

#include "settings/MShare.h"
#include "platform/Dialogs.h"

namespace kesh {

// The window's fixed texts.
inline constexpr const char* kGeneralConfigCaption = "基本设置";
inline constexpr const char* kGroupBasicCaption = "基本设置";
inline constexpr const char* kGroupResourcesCaption = "Resources目录设置";
inline constexpr const char* kGroupPasswordCaption = "更新密码";
inline constexpr const char* kGeneralConfigOKCaption = "确定(&O)";

inline constexpr const char* kKeshPathLabel = "客户端路径:";
inline constexpr const char* kGateIPaddrLabel = "连接网关地址:";
inline constexpr const char* kGatePortLabel = "连接网关端口:";
inline constexpr const char* kServerIPaddrLabel = "服务器地址:";
inline constexpr const char* kServerPortLabel = "服务器端口:";
inline constexpr const char* kServerHostLabel = "登录器连接地址:";
inline constexpr const char* kResourcesDirLabel = "Resources目录:";

inline constexpr const char* kKeshPathHint = "Orvane客户端路径,修改后需要重新启动微端";
inline constexpr const char* kGateIPaddrHint = "微端网关所在机器的IP地址，连接微端网关用";
inline constexpr const char* kGatePortHint =
    "微端网关所在机器的连接端口，连接微端网关用\n要和“微端网关-配置-微端端口”一样";
inline constexpr const char* kServerIPaddrHint = "一般都是0.0.0.0";
inline constexpr const char* kServerPortHint = "该端口用于登录器用户连接，由微端网关分配给登录器。";
inline constexpr const char* kServerHostHint =
    "该IP用于登录器用户连接，微端所在机器的IP地址，由微端网关分配给登录器。\n支持域名";
inline constexpr const char* kResourcesDirHint = "修改后需要重新启动";

// Messages of the checks and of the resources field.
inline constexpr const char* kBadKeshPathMessage = "客户端路径设置错误！！！";
inline constexpr const char* kBadServerIPaddrMessage = "服务器地址设置错误！！！";
inline constexpr const char* kBadGateIPaddrMessage = "网关地址设置错误！！！";
inline constexpr const char* kBadServerPortMessage = "服务器端口设置错误！！！";
inline constexpr const char* kBadGatePortMessage = "网关端口设置错误！！！";
inline constexpr const char* kBadServerHostMessage = "登录器连接地址设置错误！！！";
inline constexpr const char* kReservedResourcesDirMessage = "目录名称不能是“Data”“Map”“Wav”！！！";

// The folder chooser of the client path: its title, and where it starts (the top of the tree).
inline constexpr const char* kChooseKeshPathCaption = "选择Orvane客户端文件夹";
inline constexpr const char* kFolderTreeTop = "/";

// What the resources field falls back to.
inline constexpr const char* kDefaultResourcesDir = "Resources";

// The window's fields; the view moves the keyboard focus to the one FocusedField() names.
enum class TGeneralConfigField {
  None,
  EditKeshPath,
  EditGateIPaddr,
  EditGatePort,
  EditServerIPaddr,
  EditServerPort,
  EditServerHost,
  EditResourcesDir,
  EditPassWord,
};

// Without the blanks and control characters (bytes up to the space) at both ends.
std::string TrimField(std::string_view text);
// A port field as a whole integer: one sign, decimal digits or hexadecimal after "$", "x" or
// "0x", as IsIPaddr converts its fields; -1 for text that does not convert (or does not fit).
int PortFieldValue(std::string_view text);

// Writes every setting to Config.ini; a failure is logged and shown in an error box, since the
// operator who asked for the save is looking at a window, not at the log. True when written.
bool SaveSettingsReported(const TSettings& settings, const std::string& configPath, IOperatorDialogs& dialogs);

class TfrmGeneralConfig {
 public:
  TfrmGeneralConfig(TSettings& settings, std::string configPath, IOperatorDialogs& dialogs);

  // Fills every field from the current settings (ports in decimal); the resources field goes
  // through its change check. The view then shows the window modally.
  void Open();

  // Reads, checks and stores the fields, then writes Config.ini. True when the window closes.
  // A failed check shows its message, moves the focus and stores nothing. A failed write is
  // reported and keeps the window open; the settings are stored by then.
  bool ButtonOKClick();

  // Sets the resources field's text (typed or by the program) and runs its change check.
  void SetEditResourcesDir(const std::string& text);
  // Runs on every change of the resources field: one of the folder names the client folder
  // itself uses is refused and replaced by "Resources".
  void EditResourcesDirChange();

  // Runs the folder chooser and puts the chosen folder, with a trailing '/', into EditKeshPath.
  void EditKeshPathButtonClick();

  TGeneralConfigField FocusedField() const { return m_Focus; }
  void SetFocusedField(TGeneralConfigField field) { m_Focus = field; }
  // Set once OK has stored and written everything.
  bool Closed() const { return m_boClosed; }

  // The fields' texts; the view writes them as the operator types (the resources field through
  // SetEditResourcesDir, so its check runs).
  std::string EditKeshPath;
  std::string EditGateIPaddr;
  std::string EditGatePort;
  std::string EditServerIPaddr;
  std::string EditServerPort;
  std::string EditServerHost;
  std::string EditResourcesDir;
  std::string EditPassWord;

 private:
  // Shows a failed check's message and moves the focus to its field.
  void Refuse(const char* message, TGeneralConfigField field);

  TSettings& m_Settings;
  std::string m_sConfigPath;
  IOperatorDialogs& m_Dialogs;
  TGeneralConfigField m_Focus = TGeneralConfigField::None;
  bool m_boClosed = false;
};

}  // namespace kesh
