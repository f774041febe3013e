#include "core/Main.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/FolderWalk.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/TickClock.h"
#include "settings/ClientFolder.h"

namespace kesh {
namespace {

constexpr const char* kZaverUiPak = "ZaverUI.Pak";  // the client folder's own archive, always listed first

// printf-style formatting for the log lines, whose texts are fixed with their placeholders.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  int size = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<size_t>(size), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1073741824;

}  // namespace

std::string SizeText(const char* group, int64_t bytes) {
  if (bytes < kGiB) return Format("(%s: %.1f MB)", group, static_cast<double>(bytes) / kMiB);
  return Format("(%s: %.2f GB)", group, static_cast<double>(bytes) / kGiB);
}

std::string RateText(uint64_t bytesPerSecond) {
  if (bytesPerSecond < static_cast<uint64_t>(kMiB)) return Format("%.2f KB/s", static_cast<double>(bytesPerSecond) / 1024);
  return Format("%.2f MB/s", static_cast<double>(bytesPerSecond) / kMiB);
}

TFrmMain::TFrmMain(TEventLoop& loop, IOperatorDialogs& dialogs, std::string programFolder)
    : loop_(loop),
      dialogs_(dialogs),
      context_(IncludeTrailingSlash(programFolder)),
      serverSocket_(loop),
      ipFilter_(context_.blockIPList, context_.tempBlockIPList, context_.programFolder),
      gateLink_(loop),
      caption_(MainWindowCaption()) {
  serverSocket_.OnClientConnect = [this](TCustomSocket*, TCustomWinSocket* socket) { ServerSocketClientConnect(socket); };
  serverSocket_.OnClientDisconnect = [this](TCustomSocket*, TCustomWinSocket* socket) {
    ServerSocketClientDisconnect(socket);
  };
  serverSocket_.OnClientRead = [this](TCustomSocket*, TCustomWinSocket* socket) { ServerSocketClientRead(socket); };
  serverSocket_.OnClientWrite = [this](TCustomSocket*, TCustomWinSocket* socket) { ServerSocketClientWrite(socket); };
  serverSocket_.OnClientError = [this](TCustomSocket*, TCustomWinSocket* socket, TErrorEvent, int& errorCode) {
    ServerSocketClientError(socket, errorCode);
  };
  serverSocket_.SetAddress("0.0.0.0");
  serverSocket_.SetPort(kListenerDesignPort);
  auto processMessages = [this] { loop_.ProcessMessages(); };
  context_.data.SetProcessMessages(processMessages);
  context_.map.SetProcessMessages(processMessages);
  context_.wav.SetProcessMessages(processMessages);
  context_.wzl.SetProcessMessages(processMessages);
  context_.pak.SetProcessMessages(processMessages);
}

TFrmMain::~TFrmMain() {
  SetLogWakeHook(nullptr);
  loop_.StopTimer(mainTimer_);
  loop_.StopTimer(startTimer_);
  loop_.StopTimer(statisticsTimer_);
  loop_.StopTimer(closeTimer_);
  // The listener goes first and takes its connections with it, without disconnect events;
  // the client objects that still point at them are freed with the context right after.
  serverSocket_.SetActive(false);
}

void TFrmMain::Start(bool autoStart) {
  // The tick shows the log lines; one logged while the loop sleeps (an idle server ticks only now
  // and then) wakes it, to be shown at once.
  std::weak_ptr<bool> alive = alive_;
  SetLogWakeHook([this, alive] {
    loop_.Post([this, alive] {
      if (alive.lock()) ShowLogLines();
    });
  });
  mainTimer_ = loop_.StartTimer(kMainTimerIntervalMs, [this] { TimerMainTimer(); });
  ticking_ = true;
  statisticsTimer_ = loop_.StartTimer(kStatisticsIntervalMs, [this] { Timer1Timer(); });
  if (autoStart) startTimer_ = loop_.StartOneShot(kStartTimerDelayMs, [this] { TimerStartTimer(); });
}

void TFrmMain::ShowLogLines() {
  std::vector<std::string> lines = TakeLogLines();
  if (lines.empty()) return;
  if (logSink_) logSink_(lines);
  if (keepLogPane_) logPane_.insert(logPane_.end(), lines.begin(), lines.end());
}

std::string TFrmMain::ClientFolder(const std::string& name) {
  const std::string& root = context_.settings.KeshFilePath;
  std::optional<std::string> found = FindChildFolder(root, name);
  return root + found.value_or(name) + "/";
}

std::string TFrmMain::ResourcesFolder(const std::string& name) {
  const std::string& root = context_.settings.KeshFilePath;
  const std::string& resources = context_.settings.Resources;
  std::string base = root + FindChildFolder(root, resources).value_or(resources) + "/";
  return base + FindChildFolder(base, name).value_or(name) + "/";
}

int TFrmMain::ScanFolder(const std::string& path, TScanKind kind, bool recursive, TScanMode mode) {
  if (path.empty()) return 0;
  int added = 0;
  TFolderWalk walk(context_.settings.KeshFilePath, context_.programFolder, [this] {
    loop_.ProcessMessages();
    return !loop_.QuitRequested();
  });
  walk.Walk(IncludeTrailingSlash(path), recursive, [&](const std::string& full, const std::string& name) {
    if (kind == skMap) {
      context_.map.Add(full);
    } else if (kind == skWav) {
      context_.wav.Add(full);
    } else {
      size_t dot = name.find_last_of('.');
      std::string extension = dot == std::string::npos ? "" : ToUpperAscii(name.substr(dot));
      if (extension == ".WZL") {
        if (mode != smWzl) return;
        context_.wzl.Add(full);
      } else if (extension == ".PAK") {
        if (mode != smPak) return;
        context_.pak.Add(full);
      } else if (extension == ".WZX" || extension == ".WIX" || extension == ".WIS") {
        return;
      } else {
        context_.data.Add(full);
      }
    }
    ++added;
    loadFileName_ = full;
  });
  return added;
}

void TFrmMain::LoadDataFolder() {
  loop_.ProcessMessages();
  ScanFolder(ClientFolder("Data"), skData, true, smWzl);
  loadFileName_.clear();
  AddLogLine(Format("加载%sData目录完成(Wzl:%d Files:%d)...", context_.settings.KeshFilePath.c_str(),
                    context_.wzl.Count(), context_.data.Count()));
}

void TFrmMain::LoadMapFolder() {
  loop_.ProcessMessages();
  ScanFolder(ClientFolder("Map"), skMap, false, smNone);
  loadFileName_.clear();
  AddLogLine(Format("加载%sMap目录完成(%d)...", context_.settings.KeshFilePath.c_str(), context_.map.Count()));
}

void TFrmMain::LoadWavFolder() {
  loop_.ProcessMessages();
  ScanFolder(ClientFolder("Wav"), skWav, false, smNone);
  loadFileName_.clear();
  AddLogLine(Format("加载%sWav目录完成(%d)...", context_.settings.KeshFilePath.c_str(), context_.wav.Count()));
}

// The resources folder's lines join the client folder and the resources name with the platform's
// separator, so the path they show is one the operator can use as it reads.
void TFrmMain::LoadResourcesDataFolder() {
  const TSettings& settings = context_.settings;
  AddLogLine(Format("正在加载%s/Data目录...", settings.Resources.c_str()));
  loop_.ProcessMessages();
  ScanFolder(ResourcesFolder("Data"), skData, true, smPak);
  context_.pak.InsertFirst(settings.KeshFilePath + kZaverUiPak);
  loadFileName_.clear();
  AddLogLine(Format("加载%s%s/Data目录完成(Pak:%d Files:%d)...", settings.KeshFilePath.c_str(),
                    settings.Resources.c_str(), context_.pak.Count(), context_.data.Count()));
}

void TFrmMain::LoadResourcesMapFolder() {
  const TSettings& settings = context_.settings;
  AddLogLine(Format("正在加载%s/Map目录...", settings.Resources.c_str()));
  loop_.ProcessMessages();
  ScanFolder(ResourcesFolder("Map"), skMap, false, smNone);
  loadFileName_.clear();
  AddLogLine(Format("加载%s%s/Map目录完成(%d)...", settings.KeshFilePath.c_str(), settings.Resources.c_str(),
                    context_.map.Count()));
}

void TFrmMain::LoadResourcesWavFolder() {
  const TSettings& settings = context_.settings;
  AddLogLine(Format("正在加载%s/Wav目录...", settings.Resources.c_str()));
  loop_.ProcessMessages();
  ScanFolder(ResourcesFolder("Wav"), skWav, false, smNone);
  loadFileName_.clear();
  AddLogLine(Format("加载%s%s/Wav目录完成(%d)...", settings.KeshFilePath.c_str(), settings.Resources.c_str(),
                    context_.wav.Count()));
}

void TFrmMain::LoadGraphicsFolder(TScanMode mode) {
  ScanFolder(ClientFolder("Graphics"), skData, true, mode);
  loadFileName_.clear();
  if (mode == smWzl) {
    AddLogLine(Format("加载%sGraphics目录完成(Wzl:%d Files:%d)...", context_.settings.KeshFilePath.c_str(),
                      context_.wzl.Count(), context_.data.Count()));
  } else {
    AddLogLine(Format("加载%sGraphics目录完成(Pak:%d Files:%d)...", context_.settings.KeshFilePath.c_str(),
                      context_.pak.Count(), context_.data.Count()));
  }
}

void TFrmMain::LoadResourcesGraphicsFolder() {
  const TSettings& settings = context_.settings;
  ScanFolder(ResourcesFolder("Graphics"), skData, true, smPak);
  loadFileName_.clear();
  AddLogLine(Format("加载%s%s/Graphics目录完成(Pak:%d Files:%d)...", settings.KeshFilePath.c_str(),
                    settings.Resources.c_str(), context_.pak.Count(), context_.data.Count()));
}

void TFrmMain::ShowPasswordWindowIfWanted() {
  if (!context_.settings.ShowSetPakPassword) return;
  if (showPasswordWindow_) {
    showPasswordWindow_();
  } else {
    AddLogLine("无界面运行: 跳过文件密码设置窗口");
  }
}

bool TFrmMain::BeginService() {
  try {
    for (const std::string& line : BannerLines()) AddLogLine(line);
    AddLogLine("正在启动服务器...");
    clientCount_ = 0;
    context_.wav.Clear();
    context_.map.Clear();
    context_.data.Clear();
    context_.wzl.Clear();
    context_.pak.Clear();
    LoadConfig(context_.settings, context_.ConfigPath());
    const std::string configuredFolder = context_.settings.KeshFilePath;
    context_.settings.KeshFilePath = ResolveClientFolder(configuredFolder, context_.programFolder);
    if (std::optional<std::string> problem = ClientFolderProblem(configuredFolder, context_.settings.KeshFilePath)) {
      // Serving nothing while reporting success would hide the mistake: headless there is no
      // one watching the log, so the start fails; the window starts and says what is wrong.
      if (refuseBadClientFolder_) throw std::runtime_error("KeshFilePath: " + *problem);
      AddLogLine("客户端目录错误, KeshFilePath: " + *problem);
    }
    if (!workers_) {
      const int threads = context_.settings.PackThreads > 0 ? context_.settings.PackThreads : TWorkerPool::DefaultSize();
      workers_ = std::make_unique<TWorkerPool>(threads);
      for (TResourceFileList* files : {&context_.data, &context_.map, &context_.wav}) files->SetWorkers(workers_.get(), &loop_);
      context_.wzl.SetWorkers(workers_.get(), &loop_);
      context_.pak.SetWorkers(workers_.get(), &loop_);
    }

    AddLogLine("正在加载Data目录...");
    LoadDataFolder();
    AddLogLine("正在加载Map目录...");
    LoadMapFolder();
    AddLogLine("正在加载Wav目录...");
    LoadWavFolder();
    LoadResourcesDataFolder();
    LoadResourcesMapFolder();
    LoadResourcesWavFolder();
    LoadGraphicsFolder(smWzl);
    LoadResourcesGraphicsFolder();
    if (loop_.QuitRequested()) {
      // A stop request came during the scans, which ended early: opening what they listed and
      // listening would only delay the stop, and lists aligned with half a scan would drop the
      // lines of every archive not reached yet. Not a failure: the program is ending as asked.
      startEnabled_ = true;
      stopEnabled_ = false;
      AddLogLine("收到停止请求, 启动已取消...");
      lastStartError_ = "启动被停止信号中断";
      return false;
    }
    ipFilter_.LoadBlockIPList();
    context_.passwords.LoadPasswordList();
    context_.passwords.SyncPasswordList(context_.pak.Names(), context_.settings.KeshFilePath);
    ShowPasswordWindowIfWanted();

    context_.pak.Initialize();
    context_.wzl.Initialize();
    context_.data.Initialize();
    context_.map.Initialize();
    context_.wav.Initialize();

    for (std::unique_ptr<TClientObject>& slot : context_.clients) slot.reset();
    serverSocket_.SetAddress(context_.settings.ServerAddr);
    serverSocket_.SetPort(context_.settings.ServerPort);
    serverSocket_.SetActive(true);
    serviceStarted_ = true;
    startEnabled_ = false;
    stopEnabled_ = true;
    AddLogLine("服务器启动成功...");
    lastStartError_.clear();
    return true;
  } catch (const std::exception& error) {
    startEnabled_ = true;
    stopEnabled_ = false;
    AddLogLine("服务器启动失败...");
    AddLogLine(error.what());
    lastStartError_ = error.what();
    return false;
  }
}

void TFrmMain::EndService() {
  startEnabled_ = true;
  stopEnabled_ = false;
  gateLink_.Deactivate();
  if (serviceStarted_) {
    serviceStarted_ = false;
    for (std::unique_ptr<TClientObject>& slot : context_.clients) {
      // Each close runs the disconnect event, which empties the slot.
      if (slot && slot->GetSocket() != nullptr) slot->GetSocket()->Close();
    }
    serverSocket_.SetActive(false);
  }
  context_.pak.Finalize();
  context_.wzl.Finalize();
  context_.data.Finalize();
  context_.map.Finalize();
  context_.wav.Finalize();
  ipFilter_.SaveBlockIPList();
  {
    std::lock_guard<THashList> guard(context_.tempBlockIPList);
    context_.tempBlockIPList.Clear();
  }
  AddLogLine("服务停止成功...");
}

void TFrmMain::MENU_CONTROL_RELOADFILEFROMDATAClick() {
  AddLogLine("正在加载Data目录...");
  statusMsgVisible_ = false;
  context_.data.Clear();
  context_.wzl.Clear();
  context_.pak.Clear();
  // The same folders, with the same rules, as a start scans: a reload that took archives from
  // the client folder's Graphics instead of the resources folder's would drop every archive
  // there, and their password lines with them.
  LoadDataFolder();
  LoadResourcesDataFolder();
  LoadGraphicsFolder(smWzl);
  LoadResourcesGraphicsFolder();
  if (loop_.QuitRequested()) {
    statusMsgVisible_ = true;
    return;  // the scans were cut short; the program is ending and the lists stay as they are
  }
  context_.passwords.SyncPasswordList(context_.pak.Names(), context_.settings.KeshFilePath);
  ShowPasswordWindowIfWanted();
  // Serve what was found at once rather than at the next start.
  context_.pak.Initialize();
  context_.wzl.Initialize();
  context_.data.Initialize();
  statusMsgVisible_ = true;
}

void TFrmMain::MENU_CONTROL_RELOADFILEFROMMAPClick() {
  AddLogLine("正在加载Map目录...");
  statusMsgVisible_ = false;
  context_.map.Clear();
  LoadMapFolder();
  LoadResourcesMapFolder();
  context_.map.Initialize();
  statusMsgVisible_ = true;
}

void TFrmMain::MENU_CONTROL_RELOADFILEFROMWAVClick() {
  AddLogLine("正在加载Wav目录...");
  statusMsgVisible_ = false;
  context_.wav.Clear();
  LoadWavFolder();
  LoadResourcesWavFolder();
  context_.wav.Initialize();
  statusMsgVisible_ = true;
}

void TFrmMain::CloseConnect(const std::string& address) {
  if (!serverSocket_.Active()) return;
  TServerWinSocket& listener = serverSocket_.Socket();
  bool closedOne = true;
  while (closedOne) {
    closedOne = false;
    for (int i = 0; i < listener.ActiveConnections(); ++i) {
      TServerClientWinSocket* connection = listener.Connections(i);
      if (connection->RemoteAddress() == address) {
        connection->Close();  // its address is empty from now on, so the next scan skips it
        closedOne = true;
        break;
      }
    }
  }
}

bool TFrmMain::ReapOneGhost() {
  std::lock_guard<TGList<std::unique_ptr<TClientObject>>> guard(context_.ghosts);
  uint32_t now = GetTickCount();
  const int count = context_.ghosts.Count();
  if (count == 0) return false;
  // Ghosts age alike, so while the oldest one is within its lifetime a walk would free nothing.
  // The oldest is looked for again when the list changed, and at least once per lifetime, so a
  // clock that jumped (or a test clock set back) never leaves a stale answer for long.
  if (count != ghostScanCount_ || TickDiff(now, ghostScanTick_) > kGhostLifetimeMs) {
    ghostScanCount_ = count;
    ghostScanTick_ = now;
    oldestGhostTick_ = context_.ghosts.Items(0)->GhostTick();
    for (int i = 1; i < count; ++i) {
      uint32_t tick = context_.ghosts.Items(i)->GhostTick();
      if (TickDiff(now, tick) > TickDiff(now, oldestGhostTick_)) oldestGhostTick_ = tick;
    }
  }
  if (!closing_ && TickDiff(now, oldestGhostTick_) <= kGhostLifetimeMs) return false;
  for (int i = 0; i < count; ++i) {
    TClientObject* ghost = context_.ghosts.Items(i).get();
    if (closing_ || TickDiff(now, ghost->GhostTick()) > kGhostLifetimeMs) {
      context_.ghosts.Delete(i);
      ghostScanCount_ = -1;
      return true;
    }
  }
  return false;
}

void TFrmMain::RunProviders() {
  context_.pak.Run();
  context_.wzl.Run();
  context_.data.Run();
  context_.map.Run();
  context_.wav.Run();
}

void TFrmMain::MarkBusy(int slot) {
  if (slot < 0 || slot >= kMaxClientSlots || busyFlags_[static_cast<size_t>(slot)] != 0) return;
  busyFlags_[static_cast<size_t>(slot)] = 1;
  busySlots_.push_back(slot);
  if (!ticking_ && mainTimer_ != 0) {
    loop_.StopTimer(mainTimer_);
    mainTimer_ = loop_.StartTimer(kMainTimerIntervalMs, [this] { TimerMainTimer(); });
    ticking_ = true;
  }
}

// A tick every millisecond costs a wake-up and a pass over the providers even when no client has
// anything to send; with thousands of idle clients that was the server's whole idle cost. Work
// for the tick comes through MarkBusy (a reply queued or filled, bytes left, a ghost to close),
// which restarts the 1 ms tick; idle timeouts are due no sooner than the walk RunClients plans.
void TFrmMain::ScheduleMainTimer(bool moreWork) {
  if (mainTimer_ == 0) return;  // stopped for good
  const bool work = moreWork || (serviceStarted_ && !busySlots_.empty());
  if (work && ticking_) return;
  uint32_t delay = kIdleTickMaxMs;
  if (serviceStarted_) {
    uint32_t sinceWalk = TickDiff(GetTickCount(), walkBaseTick_);
    uint32_t walkIn = walkDueInMs_ > sinceWalk ? walkDueInMs_ - sinceWalk : 0;
    delay = std::clamp<uint32_t>(walkIn, kMainTimerIntervalMs, kIdleTickMaxMs);
  }
  loop_.StopTimer(mainTimer_);
  if (work) {
    mainTimer_ = loop_.StartTimer(kMainTimerIntervalMs, [this] { TimerMainTimer(); });
  } else {
    mainTimer_ = loop_.StartOneShot(delay, [this] { TimerMainTimer(); });
  }
  ticking_ = work;
}

// Every occupied slot's Run, as the tick has always done it, costs a visit to each idle client
// every millisecond; with thousands of idle clients that visit was most of the server's time.
// A client object reports when it gets work (a reply queued, a ghost to close), and one that still
// has bytes to send stays listed, so the tick runs exactly the clients whose Run can do anything
// but the idle check. The others are run by a walk over all slots that comes no later than the
// earliest idle timeout among them can be due: a client's timeout only moves later (with a send),
// every client is planned for when it connects and again at each walk, so an idle server walks
// about once per idle timeout, and at least every kFullWalkIntervalMs.
void TFrmMain::PlanWalkFor(const TClientObject& client) {
  uint32_t at = GetTickCount();
  uint32_t idleFor = TickDiff(at, client.ActiveTick());
  uint32_t dueIn = idleFor > TClientObject::kIdleTimeoutMs ? 0 : TClientObject::kIdleTimeoutMs + 1 - idleFor;
  uint32_t walkIn = walkDueInMs_ - std::min(walkDueInMs_, TickDiff(at, walkBaseTick_));
  if (dueIn < walkIn) {
    walkBaseTick_ = at;
    walkDueInMs_ = dueIn;
  }
}

void TFrmMain::RunClients(uint32_t now) {
  std::vector<int> slots;
  slots.swap(busySlots_);
  for (int slot : slots) busyFlags_[static_cast<size_t>(slot)] = 0;
  const bool walk = TickDiff(now, walkBaseTick_) >= walkDueInMs_;
  if (walk) {
    slots.clear();
    for (int i = 0; i < kMaxClientSlots; ++i) {
      if (context_.clients[static_cast<size_t>(i)]) slots.push_back(i);
    }
    walkBaseTick_ = now;
    walkDueInMs_ = kFullWalkIntervalMs;
  } else {
    std::sort(slots.begin(), slots.end());  // slot order, as the walk has it
  }
  for (int slot : slots) {
    TClientObject* client = context_.clients[static_cast<size_t>(slot)].get();
    if (client == nullptr) continue;
    if (!client->HasOnWake()) client->SetOnWake([this, slot] { MarkBusy(slot); });
    client->Run();
    // Run may have closed the connection and emptied the slot.
    client = context_.clients[static_cast<size_t>(slot)].get();
    if (client == nullptr) continue;
    if (client->NeedsRun()) {
      MarkBusy(slot);
    } else if (!client->GetGhost()) {
      // Not listed again until it gets work: its idle timeout must be due after the next walk.
      PlanWalkFor(*client);
    }
  }
}

void TFrmMain::TimerMainTimer() {
  ShowLogLines();
  const bool reaped = ReapOneGhost();  // one per tick: more may be due
  if (serviceStarted_) {
    RunProviders();
    RunClients(GetTickCount());
  }
  ScheduleMainTimer(reaped);
}

void TFrmMain::Timer1Timer() {
  TServerContext& c = context_;
  statusPanels_[0] = std::to_string(serverSocket_.Port());
  statusPanels_[1] = serviceStarted_ ? "已启动" : "未启动";
  statusPanels_[2] = "连接用户: " + std::to_string(clientCount_);
  auto sent = [](TResourceList& list) { return static_cast<int64_t>(list.GetSendBlockSize()); };
  labelSendBlockSize_ = "已发送数据:" + SizeText("Data", sent(c.pak) + sent(c.wzl) + sent(c.data)) + " " +
                        SizeText("Map", sent(c.map)) + " " + SizeText("Wav", sent(c.wav));
  if (!serviceStarted_) return;
  const TSettings& s = context_.settings;
  gateLink_.GatewayTick(clientCount_, {s.GateAddr, s.GatePort, s.ServerHost, s.ServerPort});
  auto rest = [](TResourceList& list) { return static_cast<int64_t>(list.GetRestSendBlockSize()); };
  labeStatusMsg_ = "待发送数据:" + SizeText("Data", rest(c.pak) + rest(c.wzl) + rest(c.data)) + " " +
                   SizeText("Map", rest(c.map)) + " " + SizeText("Wav", rest(c.wav));
  uint64_t lastSecond = 0;
  for (TResourceList* list : {static_cast<TResourceList*>(&c.pak), static_cast<TResourceList*>(&c.wzl),
                              static_cast<TResourceList*>(&c.data), static_cast<TResourceList*>(&c.map),
                              static_cast<TResourceList*>(&c.wav)}) {
    lastSecond += list->GetCheckSendBlockSize();
    list->SetCheckSendBlockSize(0);
  }
  statusPanels_[3] = RateText(lastSecond);
}

void TFrmMain::ClearLogCommand() {
  if (dialogs_.MessageBox("是否确认清除显示的日志信息？", kConfirmTitle, TDialogButtons::OkCancel) == TDialogResult::Ok) {
    ClearLogPane();
  }
}

void TFrmMain::AboutCommand() {
  for (const std::string& line : BannerLines()) AddLogLine(line);
}

bool TFrmMain::FormCloseQuery() {
  if (closing_) return true;
  if (dialogs_.MessageBox("是否确认退出服务器？", kNoticeTitle, TDialogButtons::YesNo) != TDialogResult::Yes) {
    return false;
  }
  closing_ = true;
  return true;
}

void TFrmMain::ExitCommand() {
  if (closeTimer_ != 0 || !FormCloseQuery()) return;
  closeTimer_ = loop_.StartTimer(kCloseIntervalMs, [this] { TimerCloseTimer(); });
  TimerCloseTimer();
}

void TFrmMain::TimerCloseTimer() {
  caption_ = Format("[正在关闭(%d/%d)]", clientCount_, GhostCount());
  EndService();
  if (clientCount_ > 0 || GhostCount() > 0) return;
  loop_.StopTimer(closeTimer_);
  closeTimer_ = 0;
  ShowLogLines();
  if (onClosed_) onClosed_();
}

void TFrmMain::TimerStartTimer() {
  loop_.StopTimer(startTimer_);
  // A start cancelled by a stop request is no failure: the program ends as it was asked to.
  if (!BeginService() && onAutoStartFailed_ && !loop_.QuitRequested()) onAutoStartFailed_(lastStartError_);
}

void TFrmMain::ServerSocketClientConnect(TCustomWinSocket* socket) {
  socket->nIndex = -1;
  std::string address = socket->RemoteAddress();
  if (!serviceStarted_) {
    AddLogLine("Kick Off" + address);
    socket->Close();
    return;
  }
  if (ipFilter_.IsBlockedIPaddr(address)) {
    AddLogLine("过滤连接: " + address);
    CloseConnect(address);
    return;
  }
  for (int i = 0; i < kMaxClientSlots; ++i) {
    if (context_.clients[i]) continue;
    socket->nIndex = i;
    context_.clients[i] = std::make_unique<TClientObject>(socket, context_.ClientServices());
    context_.clients[i]->SetOnWake([this, i] { MarkBusy(i); });
    PlanWalkFor(*context_.clients[i]);
    ++clientCount_;
    return;
  }
  AddLogLine("Kick " + address);
  socket->Close();
}

TClientObject* TFrmMain::ClientOf(TCustomWinSocket* socket) {
  int index = socket->nIndex;
  if (index < 0 || index >= kMaxClientSlots) return nullptr;
  TClientObject* client = context_.clients[index].get();
  return client != nullptr && client->GetSocket() == socket ? client : nullptr;
}

void TFrmMain::ServerSocketClientDisconnect(TCustomWinSocket* socket) {
  if (ClientOf(socket) == nullptr) return;
  std::unique_ptr<TClientObject> client = std::move(context_.clients[socket->nIndex]);
  --clientCount_;
  client->SetSocket(nullptr);
  client->MakeGhost();
  std::lock_guard<TGList<std::unique_ptr<TClientObject>>> guard(context_.ghosts);
  context_.ghosts.Add(std::move(client));
}

// The requests of a read are answered right after it, as the next tick would answer them (the
// providers in the tick's order, then this client's Run), instead of waiting up to a tick: a
// client with one request in flight would otherwise get about one reply per millisecond. Replies
// the providers queue meanwhile for other clients wait for their own events or the tick, as
// before, so every stream keeps its order.
void TFrmMain::ServerSocketClientRead(TCustomWinSocket* socket) {
  TClientObject* client = ClientOf(socket);
  if (client == nullptr) return;
  if (!client->HasOnWake()) {
    int slot = socket->nIndex;
    client->SetOnWake([this, slot] { MarkBusy(slot); });
  }
  client->SocketRead(socket);
  if (!serviceStarted_) return;
  // Only the queues: a provider with nothing queued has nothing to answer, and its eviction pass
  // is the tick's business.
  for (TResourceList* provider : {static_cast<TResourceList*>(&context_.pak), static_cast<TResourceList*>(&context_.wzl),
                                  static_cast<TResourceList*>(&context_.data), static_cast<TResourceList*>(&context_.map),
                                  static_cast<TResourceList*>(&context_.wav)}) {
    if (provider->QueuedCount() > 0) provider->Run();
  }
  // The read may have closed the connection.
  if (TClientObject* same = ClientOf(socket)) same->Run();
}

// Room in the socket again: the rest of a long reply goes now rather than at the next tick.
void TFrmMain::ServerSocketClientWrite(TCustomWinSocket* socket) {
  TClientObject* client = ClientOf(socket);
  if (client == nullptr) return;
  client->SetCanSend(true);
  if (serviceStarted_) client->Run();
}

void TFrmMain::ServerSocketClientError(TCustomWinSocket* socket, int& errorCode) {
  errorCode = 0;
  socket->Close();
}

}  // namespace kesh
