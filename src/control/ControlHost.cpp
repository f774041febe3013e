#include "control/ControlHost.h"

#include "control/StatusText.h"
#include "platform/Log.h"
#include "platform/TickClock.h"

namespace kesh {

TControlHost::TControlHost(TEventLoop& loop, TFrmMain& frmMain, TOptions options, PrintLines print)
    : loop_(loop),
      frmMain_(frmMain),
      options_(std::move(options)),
      print_(std::move(print)),
      commands_(frmMain, ring_),
      server_(loop,
              [this](const std::string& line) {
                TControlReply reply = commands_.Execute(line);
                NoticeListener();
                return reply;
              }),
      rate_(TotalSentBytes(frmMain), GetTickCount()) {
  frmMain_.SetLogSink([this](const std::vector<std::string>& lines) {
    if (print_) print_(lines);
    ring_.Append(lines);
    server_.Broadcast(lines);
  });
}

TControlHost::~TControlHost() {
  loop_.StopTimer(statusTimer_);
  loop_.StopTimer(startTimer_);
  server_.Close();
  // The controller may outlive us (its last lines are shown after the loop ends): print only.
  frmMain_.SetLogSink(print_);
}

bool TControlHost::Start() {
  // The controller's own start timer could nest a start inside a reload; ours goes through the
  // commands' exclusion, and skips a start the operator already made.
  frmMain_.Start(false);
  if (options_.autoStart) {
    startTimer_ = loop_.StartOneShot(TFrmMain::kStartTimerDelayMs, [this] {
      if (frmMain_.ServiceStarted()) return;
      if (!commands_.RunExclusive([this] { frmMain_.TimerStartTimer(); })) {
        AddLogLine("自动启动跳过: 另一个启动、停止或重新加载正在进行");
      }
      NoticeListener();
    });
  }
  if (options_.statusLogIntervalMs > 0) {
    statusTimer_ = loop_.StartTimer(options_.statusLogIntervalMs, [this] { LogStatus(); });
  }
  if (options_.socketPath.empty()) return false;
  std::string error;
  if (!server_.Open(options_.socketPath, &error)) {
    AddLogLine("控制接口启动失败: " + error);
    return false;
  }
  AddLogLine("控制接口: " + options_.socketPath);
  return true;
}

void TControlHost::ReloadOnSignal() {
  commands_.Reload(TReloadFolders::All, "SIGHUP", nullptr);
  frmMain_.ShowLogLines();
}

void TControlHost::NoticeListener() {
  const bool listening = frmMain_.ServiceStarted() && frmMain_.ServerSocket().Active();
  const bool opened = listening && !listening_;
  listening_ = listening;
  if (opened && options_.onListening) options_.onListening();
}

void TControlHost::LogStatus() {
  // Sampled while stopped too, so the first line after a start covers only the time since then.
  const uint64_t rate = rate_.Sample(TotalSentBytes(frmMain_), GetTickCount());
  if (frmMain_.ServiceStarted()) AddLogLine(StatusLogLine(frmMain_, rate));
}

}  // namespace kesh
