/*
 * Runs a dry check of a server's configuration in a program folder and gathers what it found and
 * what is wrong into a report. A private checker builds its own event loop, headless dialogs and
 * main form, loads Config.ini into that form's settings, and scans the client folder with the same
 * calls and order as a start, so the providers it then opens hold the same lists. Run checks the
 * config first because later steps read the resolved KeshFilePath, and it runs the
 * folder-dependent checks only when that folder exists. Log lines from the providers are drained
 * between steps and turned into problem texts. ConfigCheckText renders the report with errors
 * before warnings and ends with a count.
 */
#include "control/ConfigCheck.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "admin/IPaddrFilter.h"
#include "control/ControlServer.h"
#include "net/SocketSystem.h"
#include "settings/ClientFolder.h"
#include "settings/MShare.h"
#include "core/Main.h"
#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Log.h"
#include "platform/RemovedLines.h"
#include "resources/PakPasswords.h"
#include "resources/ResourcesPak.h"
#include "resources/ResourcesWzl.h"
#include "resources/WzlFormat.h"

namespace kesh {
namespace {

// Put at the front of the archive list by ScanClientFolder, so CheckArchives treats a missing
// entry at index 0 as only a warning.
constexpr const char* kZaverUiPak = "ZaverUI.Pak";  // listed first by every start, present or not
constexpr int kMaxPort = 65535;
// Descriptors the service needs besides its files: client connections and a few of its own.
constexpr uint64_t kSpareDescriptors = static_cast<uint64_t>(kMaxClientSlots) + 64;

// The nine keys of section Setup.
constexpr const char* kSettingKeys[] = {"ServerAddr", "ServerHost", "ServerPort", "GateAddr", "GatePort",
                                        "KeshFilePath", "Password", "Resources", "ShowSetPakPassword"};

// Returns an empty string when the text holds nothing but blanks. Otherwise find_last_not_of
// cannot miss, so "  a b \t" gives "a b".
std::string Trim(const std::string& text, const char* blanks = " \t") {
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The load's own trimming of a BlockIPList.txt line: blanks and control characters.
std::string TrimControl(const std::string& text) {
  // Every byte up to ' ' counts as blank (tab, CR, LF and other control codes). Bytes from 0x80 up
  // are kept, because the comparison is made on unsigned char.
  size_t first = 0;
  size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// The empty check comes first, so an empty setting is never handed to the parser.
bool IsListenerAddress(const std::string& text) {
  in_addr ignored{};
  return !text.empty() && ParseIPv4(text, ignored);
}

// The lines logged since the last call, without their "[date time] " stamps: the report is not a log.
std::vector<std::string> TakeLoggedTexts() {
  // A stamp is cut only when the line starts with '[' and holds "] ", and the cut is at the first
  // "] ". For example "[d t] x" gives "x", while a line without a stamp is kept as it is.
  std::vector<std::string> texts;
  for (const std::string& line : TakeLogLines()) {
    size_t stamp = line.find("] ");
    texts.push_back(line.rfind('[', 0) == 0 && stamp != std::string::npos ? line.substr(stamp + 2) : line);
  }
  return texts;
}

// The lines a provider logged while it opened something, joined for one problem text.
std::string TakeLoggedReasons() {
  // Gives an empty string when nothing was logged, which callers use to tell a silent open from
  // one with reasons.
  std::string reasons;
  for (const std::string& text : TakeLoggedTexts()) reasons += (reasons.empty() ? "" : "; ") + text;
  return reasons;
}

// Holds the per-run state: the program folder, a private main form whose context holds the
// settings and providers under check, and the report being built.
class TConfigChecker {
 public:
  // loop_ and dialogs_ are declared before frmMain_, so both exist by the time the form takes
  // them.
  explicit TConfigChecker(const std::string& programFolder)
      : home_(programFolder), frmMain_(loop_, dialogs_, programFolder) {}

  TConfigCheckReport Run() {
    TakeLogLines();  // whatever the process logged before is not ours to report
    report_.found.push_back("Program folder: " + home_);
    CheckConfigIni();
    CheckListenerPort();
    // When the client folder is missing, CheckConfigIni has already reported it through
    // ClientFolderProblem. The checks that only need the program folder still run.
    if (FolderExists(settings().KeshFilePath)) {
      ScanClientFolder();
      CheckPasswordFile();
      CheckArchives();
      CheckLibraries();
      CheckFiles();
      CheckOpenFilesLimit();
    }
    CheckBlockList();
    CheckControlSocket();
    // Drains whatever the last checks logged, so a later caller of TakeLogLines does not see this
    // run's lines.
    TakeLogLines();
    return std::move(report_);
  }

 private:
  TSettings& settings() { return frmMain_.Context().settings; }
  TServerContext& context() { return frmMain_.Context(); }

  void Problem(TCheckSeverity severity, const std::string& subject, const std::string& text) {
    report_.problems.push_back({severity, subject, text});
  }
  void Error(const std::string& subject, const std::string& text) { Problem(TCheckSeverity::Error, subject, text); }
  void Warning(const std::string& subject, const std::string& text) { Problem(TCheckSeverity::Warning, subject, text); }

  void CheckConfigIni() {
    // home_ always ends with a slash (CheckConfiguration adds it), so file names append directly.
    std::string path = home_ + kConfigFileName;
    if (FolderExists(path)) {
      Error(kConfigFileName, "is a folder; the defaults would be used");
    } else if (!FileExists(path)) {
      Warning(kConfigFileName, "not found; the defaults are used (port 8888, the program folder as client folder)");
    } else {
      std::string why;
      std::optional<std::vector<std::string>> lines = ReadTextFileLines(path, &why);
      if (!lines) {
        Error(kConfigFileName, "cannot be read (" + why + "); the defaults would be used");
      } else {
        CheckConfigLines(*lines);
        CheckConfigNumbers(path);
      }
    }
    // Runs in every branch, so the settings hold the defaults when the file is missing or
    // unreadable. The configured folder is kept for ClientFolderProblem, which compares it with
    // the resolved one.
    LoadConfig(settings(), path);
    const std::string configuredFolder = settings().KeshFilePath;
    settings().KeshFilePath = ResolveClientFolder(configuredFolder, home_);
    const TSettings& s = settings();
    report_.found.push_back("Config.ini: ServerAddr=" + s.ServerAddr + " ServerPort=" + std::to_string(s.ServerPort) +
                            " ServerHost=" + s.ServerHost + " GateAddr=" + s.GateAddr +
                            " GatePort=" + std::to_string(s.GatePort) + " KeshFilePath=" + s.KeshFilePath +
                            " Resources=" + s.Resources + " ShowSetPakPassword=" + (s.ShowSetPakPassword ? "1" : "0"));
    if (!IsListenerAddress(s.ServerAddr)) {
      Error("Config.ini ServerAddr", "'" + s.ServerAddr + "' is not an IPv4 address; the listener cannot open");
    }
    // A negative or too large port is an error. Port 0 can be bound, but clients could not know
    // the port, so it is only a warning.
    if (s.ServerPort < 0 || s.ServerPort > kMaxPort) {
      Error("Config.ini ServerPort", std::to_string(s.ServerPort) + " is not a port (0 to 65535); the listener cannot open");
    } else if (s.ServerPort == 0) {
      Warning("Config.ini ServerPort", "0 picks another free port at every start; clients cannot know it");
    }
    if (!IsListenerAddress(s.ServerHost)) {
      Warning("Config.ini ServerHost", "'" + s.ServerHost + "' is not an IPv4 address; the gateway would announce it as it is");
    }
    // Warns once for the pair: a bad address or a port outside 1 to 65535.
    if (!IsListenerAddress(s.GateAddr) || s.GatePort <= 0 || s.GatePort > kMaxPort) {
      Warning("Config.ini GateAddr/GatePort", s.GateAddr + ":" + std::to_string(s.GatePort) +
                                                  " is no gateway address; the gateway link cannot connect");
    }
    if (s.Password.empty()) Warning("Config.ini Password", "empty: clients log in without a password");
    if (std::optional<std::string> problem = ClientFolderProblem(configuredFolder, s.KeshFilePath)) {
      Error("Config.ini KeshFilePath", *problem + "; nothing would be served");
    }
    if (s.ShowSetPakPassword) {
      report_.found.push_back("ShowSetPakPassword=1: a headless server skips the archive password window (and logs it)");
    }
  }

  // Lines the profile reader ignores, and keys of section Setup it does not know.
  void CheckConfigLines(const std::vector<std::string>& lines) {
    // Name of the current section; lines before any header belong to none and their keys are not
    // checked.
    std::string section;
    bool setupSeen = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Cuts CR, blanks and the bytes of a UTF-8 byte order mark from both ends, so the first line
      // of a file saved with a BOM still reads as a header or key.
      std::string line = Trim(lines[i], " \t\r\n\xEF\xBB\xBF");
      // Line numbers in the report are 1-based.
      std::string where = std::string(kConfigFileName) + " line " + std::to_string(i + 1);
      if (line.empty() || line[0] == ';') continue;
      if (line.front() == '[' && line.back() == ']') {
        section = Trim(line.substr(1, line.size() - 2));
        setupSeen = setupSeen || EqualsIgnoreAsciiCase(section, kConfigSection);
        continue;
      }
      // A line without '=' is warned about in any section, whereas unknown keys are only looked
      // for in [Setup].
      size_t equals = line.find('=');
      if (equals == std::string::npos) {
        Warning(where, "'" + line + "' is neither a section, a key nor a comment; it is ignored");
        continue;
      }
      // Section names match without regard to ASCII case, as do the key names below.
      if (!EqualsIgnoreAsciiCase(section, kConfigSection)) continue;
      std::string key = Trim(line.substr(0, equals));
      bool known = std::any_of(std::begin(kSettingKeys), std::end(kSettingKeys),
                               [&](const char* name) { return EqualsIgnoreAsciiCase(key, name); });
      if (!known) Warning(where, "unknown key '" + key + "' in [Setup]; it is ignored");
    }
    if (!setupSeen) Warning(kConfigFileName, "has no [Setup] section; the defaults are used");
  }

  // Integer keys whose text is not a number are silently replaced by their default on load.
  void CheckConfigNumbers(const std::string& path) {
    // Reads through the same profile reader as a load, so a key counts as present here exactly
    // when a load would see it.
    TIniFile ini(path);
    struct TNumberKey {
      const char* key;
      bool error;
      const char* consequence;
    } keys[] = {
        {"ServerPort", true, "the listener would use port 8888 instead"},
        {"GatePort", false, "the gateway link would use port 9000 instead"},
        {"ShowSetPakPassword", false, "it counts as 1"},
    };
    for (const TNumberKey& k : keys) {
      // Absent keys are skipped: their default is expected and not a problem.
      if (!ini.ValueExists(kConfigSection, k.key)) continue;
      std::string text = ini.ReadString(kConfigSection, k.key, "");
      if (ParseProfileInteger(text)) continue;
      // Only ServerPort is an error, since a different listener port changes what clients must
      // connect to.
      Problem(k.error ? TCheckSeverity::Error : TCheckSeverity::Warning, std::string("Config.ini ") + k.key,
              "'" + text + "' is not a number; " + k.consequence);
    }
  }

  void CheckListenerPort() {
    const TSettings& s = settings();
    // An address or port that CheckConfigIni already reported, or port 0, is not probed.
    if (!IsListenerAddress(s.ServerAddr) || s.ServerPort <= 0 || s.ServerPort > kMaxPort) return;
    std::string where = s.ServerAddr + ":" + std::to_string(s.ServerPort);
    int fd = SocketOpenTcp(false);
    if (fd < 0) {
      Error("Listener " + where, "no socket could be made (" + SocketErrorText(SocketLastError()) + ")");
      return;
    }
    // The same options as the listener, so the answer is the one a start would get.
    SocketSetListenerAddressOptions(fd);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(s.ServerPort));
    ParseIPv4(s.ServerAddr, local.sin_addr);
    // The error code is taken right after bind, before listen can change it, and replaced only
    // when listen itself fails.
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    int code = SocketLastError();
    if (rc == 0 && listen(fd, 1) != 0) {
      rc = -1;
      code = SocketLastError();
    }
    // Closed before the result is classified, so the probe never holds the port the real server
    // needs.
    SocketClose(fd);
    if (rc == 0) {
      report_.found.push_back("Listener: " + where + " is free");
    } else if (SocketAddressInUse(code)) {
      Error("Listener " + where, "the port is taken (another program, or this server already running)");
    } else if (SocketAccessDenied(code)) {
      Error("Listener " + where, "binding this port needs privileges this user does not have");
    } else if (SocketAddressNotLocal(code)) {
      Error("Listener " + where, s.ServerAddr + " is not an address of this machine");
    } else {
      Error("Listener " + where, "cannot listen (" + SocketErrorText(code) + ")");
    }
  }

  // Joins the child folder FindChildFolder reports for `name`, or `name` as given when it reports
  // none. For example, root "/srv/k/" and name "Data" give "/srv/k/" plus that child and a slash.
  std::string ClientFolder(const std::string& name) {
    const std::string& root = settings().KeshFilePath;
    return root + FindChildFolder(root, name).value_or(name) + "/";
  }
  // Two levels: the Resources folder under the client folder, then `name` under it, each resolved
  // the same way.
  std::string ResourcesFolder(const std::string& name) {
    const std::string& root = settings().KeshFilePath;
    std::string base = root + FindChildFolder(root, settings().Resources).value_or(settings().Resources) + "/";
    return base + FindChildFolder(base, name).value_or(name) + "/";
  }

  // The folders and rules of a start, into the same providers.
  void ScanClientFolder() {
    using K = TFrmMain::TScanKind;
    using M = TFrmMain::TScanMode;
    // The same folders, kinds, modes and order as a start, so the lists match what a running
    // server would serve.
    TFrmMain& f = frmMain_;
    f.ScanFolder(ClientFolder("Data"), K::skData, true, M::smWzl);
    f.ScanFolder(ClientFolder("Map"), K::skMap, false, M::smNone);
    f.ScanFolder(ClientFolder("Wav"), K::skWav, false, M::smNone);
    f.ScanFolder(ResourcesFolder("Data"), K::skData, true, M::smPak);
    // Inserted after the resource Data scan and before the rest, so it is always the first archive
    // listed.
    context().pak.InsertFirst(settings().KeshFilePath + kZaverUiPak);
    f.ScanFolder(ResourcesFolder("Map"), K::skMap, false, M::smNone);
    f.ScanFolder(ResourcesFolder("Wav"), K::skWav, false, M::smNone);
    f.ScanFolder(ClientFolder("Graphics"), K::skData, true, M::smWzl);
    f.ScanFolder(ResourcesFolder("Graphics"), K::skData, true, M::smPak);
    // What the scans skipped: links that loop or leave the client folder, unreadable folders.
    for (const std::string& text : TakeLoggedTexts()) Warning("Client folder scan", text);
    // Reported even when the scans found nothing at all, since a KeshFilePath with none of these
    // folders is likely wrong.
    bool anyFolder = false;
    for (const char* name : {"Data", "Map", "Wav", "Graphics"}) {
      anyFolder = anyFolder || FindChildFolder(settings().KeshFilePath, name).has_value();
    }
    if (!anyFolder) {
      Warning("Client folder " + settings().KeshFilePath, "has none of Data, Map, Wav and Graphics: is KeshFilePath right?");
    }
    report_.found.push_back("Client folder: " + settings().KeshFilePath);
  }

  void CheckPasswordFile() {
    // Existence and readability are checked before the list is loaded, so an unreadable file is
    // reported without loading it.
    std::string path = home_ + kPakPasswordFileName;
    TPakPasswordList& passwords = context().passwords;
    if (!FileExists(path)) {
      report_.found.push_back("Pak.txt: not found; every archive is opened with the default password");
      return;
    }
    std::string why;
    if (!ReadFileBytes(path, kMaxWholeFileBytes, &why)) {
      Error(kPakPasswordFileName, "cannot be read (" + why + "); every archive would get the default password, and "
                                  "the server would not rewrite the file");
      return;
    }
    passwords.LoadPasswordList();
    // Discards what the load logged: the per-line warnings below give the same facts with line
    // numbers.
    TakeLogLines();
    std::vector<std::string> archives = context().pak.Names();
    // Keys are folded to lower case, so two lines naming the same archive in different case count
    // as duplicates.
    std::map<std::string, size_t> firstLineOf;  // archive name folded to lower case -> line number
    const std::vector<std::string>& lines = passwords.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string where = std::string(kPakPasswordFileName) + " line " + std::to_string(i + 1);
      std::string name = PasswordLineName(lines[i]);
      // Blank names are warned and skipped before the archive match, so they never enter the
      // duplicate map.
      if (Trim(name).empty()) {
        Warning(where, "names no archive; the next start moves it to " + RemovedLinesFileName(kPakPasswordFileName));
        continue;
      }
      bool listed = std::any_of(archives.begin(), archives.end(),
                                [&](const std::string& archive) { return EqualsIgnoreAsciiCase(archive, name); });
      if (!listed) {
        Warning(where, name + " is not an archive the server lists; the next start moves the line to " +
                           RemovedLinesFileName(kPakPasswordFileName));
        continue;
      }
      auto [first, added] = firstLineOf.emplace(ToLowerAscii(name), i + 1);
      if (!added) Warning(where, "names the same archive as line " + std::to_string(first->second) + ", which counts");
    }
    report_.found.push_back("Pak.txt: " + std::to_string(lines.size()) + " lines");
  }

  // The Pak.txt line LookupPassword takes for an archive, 1-based; 0 when none names it.
  size_t PasswordLineOf(const std::string& archive) {
    // Returns the first line whose start equals the archive name without regard to ASCII case,
    // matching how the lookup picks a line.
    const std::vector<std::string>& lines = context().passwords.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].size() >= archive.size() && EqualsIgnoreAsciiCase(lines[i].substr(0, archive.size()), archive)) return i + 1;
    }
    return 0;
  }

  // A served name that is not a plain file: opening a pipe would block the whole service.
  bool RegularFile(const std::string& name, bool* exists) {
    // Three outcomes: missing (false, no problem, `*exists` false), a regular file (true), or
    // anything else (false, with an error logged).
    const TPathKind kind = PathKindOf(name);
    *exists = kind != TPathKind::Missing;
    if (!*exists) return false;
    if (kind == TPathKind::RegularFile) return true;
    Error(name, "is not a regular file; the service would not serve it (and a pipe would block it)");
    return false;
  }

  // Opens each listed archive the way a start would and reports why any entry would go unserved.
  void CheckArchives() {
    std::vector<std::string> names = context().pak.Names();
    int opened = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      bool exists = false;
      if (!RegularFile(name, &exists)) {
        // Index 0 is ZaverUI.Pak, which is listed whether or not it exists. Any other missing name
        // was found by the scan and has since gone.
        if (!exists && i == 0) {
          Warning(name, "not found; clients that ask for it get 'not available'");
        } else if (!exists) {
          Error(name, "vanished while the check ran");
        }
        continue;
      }
      TResourcePak archive(name);
      // Reasons are collected right after Initialize, so only what this archive logged is attached
      // to it.
      archive.Initialize(&context().passwords);
      std::string reasons = TakeLoggedReasons();
      if (!archive.HasFile()) {
        Error(name, "cannot be opened" + (reasons.empty() ? std::string() : ": " + reasons));
        continue;
      }
      // A failed password can mean either an unknown format or a wrong password, so the signature
      // is tested again with the password that the lookup gives.
      if (!archive.PassWordOK()) {
        // The provider calls every archive it cannot read a wrong password; say what it is.
        if (PasswordCheck(name, context().passwords.LookupPassword(name)) == TPakPasswordVerdict::Unknown) {
          Error(name, "is no archive of a known generation (its signature matches none); every entry would be "
                      "'not available'");
          continue;
        }
        size_t line = PasswordLineOf(name);
        Error(name, "wrong password (" + (line != 0 ? "from Pak.txt line " + std::to_string(line)
                                                    : std::string("the default password: Pak.txt has no line for it")) +
                        "); every entry would be 'not available'");
        continue;
      }
      // Logged reasons from an archive that opened with the right password still count as an
      // error.
      if (!reasons.empty()) {
        Error(name, reasons);
        continue;
      }
      ++opened;
      report_.found.push_back("  archive " + name + ": generation " + std::to_string(archive.Quellmark()) + ", " +
                              std::to_string(archive.ImageCount()) + " entries, password right");
    }
    // Any archive index 0 that was missing is counted as listed but not as open.
    report_.found.push_back("Pak: " + std::to_string(names.size()) + " archives listed, " + std::to_string(opened) + " open");
  }

  void CheckLibraries() {
    // Like CheckArchives but with no exception for the first entry. Reasons logged by a library
    // that still opened are only warnings.
    std::vector<std::string> names = context().wzl.Names();
    int opened = 0;
    int64_t images = 0;
    for (const std::string& name : names) {
      bool exists = false;
      if (!RegularFile(name, &exists)) {
        if (!exists) Error(name, "vanished while the check ran");
        continue;
      }
      TResourceWzl library(name, WzxIndexFileName(name));
      library.Initialize();
      std::string reasons = TakeLoggedReasons();
      if (!library.IsOpen()) {
        // With nothing logged, a missing index file is offered as the likely cause.
        Error(name, "cannot be served" + (reasons.empty() ? std::string(" (its index " + WzxIndexFileName(name) + " is missing?)")
                                                          : ": " + reasons));
        continue;
      }
      if (!reasons.empty()) Warning(name, reasons);
      ++opened;
      // Summed in 64 bits across all libraries.
      images += static_cast<int64_t>(library.IndexedImageCount());
    }
    report_.found.push_back("Wzl: " + std::to_string(names.size()) + " libraries listed, " + std::to_string(opened) +
                            " open, " + std::to_string(images) + " images indexed");
  }

  // Proves each listed file can be opened for reading and closes it at once. It also counts names
  // that are not valid UTF-8.
  void CheckFiles() {
    struct TGroup {
      const char* name;
      TResourceFileList* list;
    } groups[] = {{"Data", &context().data}, {"Map", &context().map}, {"Wav", &context().wav}};
    for (const TGroup& group : groups) {
      int readable = 0;
      int gbkNames = 0;
      std::vector<std::string> names = group.list->Names();
      for (const std::string& name : names) {
        if (!IsValidUtf8(name)) ++gbkNames;
        bool exists = false;
        if (!RegularFile(name, &exists)) {
          if (!exists) Error(name, "vanished while the check ran");
          continue;
        }
        std::string why;
        int fd = OpenRegularFileForReading(name, &why);
        if (fd < 0) {
          Error(name, "cannot be read (" + why + ")");
          continue;
        }
        // Closed right away, so checking many files does not use up descriptors.
        close(fd);
        ++readable;
      }
      report_.found.push_back(std::string(group.name) + ": " + std::to_string(names.size()) + " files, " +
                              std::to_string(readable) + " readable");
      // Served by their GBK wire names all the same; worth knowing when names look garbled elsewhere.
      if (gbkNames > 0) {
        report_.found.push_back(std::string(group.name) + ": " + std::to_string(gbkNames) +
                                " names in GBK (copied from Windows), served by their GBK names");
      }
    }
  }

  void CheckOpenFilesLimit() {
    TServerContext& c = context();
    // Example: 1000 data, 200 map, 300 wav and 10 pak files with 50 libraries give 1510 + 100 =
    // 1610 descriptors, to which kSpareDescriptors is added before comparing.
    uint64_t files = static_cast<uint64_t>(c.data.Count() + c.map.Count() + c.wav.Count() + c.pak.Count()) +
                     2 * static_cast<uint64_t>(c.wzl.Count());  // a library keeps its index open too
    std::optional<uint64_t> ceiling = OpenFilesCeiling();
    // With no known ceiling the check is skipped without a finding.
    if (!ceiling) return;
    if (files + kSpareDescriptors > *ceiling) {
      Warning("Open files", "the service keeps " + std::to_string(files) + " files open besides up to " +
                                std::to_string(kMaxClientSlots) + " clients, but this user may open only " +
                                std::to_string(*ceiling) + " (raise LimitNOFILE or the hard limit)");
    }
  }

  void CheckBlockList() {
    // A missing list is a normal finding, while an unreadable one is an error because the service
    // start would fail on it.
    std::string path = home_ + kBlockIPListFileName;
    if (!FileExists(path)) {
      report_.found.push_back("BlockIPList.txt: not found; no address is blocked");
      return;
    }
    std::string why;
    std::optional<std::vector<std::string>> lines = ReadTextFileLines(path, &why);
    if (!lines) {
      Error(kBlockIPListFileName, "cannot be read (" + why + "); the service start would fail");
      return;
    }
    std::map<std::string, size_t> firstLineOf;
    int addresses = 0;
    for (size_t i = 0; i < lines->size(); ++i) {
      std::string where = std::string(kBlockIPListFileName) + " line " + std::to_string(i + 1);
      std::string address = TrimControl((*lines)[i]);
      // Lines that are empty after trimming are neither counted nor reported.
      if (address.empty()) continue;
      if (!IsIPaddr(address)) {
        Error(where, "'" + address + "' is not an IPv4 address; the line is skipped and blocks nothing, and the next "
                     "save moves it to " + RemovedLinesFileName(kBlockIPListFileName));
        continue;
      }
      ++addresses;
      // A valid but non-canonical address is counted, then warned about, because matching is done
      // on the client's text.
      if (!IsCanonicalIPaddr(address)) {
        Warning(where, "'" + address + "' never matches a client: client addresses read like 10.0.0.7");
      }
      // Repeats compare the trimmed text. Two spellings of the same address are therefore not
      // reported as repeats of each other.
      auto [first, added] = firstLineOf.emplace(address, i + 1);
      if (!added) Warning(where, "repeats line " + std::to_string(first->second));
    }
    report_.found.push_back("BlockIPList.txt: " + std::to_string(addresses) + " addresses");
  }

  void CheckControlSocket() {
    std::string path = home_ + kControlSocketName;
    // A missing path yields no finding, and neither does a socket that does not answer.
    const TPathKind kind = PathKindOf(path, false);
    if (kind == TPathKind::Missing) return;
    if (kind != TPathKind::Socket) {
      Warning(path, "is not a socket; a headless server could not open its control socket (kesh-ctl)");
    } else if (ControlSocketAnswers(path)) {
      report_.found.push_back("A server is running with this program folder (its control socket answers)");
    }
  }

  // Declaration order is initialization order: the loop and dialogs must exist before frmMain_ is
  // built from them.
  std::string home_;
  TEventLoop loop_;
  THeadlessDialogs dialogs_;
  TFrmMain frmMain_;
  TConfigCheckReport report_;
};

}  // namespace

int TConfigCheckReport::Count(TCheckSeverity severity) const {
  return static_cast<int>(std::count_if(problems.begin(), problems.end(),
                                        [&](const TCheckProblem& problem) { return problem.severity == severity; }));
}

TConfigCheckReport CheckConfiguration(const std::string& programFolder) {
  // The trailing slash lets every check join file names directly to home_.
  return TConfigChecker(IncludeTrailingSlash(programFolder)).Run();
}

std::string ConfigCheckText(const TConfigCheckReport& report) {
  std::string text;
  for (const std::string& line : report.found) text += line + "\n";
  if (!report.problems.empty()) {
    text += "\nProblems:\n";
    // Prints errors first, then warnings, each group in the order the checks found them.
    for (TCheckSeverity severity : {TCheckSeverity::Error, TCheckSeverity::Warning}) {
      for (const TCheckProblem& problem : report.problems) {
        if (problem.severity != severity) continue;
        text += std::string(severity == TCheckSeverity::Error ? "  error    " : "  warning  ") + problem.subject + ": " +
                problem.text + "\n";
      }
    }
  }
  int errors = report.Count(TCheckSeverity::Error);
  int warnings = report.Count(TCheckSeverity::Warning);
  // For example, 1 error and 2 warnings give "1 error, 2 warnings: the service would not start, or
  // not serve everything." Any error picks that second sentence.
  text += "\n" + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") + std::to_string(warnings) +
          (warnings == 1 ? " warning: " : " warnings: ") +
          (errors == 0 ? "the service can start and serve.\n" : "the service would not start, or not serve everything.\n");
  return text;
}

}  // namespace kesh
