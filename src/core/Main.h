// The main window's state and the service controller, without any toolkit: the timers, the
// start and stop sequences, the folder scans, the client slots, the listener's events and the
// log pane's lines.
// Owns the server context (settings, providers, lists, client objects) and the listener for the
// program's whole run; borrows the event loop and the operator dialogs, which outlive it.
// The Qt view and the headless program both drive it: they render its state and forward
// commands to it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/IPaddrFilter.h"
#include "client/GateLink.h"
#include "core/ServerContext.h"
#include "net/JSocket.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/WorkerPool.h"

namespace kesh {

// "(Data: 1.5 MB)" below 1 GiB, "(Data: 1.25 GB)" from there on.
std::string SizeText(const char* group, int64_t bytes);
// The send rate of one second: "%.2f KB/s" below 1 MiB, "%.2f MB/s" from there on.
std::string RateText(uint64_t bytesPerSecond);

class TFrmMain {
 public:
  static constexpr uint32_t kMainTimerIntervalMs = 1;    // the main loop's tick while there is work
  // With nothing to pump the tick sleeps until the next idle timeout can be due, but at most
  // this long: how late ghosts and cache entries may be freed (log lines wake the loop at once).
  static constexpr uint32_t kIdleTickMaxMs = 1000;
  static constexpr uint32_t kStartTimerDelayMs = 1000;   // the service starts by itself after this
  static constexpr uint32_t kGhostLifetimeMs = 300000;   // an ended client object is freed after this
  static constexpr uint32_t kStatisticsIntervalMs = 1000; // status bar, labels and the gateway link
  static constexpr uint32_t kCloseIntervalMs = 1000;      // the close countdown's step
  static constexpr int kListenerDesignPort = 6212;        // the listener's port until the first start

  // Kinds of folder scan: what the files found are added to.
  enum TScanKind { skData = 0, skMap = 1, skWav = 2 };
  // What a data-like scan also takes: neither, image libraries, or archives.
  enum TScanMode { smNone = 0, smWzl = 1, smPak = 2 };

  // Called with each batch of new log lines, oldest first (the headless program prints them).
  using LogSink = std::function<void(const std::vector<std::string>& lines)>;

  // `programFolder` ends with '/'; it holds Config.ini and the other text files and is the
  // default client folder.
  TFrmMain(TEventLoop& loop, IOperatorDialogs& dialogs, std::string programFolder);
  ~TFrmMain();
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  // Starts the timers: the main timer every millisecond and, with `autoStart`, the start timer
  // that starts the service once after a second.
  void Start(bool autoStart = true);
  // The reply builders' pool; null before the first start. Loop thread.
  TWorkerPool* Workers() { return workers_.get(); }

  // The log pane.
  void SetLogSink(LogSink sink) { logSink_ = std::move(sink); }
  // When false (headless), lines go only to the sink and the pane keeps nothing.
  void SetKeepLogPane(bool keep) { keepLogPane_ = keep; }
  const std::vector<std::string>& LogPane() const { return logPane_; }
  void ClearLogPane() { logPane_.clear(); }
  void ShowLogLines();

  // Shows the archive password window modally; unset (headless) means it is skipped.
  void SetShowPasswordWindow(std::function<void()> show) { showPasswordWindow_ = std::move(show); }

  // Called when the start that the start timer runs fails, with the error's message (the
  // headless program ends with a failure status then; the window leaves it to the operator).
  void SetOnAutoStartFailed(std::function<void(const std::string& reason)> handler) {
    onAutoStartFailed_ = std::move(handler);
  }

  // Headless: a start fails when the client folder cannot be served; in the window it starts
  // and logs what is wrong.
  void SetRefuseBadClientFolder(bool refuse) { refuseBadClientFolder_ = refuse; }

  // Commands. BeginService returns whether the service started; LastStartError() says why not.
  bool BeginService();
  void EndService();
  void MENU_CONTROL_RELOADFILEFROMDATAClick();
  void MENU_CONTROL_RELOADFILEFROMMAPClick();
  void MENU_CONTROL_RELOADFILEFROMWAVClick();
  // Closes every connection whose remote address is exactly `address`.
  void CloseConnect(const std::string& address);
  int ScanFolder(const std::string& path, TScanKind kind, bool recursive, TScanMode mode);

  // Menu commands of the window (the view calls them; the dialogs ask the operator).
  void ClearLogCommand();   // "清除日志(&C)" and a double-click on the log pane
  void AboutCommand();      // "关于(&A)": the banner into the log
  // The close question; true when the operator confirmed (or a close is already under way).
  bool FormCloseQuery();
  // "退出(&E)" and the window's close button: asks, then runs the close countdown, which stops
  // the service, waits until every client and ghost is gone and then calls the close handler.
  void ExitCommand();
  // Called once when the countdown has finished: the view closes the window, headless quits.
  void SetOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }
  bool CloseTimerEnabled() const { return closeTimer_ != 0; }

  // Timers.
  void TimerMainTimer();
  void TimerStartTimer();
  void Timer1Timer();
  void TimerCloseTimer();

  // State the views show.
  TServerContext& Context() { return context_; }
  TServerSocket& ServerSocket() { return serverSocket_; }
  TIPaddrFilter& IPaddrFilter() { return ipFilter_; }
  TGateLink& GateLink() { return gateLink_; }
  IOperatorDialogs& Dialogs() { return dialogs_; }
  const std::string& Caption() const { return caption_; }
  const std::string& LoadFileName() const { return loadFileName_; }
  const std::string& StatusPanel(int index) const { return statusPanels_.at(static_cast<size_t>(index)); }
  const std::string& LabelSendBlockSize() const { return labelSendBlockSize_; }
  const std::string& LabeStatusMsg() const { return labeStatusMsg_; }
  bool StatusMsgVisible() const { return statusMsgVisible_; }
  bool ServiceStarted() const { return serviceStarted_; }
  const std::string& LastStartError() const { return lastStartError_; }
  bool StartEnabled() const { return startEnabled_; }
  bool StopEnabled() const { return stopEnabled_; }
  int ConnectedClients() const { return clientCount_; }
  int GhostCount() { return context_.ghosts.Count(); }
  bool Closing() const { return closing_; }
  void SetClosing(bool closing) { closing_ = closing; }

 private:
  // Listener events.
  void ServerSocketClientConnect(TCustomWinSocket* socket);
  void ServerSocketClientDisconnect(TCustomWinSocket* socket);
  void ServerSocketClientRead(TCustomWinSocket* socket);
  void ServerSocketClientWrite(TCustomWinSocket* socket);
  void ServerSocketClientError(TCustomWinSocket* socket, int& errorCode);
  // The client object in the slot the socket names, when it still belongs to that socket.
  TClientObject* ClientOf(TCustomWinSocket* socket);

  // The pieces of the start sequence that the reload commands repeat.
  void LoadDataFolder();
  void LoadMapFolder();
  void LoadWavFolder();
  void LoadResourcesDataFolder();
  void LoadResourcesMapFolder();
  void LoadResourcesWavFolder();
  void LoadGraphicsFolder(TScanMode mode);
  void LoadResourcesGraphicsFolder();
  void ShowPasswordWindowIfWanted();
  // KeshFilePath + the child folder `name` as the disk spells it (letter case ignored) + '/'.
  std::string ClientFolder(const std::string& name);
  // KeshFilePath + the resources folder + its child `name`, found the same way.
  std::string ResourcesFolder(const std::string& name);
  // Frees at most one ghost whose lifetime has passed; true when it did.
  bool ReapOneGhost();
  // The tick's work: the providers in their fixed order, then the clients that have some.
  void RunProviders();
  void RunClients(uint32_t now);
  // Brings the next walk over all clients forward to when this client's idle timeout is due.
  void PlanWalkFor(const TClientObject& client);
  // The slot's client object has work for the next tick.
  void MarkBusy(int slot);
  // After each tick: the 1 ms tick while clients (or `moreWork`) have work, a single later tick
  // otherwise.
  void ScheduleMainTimer(bool moreWork);

  TEventLoop& loop_;
  IOperatorDialogs& dialogs_;
  TServerContext context_;
  TServerSocket serverSocket_;
  TIPaddrFilter ipFilter_;
  TGateLink gateLink_;
  std::string caption_;
  std::vector<std::string> logPane_;
  bool keepLogPane_ = true;
  LogSink logSink_;
  std::function<void()> showPasswordWindow_;
  std::string loadFileName_;
  std::array<std::string, 4> statusPanels_{std::to_string(kListenerDesignPort), "已启动", "连接用户:0", ""};
  std::string labelSendBlockSize_;
  std::string labeStatusMsg_;
  std::function<void()> onClosed_;
  std::function<void(const std::string&)> onAutoStartFailed_;
  std::string lastStartError_;
  bool statusMsgVisible_ = true;
  bool serviceStarted_ = false;
  bool closing_ = false;
  bool refuseBadClientFolder_ = false;
  bool startEnabled_ = true;
  bool stopEnabled_ = false;
  int clientCount_ = 0;
  TEventLoop::TimerId mainTimer_ = 0;
  bool ticking_ = false;  // mainTimer_ repeats every millisecond (else: one idle tick is due)
  TEventLoop::TimerId startTimer_ = 0;
  TEventLoop::TimerId statisticsTimer_ = 0;
  TEventLoop::TimerId closeTimer_ = 0;
  // Expires with this window, so a log wake-up posted to the loop just before never runs late.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Client slots the next tick must run (a reply queued, bytes left to send, a ghost to close),
  // each listed once; every other client is run only by the walk over all slots, which comes
  // when the earliest idle timeout among them may be due, and at least every kFullWalkIntervalMs.
  std::vector<int> busySlots_;
  std::vector<uint8_t> busyFlags_ = std::vector<uint8_t>(kMaxClientSlots, 0);
  uint32_t walkBaseTick_ = 0;  // the walk is due walkDueInMs_ after this tick
  uint32_t walkDueInMs_ = 0;
  // The longest time between two walks; the walk is otherwise planned by the idle timeouts.
  static constexpr uint32_t kFullWalkIntervalMs = 60000;
  // The oldest ghost's tick, as found at ghostScanTick_ over ghostScanCount_ ghosts.
  uint32_t oldestGhostTick_ = 0;
  uint32_t ghostScanTick_ = 0;
  int ghostScanCount_ = -1;
  // Builds large replies off the loop; made at the first start (its size is a setting). Declared
  // last, so it is joined first when the window state goes.
  std::unique_ptr<TWorkerPool> workers_;
};

}  // namespace kesh
