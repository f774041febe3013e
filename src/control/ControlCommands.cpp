/*
 * Parses one control request line and runs it against the main window object and the log ring.
 * Execute splits the line into words, sorts options from the command and its plain arguments,
 * checks the argument count against a table, and calls the matching member handler. Each handler
 * returns a TControlReply built by TRequest::Ok or Fail, holding either plain text or one JSON
 * object, as --json chooses. Start, stop and reload run their work through RunExclusive, which
 * refuses while busy_ is set. Their replies carry the log lines written since a sequence number
 * taken just before the work.
 */
#include "control/ControlCommands.h"

#include <algorithm>
#include <optional>

#include "admin/IPaddrFilter.h"
#include "control/ControlJson.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "resources/PakFormat.h"
#include "resources/PakPasswords.h"

namespace kesh {
namespace {

// Returned by help and Usage(), and appended to the failure for a missing, unknown or wrongly used
// command; one line per command with the description starting in a fixed column.
constexpr const char* kUsageText =
    "status                    the status bar and labels as the window shows them, clients, ghosts, files\n"
    "start                     start the service\n"
    "stop                      stop the service (clients closed, block list saved)\n"
    "reload data|map|wav|all   scan the folders again and serve what is found\n"
    "block IP [--temp]         block an address (permanent list and BlockIPList.txt, or the temporary\n"
    "                          list) and close its connections\n"
    "unblock IP [--temp]       remove an address from the permanent (or temporary) list\n"
    "blocked                   the permanent and the temporary block list\n"
    "kick IP[:PORT]            close every connection from an address (or the one from IP:PORT)\n"
    "connections               the current connections\n"
    "files data|map|wav|wzl|pak  the files a provider lists (the files window's pages)\n"
    "passwords                 the archive password list with each archive's verdict\n"
    "password ARCHIVE WORD     set an archive's password in Pak.txt (it applies at the next\n"
    "                          reload data or start); ARCHIVE as passwords shows it\n"
    "log [-f]                  the recent log lines; -f: then every new one until interrupted\n"
    "options anywhere: --json  answer as JSON\n"
    "words are separated by blanks; a word with blanks is written in double quotes (\\\" and \\\\\n"
    "inside them stand for a quote and a backslash)\n";

// Verdict texts of the archive password window.
constexpr const char* kVerdictRight = "密码正确";
constexpr const char* kVerdictWrong = "密码错误";
constexpr const char* kVerdictUnknown = "未知";
// Column headings of the passwords table; Passwords puts them in its first row, so they are
// measured by DisplayWidth like any cell.
constexpr const char* kPasswordHeadings[] = {"序号", "文件", "密码", "密码状态"};
// Prefix of the log line each command writes before it acts, so these actions can be told apart in
// the log.
constexpr const char* kCommandLogPrefix = "控制命令: ";
// Upper bound for the PORT of kick IP:PORT; Kick also rejects 0.
constexpr int kMaxPort = 65535;

// One word of a request, and whether it was quoted (a quoted word is never an option, so a
// password may begin with "-").
struct TWord {
  std::string text;
  // Set when any part of the word was inside quotes; for example ab"c d" becomes one quoted word
  // with the text "abc d".
  bool quoted = false;
};

// The words of a request: separated by blanks; a word in double quotes may hold blanks, and \"
// and \\ inside it stand for a quote and a backslash. nullopt for an unterminated quote.
std::optional<std::vector<TWord>> SplitWords(const std::string& line) {
  std::vector<TWord> words;
  TWord word;
  // inWord is separate from a non-empty text so that "" still yields an empty word.
  bool inWord = false;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        // The pre-increment skips the escaped character, so it is neither added twice nor taken as
        // a closing quote.
        word.text += line[++i];
      } else if (c == '"') {
        // Closing the quote does not end the word; characters that follow without a blank join the
        // same word.
        quoted = false;
      } else {
        word.text += c;
      }
    } else if (c == ' ' || c == '\t') {
      // A run of blanks pushes at most one word, because inWord is false after the first blank.
      if (inWord) words.push_back(std::move(word));
      // The word was moved from, so it is reset, which also clears its quoted flag for the next
      // word.
      word = {};
      inWord = false;
    } else if (c == '"') {
      quoted = true;
      word.quoted = true;
      inWord = true;
    } else {
      word.text += c;
      inWord = true;
    }
  }
  // An open quote at the end of the line makes the whole request invalid; Execute answers "a quote
  // is not closed".
  if (quoted) return std::nullopt;
  if (inWord) words.push_back(std::move(word));
  return words;
}

// Columns a terminal gives the text: East Asian wide characters take two.
size_t DisplayWidth(const std::string& text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // Takes the sequence length from the UTF-8 lead byte; a stray continuation byte (0x80 to 0xBF)
    // used as a lead counts as a one-column character.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    uint32_t value = lead;
    // A sequence cut off by the end of the text is not decoded: it counts one column, and i then
    // jumps past the end, which ends the loop.
    if (length > 1 && i + length <= text.size()) {
      // Keeps the lead byte's payload bits: for bytes E4 B8 80, 0xE4 & 0x0F = 4, then (4<<6)|0x38
      // = 0x138, then (0x138<<6)|0 = 0x4E00, which falls in the 0x2E80 to 0xA4CF range and counts
      // two columns.
      value = lead & (0xFFu >> (length + 1));
      for (size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    // Any code point outside these ranges, including the undecoded cases above, counts one column.
    bool wide = (value >= 0x1100 && value <= 0x115F) || (value >= 0x2E80 && value <= 0xA4CF) ||
                (value >= 0xAC00 && value <= 0xD7A3) || (value >= 0xF900 && value <= 0xFAFF) ||
                (value >= 0xFE30 && value <= 0xFE4F) || (value >= 0xFF00 && value <= 0xFF60) ||
                (value >= 0xFFE0 && value <= 0xFFE6) || (value >= 0x20000 && value <= 0x3FFFD);
    width += wide ? 2 : 1;
    i += length;
  }
  return width;
}

// Rows as columns padded to their widest cell, two blanks apart; the last column is not padded.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; widths grows to the longest row, and a short row simply has fewer
    // cells.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column's widest cell plus two blanks. With a first column 7 wide, "clients"
      // gets 2 blanks and "ghosts" gets 3. The last cell gets none, so lines have no trailing
      // blanks.
      if (i + 1 < row.size()) line += std::string(widths[i] - DisplayWidth(row[i]) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

// Ends every line, the last one included, with a newline; an empty vector gives an empty string.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Both right verdicts map to kVerdictRight and both wrong verdicts to kVerdictWrong; any other
// verdict maps to kVerdictUnknown.
const char* VerdictText(TPakPasswordVerdict verdict) {
  switch (verdict) {
    case TPakPasswordVerdict::Right:
    case TPakPasswordVerdict::Right20130901: return kVerdictRight;
    case TPakPasswordVerdict::Wrong:
    case TPakPasswordVerdict::Wrong20130901: return kVerdictWrong;
    default: return kVerdictUnknown;
  }
}

// For example Plural(1, "file", "files") gives "1 file" and a count of 0 gives "0 files".
std::string Plural(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// The parsed request. The flags come from options found anywhere in the line, and the Ok and Fail
// helpers shape the reply according to json.
struct TControlCommands::TRequest {
  std::string command;
  std::vector<std::string> args;
  bool json = false;
  bool temp = false;
  bool follow = false;

  // In JSON mode the body is {"ok":true} followed by the members of details, on one line. In text
  // mode it is the text exactly as given, so the caller supplies the final newline.
  TControlReply Ok(const std::string& text, const TJson& details) const {
    TControlReply reply;
    reply.json = json;
    reply.body = json ? TJson::Object().Set("ok", true).SetAll(details).Dump() + "\n" : text;
    return reply;
  }
  // Unlike Ok, the text form adds the newline itself. The JSON form puts the message under "error"
  // next to "ok":false and any details.
  TControlReply Fail(const std::string& message, const TJson& details = TJson::Object()) const {
    TControlReply reply;
    reply.ok = false;
    reply.json = json;
    reply.body = json ? TJson::Object().Set("ok", false).Set("error", message).SetAll(details).Dump() + "\n"
                      : message + "\n";
    return reply;
  }
};

const char* TControlCommands::Usage() { return kUsageText; }

// Keeps references only, so the window object and the log ring must outlive this object.
TControlCommands::TControlCommands(TFrmMain& frmMain, TControlLogRing& log) : frmMain_(frmMain), log_(log) {}

TControlReply TControlCommands::Execute(const std::string& requestLine) {
  TRequest request;
  std::vector<std::string> unknown;
  std::optional<std::vector<TWord>> words = SplitWords(requestLine);
  // Nothing is parsed from an unterminated line, so the failure is always plain text because json
  // is still false.
  if (!words) return request.Fail("a quote is not closed");
  for (const TWord& word : *words) {
    const std::string& text = word.text;
    if (word.quoted) {
      (request.command.empty() ? request.command : request.args.emplace_back()) = text;
    } else if (text == "--json") {
      request.json = true;
    } else if (text == "--temp") {
      request.temp = true;
    } else if (text == "-f" || text == "--follow") {
      request.follow = true;
    } else if (text.size() > 1 && text[0] == '-') {
      unknown.push_back(text);
    } else if (request.command.empty()) {
      request.command = text;
    } else {
      request.args.push_back(text);
    }
  }
  // Options are checked before the command, and only the first unknown one is named.
  if (!unknown.empty()) return request.Fail("unknown option " + unknown.front());
  if (request.command.empty()) return request.Fail("no command; the commands are:\n" + std::string(kUsageText));

  struct TEntry {
    const char* name;
    size_t args;  // exact count of plain arguments
    bool takesTemp;
    bool takesFollow;
    TControlReply (TControlCommands::*run)(const TRequest&);
  };
  static const TEntry kCommands[] = {
      {"status", 0, false, false, &TControlCommands::Status},
      {"start", 0, false, false, &TControlCommands::Start},
      {"stop", 0, false, false, &TControlCommands::Stop},
      {"reload", 1, false, false, &TControlCommands::ReloadCommand},
      {"block", 1, true, false, &TControlCommands::Block},
      {"unblock", 1, true, false, &TControlCommands::Unblock},
      {"blocked", 0, false, false, &TControlCommands::Blocked},
      {"kick", 1, false, false, &TControlCommands::Kick},
      {"connections", 0, false, false, &TControlCommands::Connections},
      {"files", 1, false, false, &TControlCommands::Files},
      {"passwords", 0, false, false, &TControlCommands::Passwords},
      {"password", 2, false, false, &TControlCommands::Password},
      {"log", 0, false, true, &TControlCommands::Log},
  };
  // help is answered before the table lookup; in JSON mode the usage text is under "usage".
  if (request.command == "help") return request.Ok(kUsageText, TJson::Object().Set("usage", kUsageText));
  for (const TEntry& entry : kCommands) {
    if (request.command != entry.name) continue;
    // Besides the exact count, --temp is accepted only by block and unblock and -f only by log;
    // for example "status --temp" fails with the usage text.
    if (request.args.size() != entry.args || (request.temp && !entry.takesTemp) ||
        (request.follow && !entry.takesFollow)) {
      return request.Fail("wrong arguments for " + request.command + "; the commands are:\n" + kUsageText);
    }
    // Calls the handler through the member pointer on this object; the reply it builds is returned
    // unchanged.
    return (this->*entry.run)(request);
  }
  return request.Fail("unknown command '" + request.command + "'; the commands are:\n" + kUsageText);
}

// Returns false without running work while busy_ is set. busy_ is cleared again whether work
// returns or throws, and a throw is passed on, so one failed run does not leave later start, stop
// or reload refused.
bool TControlCommands::RunExclusive(const std::function<void()>& work) {
  if (busy_) return false;
  busy_ = true;
  try {
    work();
  } catch (...) {
    busy_ = false;
    throw;
  }
  busy_ = false;
  return true;
}

// Calls ShowLogLines on the window first, then returns the ring's lines from sequence on; the
// result is what the start, stop and reload replies report.
std::vector<std::string> TControlCommands::LoggedSince(uint64_t sequence) {
  frmMain_.ShowLogLines();
  return log_.Since(sequence);
}

// Counts connections whose remote address equals address exactly as a string; it is 0 while the
// server is not listening. Block calls it before closing them, so the count covers what is about
// to close.
int TControlCommands::ConnectionsFrom(const std::string& address) {
  TServerSocket& server = frmMain_.ServerSocket();
  if (!server.Active()) return 0;
  int count = 0;
  for (int i = 0; i < server.Socket().ActiveConnections(); ++i) {
    count += server.Socket().Connections(i)->RemoteAddress() == address ? 1 : 0;
  }
  return count;
}

// The text form shows the four status panels joined by " | ", the two labels, and a table. The
// JSON form also splits sent and pending bytes into data, map and wav.
TControlReply TControlCommands::Status(const TRequest& request) {
  TFrmMain& f = frmMain_;
  TServerContext& c = f.Context();
  auto sum = [](auto getter, std::initializer_list<TResourceList*> lists) {
    uint64_t total = 0;
    for (TResourceList* list : lists) total += getter(*list);
    return total;
  };
  auto sent = [](TResourceList& list) { return list.GetSendBlockSize(); };
  auto pending = [](TResourceList& list) { return list.GetRestSendBlockSize(); };
  auto queued = [](TResourceList& list) { return static_cast<uint64_t>(list.QueuedCount()); };
  // Pak, Wzl and Data lists are added together as "data" in sentBytes and pendingBytes; map and
  // wav are reported on their own.
  std::initializer_list<TResourceList*> dataGroup = {&c.pak, &c.wzl, &c.data};
  TFolderCounts files = FolderCounts(f);
  // Queued requests and cached bytes are summed over all five lists.
  uint64_t queuedRequests = sum(queued, {&c.pak, &c.wzl, &c.data, &c.map, &c.wav});
  auto cached = [](TResourceList& list) { return list.CachedBytes(); };
  uint64_t cachedBytes = sum(cached, {&c.pak, &c.wzl, &c.data, &c.map, &c.wav});
  bool listening = f.ServerSocket().Active();
  // Built whether or not the socket is active; the table shows it only when listening.
  std::string address = f.ServerSocket().Address() + ":" + std::to_string(f.ServerSocket().BoundPort());

  std::string text = f.StatusPanel(0) + " | " + f.StatusPanel(1) + " | " + f.StatusPanel(2) + " | " +
                     f.StatusPanel(3) + "\n" + f.LabelSendBlockSize() + "\n" + f.LabeStatusMsg() + "\n";
  text += Table({
      {"service", f.ServiceStarted() ? "started" : "stopped"},
      {"listening", listening ? address : "no"},
      {"clients", std::to_string(f.ConnectedClients())},
      {"ghosts", std::to_string(f.GhostCount())},
      {"files", "Pak " + std::to_string(files.pak) + ", Wzl " + std::to_string(files.wzl) + ", Data " +
                    std::to_string(files.data) + ", Map " + std::to_string(files.map) + ", Wav " +
                    std::to_string(files.wav)},
      {"queued", Plural(static_cast<int>(queuedRequests), "request", "requests")},
      {"cache", std::to_string(cachedBytes) + " bytes"},
  });

  TJson json = TJson::Object();
  TJson panels = TJson::Array();
  // Panels 0 to 3; panel 3 is also reported alone as "rate".
  for (int i = 0; i < 4; ++i) panels.Push(f.StatusPanel(i));
  json.Set("panels", std::move(panels));
  json.Set("sent", f.LabelSendBlockSize());
  json.Set("pending", f.LabeStatusMsg());
  json.Set("rate", f.StatusPanel(3));
  json.Set("started", f.ServiceStarted());
  // When not listening the value is a default TJson rather than an object.
  json.Set("listening", listening ? TJson::Object()
                                        .Set("address", f.ServerSocket().Address())
                                        .Set("port", f.ServerSocket().BoundPort())
                                  : TJson());
  json.Set("clients", f.ConnectedClients());
  json.Set("ghosts", f.GhostCount());
  json.Set("files", TJson::Object()
                        .Set("pak", files.pak)
                        .Set("wzl", files.wzl)
                        .Set("data", files.data)
                        .Set("map", files.map)
                        .Set("wav", files.wav));
  json.Set("queuedRequests", queuedRequests);
  json.Set("cacheBytes", cachedBytes);
  json.Set("sentBytes", TJson::Object()
                            .Set("data", sum(sent, dataGroup))
                            .Set("map", sent(c.map))
                            .Set("wav", sent(c.wav)));
  json.Set("pendingBytes", TJson::Object()
                               .Set("data", sum(pending, dataGroup))
                               .Set("map", pending(c.map))
                               .Set("wav", pending(c.wav)));
  return request.Ok(text, json);
}

TControlReply TControlCommands::Start(const TRequest& request) {
  // Refused before anything is logged, so an already running service leaves no command line in the
  // log.
  if (frmMain_.ServiceStarted()) return request.Fail("the service is already running");
  AddLogLine(std::string(kCommandLogPrefix) + "start");
  // The sequence is taken after the command's own log line, so the reply lists only what
  // BeginService logged.
  uint64_t sequence = log_.NextSequence();
  if (!RunExclusive([this] { frmMain_.BeginService(); })) {
    return request.Fail("busy: another start, stop or reload is running");
  }
  std::vector<std::string> logged = LoggedSince(sequence);
  TJson json = TJson::Object().Set("started", frmMain_.ServiceStarted()).Set("log", TJson::ArrayOf(logged));
  // Success is judged by ServiceStarted after BeginService returns; on failure the logged lines
  // are the reason given.
  if (!frmMain_.ServiceStarted()) return request.Fail("the service did not start:\n" + Lines(logged), json);
  TServerSocket& server = frmMain_.ServerSocket();
  return request.Ok(Lines(logged) + "service started, listening on " + server.Address() + ":" +
                        std::to_string(server.BoundPort()) + "\n",
                    json);
}

TControlReply TControlCommands::Stop(const TRequest& request) {
  // Stop is allowed as the window's stop control allows it, StopEnabled, not by ServiceStarted.
  if (!frmMain_.StopEnabled()) return request.Fail("the service is not running");
  AddLogLine(std::string(kCommandLogPrefix) + "stop");
  uint64_t sequence = log_.NextSequence();
  if (!RunExclusive([this] { frmMain_.EndService(); })) {
    return request.Fail("busy: another start, stop or reload is running");
  }
  std::vector<std::string> logged = LoggedSince(sequence);
  return request.Ok(Lines(logged) + "service stopped\n",
                    TJson::Object().Set("started", frmMain_.ServiceStarted()).Set("log", TJson::ArrayOf(logged)));
}

bool TControlCommands::Reload(TReloadFolders folders, const std::string& reason, std::string* refusal,
                              TFolderCounts* beforeOut, TFolderCounts* afterOut) {
  // Every refusal is logged and, when refusal is given, also stored there for the caller; the
  // function then returns false.
  auto refuse = [&](const std::string& why) {
    if (refusal != nullptr) *refusal = why;
    AddLogLine("忽略重新加载(" + reason + "): " + why);
    return false;
  };
  // Checked here as well as in RunExclusive, so a busy refusal happens before the folder counts
  // are read.
  if (busy_) return refuse("busy: another start, stop or reload is running");
  // Before the first start the client folder is not even known; while stopped nothing is served.
  if (!frmMain_.ServiceStarted()) return refuse("the service is not running");
  // Counted before and after so the log line and the reply can show what the reload changed.
  TFolderCounts before = FolderCounts(frmMain_);
  bool ran = RunExclusive([&] {
    AddLogLine("重新加载(" + reason + ")...");
    // With All, the data, map and wav reloads run in that order inside the same exclusive run.
    if (folders == TReloadFolders::Data || folders == TReloadFolders::All) frmMain_.MENU_CONTROL_RELOADFILEFROMDATAClick();
    if (folders == TReloadFolders::Map || folders == TReloadFolders::All) frmMain_.MENU_CONTROL_RELOADFILEFROMMAPClick();
    if (folders == TReloadFolders::Wav || folders == TReloadFolders::All) frmMain_.MENU_CONTROL_RELOADFILEFROMWAVClick();
  });
  if (!ran) return refuse("busy: another start, stop or reload is running");
  TFolderCounts after = FolderCounts(frmMain_);
  AddLogLine("重新加载完成(" + reason + "): " + FolderCountsChange(before, after));
  // Both count outputs are optional; they are written only on success.
  if (beforeOut != nullptr) *beforeOut = before;
  if (afterOut != nullptr) *afterOut = after;
  return true;
}

TControlReply TControlCommands::ReloadCommand(const TRequest& request) {
  static const std::pair<const char*, TReloadFolders> kFolders[] = {
      {"data", TReloadFolders::Data}, {"map", TReloadFolders::Map}, {"wav", TReloadFolders::Wav}, {"all", TReloadFolders::All}};
  const std::string& which = request.args[0];
  const auto* found = std::find_if(std::begin(kFolders), std::end(kFolders),
                                   [&](const auto& entry) { return which == entry.first; });
  // Folder names match exactly, case included, so "Data" is refused.
  if (found == std::end(kFolders)) return request.Fail("reload what? data, map, wav or all, not '" + which + "'");
  AddLogLine(std::string(kCommandLogPrefix) + "reload " + which);
  uint64_t sequence = log_.NextSequence();
  std::string refusal;
  TFolderCounts before;
  TFolderCounts after;
  // "kesh-ctl" is the reason that appears in the reload log lines.
  if (!Reload(found->second, "kesh-ctl", &refusal, &before, &after)) {
    // Called only for its ShowLogLines step; the lines are dropped and the refusal alone is the
    // reply.
    LoggedSince(sequence);
    return request.Fail(refusal);
  }
  std::vector<std::string> logged = LoggedSince(sequence);
  auto counts = [](const TFolderCounts& c) {
    return TJson::Object().Set("pak", c.pak).Set("wzl", c.wzl).Set("data", c.data).Set("map", c.map).Set("wav", c.wav);
  };
  return request.Ok(Lines(logged),
                    TJson::Object()
                        .Set("folders", which)
                        .Set("before", counts(before))
                        .Set("after", counts(after))
                        .Set("log", TJson::ArrayOf(logged)));
}

TControlReply TControlCommands::Block(const TRequest& request) {
  const std::string& address = request.args[0];
  // Only an address written as a client's reads can ever match one, and be unblocked again by
  // the address it means: " 10.0.0.7" or "010.0.0.7" would be stored and block nothing.
  if (!IsCanonicalIPaddr(address)) {
    return request.Fail("'" + address + "' is not an IPv4 address written like 10.0.0.7 (four numbers 0-255, no "
                        "blanks or leading zeros)");
  }
  TIPaddrFilter& filter = frmMain_.IPaddrFilter();
  // --temp picks the temporary list; otherwise the permanent list, which is also saved to the
  // block list file.
  THashList& list = request.temp ? filter.TempBlockIPList() : filter.BlockIPList();
  const char* listName = request.temp ? "temporary" : "permanent";
  AddLogLine(std::string(kCommandLogPrefix) + "block " + address + (request.temp ? " --temp" : ""));
  // Read before adding, so the reply can say whether the list changed.
  bool already = list.Exists(address);
  if (request.temp) {
    filter.AddTempBlockIPaddr(address);
  } else {
    filter.AddBlockIPaddr(address);
  }
  // As the window's active list does: a blocked address loses its connections at once.
  int closed = ConnectionsFrom(address);
  frmMain_.CloseConnect(address);
  // A temporary block is never saved and counts as saved; only the permanent list is written out.
  bool saved = request.temp || filter.SaveBlockIPList();
  std::string text = address + (already ? " was already in the " : " added to the ") + listName + " block list";
  if (!request.temp) text += saved ? " (" + filter.FileName() + " saved)" : "";
  text += "; " + Plural(closed, "connection", "connections") + " closed\n";
  TJson json = TJson::Object()
                   .Set("address", address)
                   .Set("list", listName)
                   .Set("changed", !already)
                   .Set("closed", closed)
                   .Set("saved", request.temp ? TJson() : TJson(saved));
  // The block stays in effect and the connections stay closed; only the save failed, and the reply
  // says so with the same details.
  if (!saved) return request.Fail(address + " is blocked now, but " + filter.FileName() + " could not be saved (see the log)", json);
  return request.Ok(text, json);
}

TControlReply TControlCommands::Unblock(const TRequest& request) {
  // Unlike Block, the address is not checked for its written form; it is looked up exactly as
  // given.
  const std::string& address = request.args[0];
  TIPaddrFilter& filter = frmMain_.IPaddrFilter();
  THashList& list = request.temp ? filter.TempBlockIPList() : filter.BlockIPList();
  THashList& other = request.temp ? filter.BlockIPList() : filter.TempBlockIPList();
  const char* listName = request.temp ? "temporary" : "permanent";
  const char* otherName = request.temp ? "permanent" : "temporary";
  AddLogLine(std::string(kCommandLogPrefix) + "unblock " + address + (request.temp ? " --temp" : ""));
  // A list loaded from a file may hold an address twice; unblocking means all of its entries.
  int removed = 0;
  // Removes every entry for the address but never loops more times than the list had entries; with
  // the address listed twice, removed ends at 2.
  for (int bound = list.Count(); bound > 0 && list.Exists(address); --bound) {
    if (request.temp) {
      filter.DelTempBlockIPaddr(address);
    } else {
      filter.DelBlockIPaddr(address);
    }
    ++removed;
  }
  // Nothing is saved when nothing was removed.
  if (removed == 0) return request.Fail(address + " is not in the " + listName + " block list");
  bool saved = request.temp || filter.SaveBlockIPList();
  // Checks the other list so the reply can warn that the address is still blocked there.
  bool stillBlocked = other.Exists(address);
  std::string text = address + " removed from the " + listName + " block list";
  if (!request.temp && saved) text += " (" + filter.FileName() + " saved)";
  if (stillBlocked) text += "; it is still blocked by the " + std::string(otherName) + " list";
  text += "\n";
  TJson json = TJson::Object()
                   .Set("address", address)
                   .Set("list", listName)
                   .Set("removed", removed)
                   .Set("stillBlocked", stillBlocked)
                   .Set("saved", request.temp ? TJson() : TJson(saved));
  if (!saved) return request.Fail(address + " is unblocked now, but " + filter.FileName() + " could not be saved (see the log)", json);
  return request.Ok(text, json);
}

TControlReply TControlCommands::Kick(const TRequest& request) {
  // "IP" closes every connection from the address (as a block does); "IP:PORT" closes the one
  // connection the window's active list would kick.
  std::string address = request.args[0];
  int port = 0;
  size_t colon = address.find(':');
  if (colon != std::string::npos) {
    std::string portText = address.substr(colon + 1);
    // At most five digits, so stoi cannot overflow; "0", "70000", "8a" and an empty port are all
    // refused by the range test below.
    bool digits = !portText.empty() && portText.size() <= 5 &&
                  std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
    port = digits ? std::stoi(portText) : 0;
    if (port <= 0 || port > kMaxPort) return request.Fail("'" + request.args[0] + "' is not IP or IP:PORT");
    address.resize(colon);
  }
  TServerSocket& server = frmMain_.ServerSocket();
  std::vector<TServerClientWinSocket*> matches;
  // Active is tested in the loop condition, so a stopped server yields no matches.
  for (int i = 0; server.Active() && i < server.Socket().ActiveConnections(); ++i) {
    TServerClientWinSocket* connection = server.Socket().Connections(i);
    if (connection->RemoteAddress() == address && (port == 0 || connection->RemotePort() == port)) {
      matches.push_back(connection);
    }
  }
  int closed = static_cast<int>(matches.size());
  // When nothing matches, the request fails before anything is logged or closed.
  if (closed == 0) return request.Fail("no connection from " + request.args[0]);
  AddLogLine(std::string(kCommandLogPrefix) + "kick " + request.args[0]);
  if (port == 0) {
    // Without a port, every connection from the address is closed, as a block would close them.
    frmMain_.CloseConnect(address);
  } else {
    // Closing runs the disconnect event at once; the object stays listed until its release.
    matches.front()->Close();
  }
  return request.Ok(Plural(closed, "connection", "connections") + " from " + request.args[0] + " closed\n",
                    TJson::Object().Set("address", address).Set("port", port == 0 ? TJson() : TJson(port)).Set("closed", closed));
}

TControlReply TControlCommands::Connections(const TRequest& request) {
  TServerSocket& server = frmMain_.ServerSocket();
  TServerContext& context = frmMain_.Context();
  std::vector<std::vector<std::string>> rows = {{"ADDRESS", "PORT", "SLOT", "LOGIN", "PENDING"}};
  TJson list = TJson::Array();
  int count = 0;
  for (int i = 0; server.Active() && i < server.Socket().ActiveConnections(); ++i) {
    TServerClientWinSocket* connection = server.Socket().Connections(i);
    std::string address = connection->RemoteAddress();
    // Checked before the slot is read, so a closed connection is neither listed nor counted.
    if (address.empty()) continue;  // closed, waiting for its release
    int slot = connection->nIndex;
    // The slot index is bounds-checked before indexing the client table.
    TClientObject* client = slot >= 0 && slot < kMaxClientSlots ? context.clients[slot].get() : nullptr;
    // A client in the slot counts only if it owns this very socket; otherwise the row shows "-"
    // for the slot, "no" for login and 0 pending.
    if (client != nullptr && client->GetSocket() != connection) client = nullptr;
    bool loggedIn = client != nullptr && client->LoggedIn();
    uint64_t pending = client != nullptr ? client->PendingBytes() : 0;
    rows.push_back({address, std::to_string(connection->RemotePort()), client != nullptr ? std::to_string(slot) : "-",
                    loggedIn ? "yes" : "no", std::to_string(pending)});
    list.Push(TJson::Object()
                  .Set("address", address)
                  .Set("port", connection->RemotePort())
                  .Set("slot", client != nullptr ? TJson(slot) : TJson())
                  .Set("loggedIn", loggedIn)
                  .Set("pendingBytes", pending));
    ++count;
  }
  // With no connections only the count line "0 connections" is printed, without the heading row.
  std::string text = count == 0 ? "" : Table(rows);
  text += Plural(count, "connection", "connections") + "\n";
  return request.Ok(text, TJson::Object().Set("connections", std::move(list)));
}

TControlReply TControlCommands::Passwords(const TRequest& request) {
  std::vector<std::vector<std::string>> rows = {
      {kPasswordHeadings[0], kPasswordHeadings[1], kPasswordHeadings[2], kPasswordHeadings[3]}};
  TJson list = TJson::Array();
  // Indexes start at 0 in the order Verdicts returns the archives.
  int index = 0;
  for (const auto& [row, verdict] : frmMain_.Context().passwords.Verdicts()) {
    rows.push_back({std::to_string(index), row.fileName, row.password, VerdictText(verdict)});
    list.Push(TJson::Object()
                  .Set("index", index)
                  .Set("file", row.fileName)
                  .Set("password", row.password)
                  .Set("verdict", static_cast<int>(verdict))
                  .Set("status", VerdictText(verdict)));
    ++index;
  }
  std::string text = index == 0 ? "no archive passwords (the list is empty until a start finds archives)\n" : Table(rows);
  return request.Ok(text, TJson::Object().Set("archives", std::move(list)));
}

TControlReply TControlCommands::Blocked(const TRequest& request) {
  TIPaddrFilter& filter = frmMain_.IPaddrFilter();
  auto keys = [](THashList& list) {
    // Holds the list's lock while its keys are copied, and the text is built from the copies after
    // the lock is released.
    std::lock_guard<THashList> guard(list);
    std::vector<std::string> addresses;
    for (THashItem* item = list.First(); item != nullptr; item = list.Next(item)) addresses.push_back(item->Key());
    return addresses;
  };
  std::vector<std::string> permanent = keys(filter.BlockIPList());
  std::vector<std::string> temporary = keys(filter.TempBlockIPList());
  std::string text = "permanent (" + filter.FileName() + "): " + std::to_string(permanent.size()) + "\n";
  for (const std::string& address : permanent) text += "  " + address + "\n";
  text += "temporary: " + std::to_string(temporary.size()) + "\n";
  for (const std::string& address : temporary) text += "  " + address + "\n";
  return request.Ok(text, TJson::Object()
                              .Set("permanent", TJson::ArrayOf(permanent))
                              .Set("temporary", TJson::ArrayOf(temporary)));
}

TControlReply TControlCommands::Files(const TRequest& request) {
  TServerContext& c = frmMain_.Context();
  const std::string& kind = request.args[0];
  std::vector<std::string> names;
  if (kind == "data") {
    names = c.data.Names();
  } else if (kind == "map") {
    names = c.map.Names();
  } else if (kind == "wav") {
    names = c.wav.Names();
  } else if (kind == "wzl") {
    names = c.wzl.Names();
  } else if (kind == "pak") {
    names = c.pak.Names();
  } else {
    return request.Fail("files of what? data, map, wav, wzl or pak, not '" + kind + "'");
  }
  // DisplayName is applied to every name, and the same converted names go into the text and the
  // JSON.
  for (std::string& name : names) name = DisplayName(name);
  return request.Ok(Lines(names) + Plural(static_cast<int>(names.size()), "file", "files") + "\n",
                    TJson::Object().Set("kind", kind).Set("files", TJson::ArrayOf(names)));
}

TControlReply TControlCommands::Password(const TRequest& request) {
  TServerContext& c = frmMain_.Context();
  std::string archive = request.args[0];
  const std::string& password = request.args[1];
  // A name not starting with '/' is taken relative to KeshFilePath; an empty name stays empty.
  if (!archive.empty() && archive[0] != '/') archive = c.settings.KeshFilePath + archive;
  // The archive as the provider lists it (ASCII case ignored), else as a line names it.
  std::string name;
  // Scans every listed archive, ignoring ASCII case; with several matches the last one wins.
  for (const std::string& listed : c.pak.Names()) {
    if (EqualsIgnoreAsciiCase(listed, archive)) name = listed;
  }
  std::vector<std::string> lines = c.passwords.Lines();
  size_t line = lines.size();
  // Stops at the first password line whose name matches.
  for (size_t i = 0; i < lines.size() && line == lines.size(); ++i) {
    if (EqualsIgnoreAsciiCase(PasswordLineName(lines[i]), archive)) line = i;
  }
  if (name.empty() && line == lines.size()) {
    return request.Fail("no archive " + archive + " is listed (kesh-ctl passwords shows them)");
  }
  // An archive not served but named by a line keeps that line's spelling.
  if (name.empty()) name = PasswordLineName(lines[line]);
  // '|' separates name and password in a line, so a password holding it is refused before anything
  // is written.
  if (password.find('|') != std::string::npos) return request.Fail("a password cannot hold '|'");
  AddLogLine(std::string(kCommandLogPrefix) + "password " + name);
  // An empty password is stored as kDefaultPakPassword.
  std::string text = name + "|" + (password.empty() ? std::string(kDefaultPakPassword) : password);
  // A new archive gets a line at the end; an existing line is replaced in place.
  if (line == lines.size()) {
    lines.push_back(text);
  } else {
    lines[line] = text;
  }
  c.passwords.SetLines(std::move(lines));
  // The list is replaced before saving, so on a failed save the new password is still set in
  // memory, as the failure text says.
  bool saved = c.passwords.SavePasswordList();
  // Checked after saving; a wrong verdict still leaves the new line saved.
  TPakPasswordVerdict verdict = PasswordCheck(name, password);
  TJson json = TJson::Object()
                   .Set("file", name)
                   .Set("saved", saved)
                   .Set("verdict", static_cast<int>(verdict))
                   .Set("status", VerdictText(verdict));
  if (!saved) return request.Fail("the password is set, but " + c.passwords.FileName() + " could not be saved (see the log)", json);
  // Saved all the same, as the password window does; but a script must not take it for done.
  if (verdict == TPakPasswordVerdict::Wrong || verdict == TPakPasswordVerdict::Wrong20130901) {
    return request.Fail("password of " + name + " set (" + c.passwords.FileName() + " saved), but the archive does not open with it: " +
                            VerdictText(verdict),
                        json);
  }
  return request.Ok("password of " + name + " set (" + c.passwords.FileName() + " saved): " + VerdictText(verdict) +
                        "; it applies at the next reload data or start\n",
                    json);
}

TControlReply TControlCommands::Log(const TRequest& request) {
  // Calls ShowLogLines on the window before reading the ring, as LoggedSince does.
  frmMain_.ShowLogLines();
  std::vector<std::string> lines = log_.All();
  TControlReply reply;
  if (request.follow) {
    // Followers get plain lines, or one JSON object per line, from the first to the last.
    reply.follow = true;
    reply.json = request.json;
    // In JSON mode each line is its own object {"line":...} on one line, with no "ok" wrapper.
    for (const std::string& line : lines) reply.body += request.json ? "{\"line\":" + JsonQuote(line) + "}\n" : line + "\n";
    return reply;
  }
  return request.Ok(Lines(lines), TJson::Object().Set("lines", TJson::ArrayOf(lines)));
}

}  // namespace kesh
