/*
 * Checks and stores the settings window's fields and writes Config.ini; it also holds the
 * trimming, port conversion and reported save that the files window reuses for its check box. Open
 * copies the running settings into the field texts. ButtonOKClick trims and converts them, runs
 * the checks in a fixed order, stores them only when every check passes, then writes through
 * SaveSettingsReported. Setting the resources field always runs its change check, which swaps a
 * reserved folder name for the default. Refuse records the failed field so the view can move the
 * focus there.
 */
#include "admin/GeneralConfig.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "admin/IPaddrFilter.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace kesh {
namespace {

constexpr int kMinPort = 0;
constexpr int kMaxPort = 65535;  // TCP ports are 16 bits
constexpr int kNotANumber = -1;  // what a port field that does not convert counts as
// The largest value a port field's digits may reach; anything above it converts to kNotANumber, so
// the cast in PortFieldValue never truncates.
constexpr int64_t kMaxFieldInteger = std::numeric_limits<int32_t>::max();

// The client folder's own subfolders: the resources folder sits beside them and may not take
// one of their names.
constexpr std::string_view kReservedResourcesDirs[] = {"Data", "Map", "Wav"};

// Compared as unsigned so bytes above 127, such as those of multibyte Chinese text, never count as
// blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  // A digit outside the base is refused: with base 10, 'a' maps to 10, which is not below 10, so
  // it returns -1.
  return value < base ? value : -1;
}

bool IsPortValue(int port) { return port >= kMinPort && port <= kMaxPort; }

bool IsReservedResourcesDir(std::string_view text) {
  for (std::string_view name : kReservedResourcesDirs) {
    if (EqualsIgnoreAsciiCase(text, name)) return true;
  }
  return false;
}

}  // namespace

std::string TrimField(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

int PortFieldValue(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // A lone "$" or "x" also switches to hexadecimal: "$1F90", "x1f90" and "0x1F90" all give 8080.
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Covers "", "+" and "0x": a sign or prefix with nothing after it is not a number. A plain "0"
  // stays decimal and gives 0.
  if (i == n) return kNotANumber;  // no digits at all
  int64_t value = 0;
  for (; i < n; ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return kNotANumber;
    value = value * base + digit;
    if (value > kMaxFieldInteger) return kNotANumber;  // checked per digit, so it cannot overflow
  }
  // A negative result such as "-80" is returned as -80 and refused later by IsPortValue, like
  // kNotANumber; "-0" gives 0 and passes.
  return static_cast<int>(negative ? -value : value);
}

bool SaveSettingsReported(const TSettings& settings, const std::string& configPath, IOperatorDialogs& dialogs) {
  std::string error;
  if (SaveConfig(settings, configPath, &error)) return true;
  const std::string message = "保存 " + configPath + " 失败: " + error;
  AddLogLine(message);
  dialogs.MessageBox(message, kErrorTitle, TDialogButtons::Ok);
  return false;
}

TfrmGeneralConfig::TfrmGeneralConfig(TSettings& settings, std::string configPath, IOperatorDialogs& dialogs)
    : m_Settings(settings), m_sConfigPath(std::move(configPath)), m_Dialogs(dialogs) {}

void TfrmGeneralConfig::Open() {
  // Both are reset so that a reopened window does not report an earlier close or focus.
  m_boClosed = false;
  m_Focus = TGeneralConfigField::None;
  EditKeshPath = m_Settings.KeshFilePath;
  EditGateIPaddr = m_Settings.GateAddr;
  EditGatePort = std::to_string(m_Settings.GatePort);
  EditServerIPaddr = m_Settings.ServerAddr;
  EditServerPort = std::to_string(m_Settings.ServerPort);
  EditServerHost = m_Settings.ServerHost;
  EditPassWord = m_Settings.Password;
  // Goes through the setter so that a reserved name read from Config.ini is replaced, and the
  // operator told, as soon as the window opens.
  SetEditResourcesDir(m_Settings.Resources);
}

bool TfrmGeneralConfig::ButtonOKClick() {
  const std::string serverAddr = TrimField(EditServerIPaddr);
  const std::string serverHost = TrimField(EditServerHost);
  const int serverPort = PortFieldValue(TrimField(EditServerPort));
  const std::string gateAddr = TrimField(EditGateIPaddr);
  const int gatePort = PortFieldValue(TrimField(EditGatePort));
  const std::string keshPath = IncludeTrailingSlash(TrimField(EditKeshPath));

  // In this order; the first failure is the one the operator hears about.
  if (keshPath.empty() || !FolderExists(keshPath)) {
    Refuse(kBadKeshPathMessage, TGeneralConfigField::EditKeshPath);
    return false;
  }
  if (!IsIPaddr(serverAddr)) {
    Refuse(kBadServerIPaddrMessage, TGeneralConfigField::EditServerIPaddr);
    return false;
  }
  if (!IsIPaddr(gateAddr)) {
    Refuse(kBadGateIPaddrMessage, TGeneralConfigField::EditGateIPaddr);
    return false;
  }
  if (!IsPortValue(serverPort)) {
    Refuse(kBadServerPortMessage, TGeneralConfigField::EditServerPort);
    return false;
  }
  if (!IsPortValue(gatePort)) {
    Refuse(kBadGatePortMessage, TGeneralConfigField::EditGatePort);
    return false;
  }
  // A host name is allowed here: the clients resolve it, so only emptiness is refused.
  if (serverHost.empty()) {
    Refuse(kBadServerHostMessage, TGeneralConfigField::EditServerHost);
    return false;
  }

  // Nothing is stored before this point, so any refusal above leaves the running settings
  // untouched.
  m_Settings.ServerHost = serverHost;
  m_Settings.ServerAddr = serverAddr;
  m_Settings.ServerPort = serverPort;
  m_Settings.GateAddr = gateAddr;
  m_Settings.GatePort = gatePort;
  m_Settings.KeshFilePath = keshPath;
  m_Settings.Password = EditPassWord;  // as typed: blanks may be part of a password
  const std::string resources = TrimField(EditResourcesDir);
  // A blank field stores the default name rather than an empty folder name.
  m_Settings.Resources = resources.empty() ? kDefaultResourcesDir : resources;

  // On a failed write the running settings already hold the new values, but m_boClosed stays false
  // and the window stays open for another try.
  if (!SaveSettingsReported(m_Settings, m_sConfigPath, m_Dialogs)) return false;
  m_boClosed = true;
  return true;
}

void TfrmGeneralConfig::SetEditResourcesDir(const std::string& text) {
  EditResourcesDir = text;
  EditResourcesDirChange();
}

void TfrmGeneralConfig::EditResourcesDirChange() {
  if (!IsReservedResourcesDir(EditResourcesDir)) return;
  m_Dialogs.MessageBox(kReservedResourcesDirMessage, kNoticeTitle, TDialogButtons::Ok);
  // Runs the check once more, which passes.
  SetEditResourcesDir(kDefaultResourcesDir);
}

void TfrmGeneralConfig::EditKeshPathButtonClick() {
  std::optional<std::string> folder = m_Dialogs.ChooseFolder(kChooseKeshPathCaption, kFolderTreeTop);
  // A chooser that hands back no path has chosen nothing: treated as Cancel.
  if (!folder || folder->empty()) return;
  // The trailing slash matches the form that ButtonOKClick stores for the client path.
  EditKeshPath = IncludeTrailingSlash(*folder);
}

void TfrmGeneralConfig::Refuse(const char* message, TGeneralConfigField field) {
  m_Dialogs.MessageBox(message, kErrorTitle, TDialogButtons::Ok);
  m_Focus = field;
}

}  // namespace kesh
