#include "core/Main.h"

namespace kesh {
namespace {

constexpr uint32_t kMainTimerIntervalMs = 1;     // the main loop's tick
constexpr uint32_t kStartTimerDelayMs = 1000;    // the service starts by itself after a second

}  // namespace

TFrmMain::TFrmMain(TEventLoop& loop, IOperatorDialogs& dialogs, std::string programFolder)
    : loop_(loop), dialogs_(dialogs), programFolder_(std::move(programFolder)), caption_(MainWindowCaption()) {
  settings_.KeshFilePath = programFolder_;
}

TFrmMain::~TFrmMain() {
  loop_.StopTimer(mainTimer_);
  loop_.StopTimer(startTimer_);
}

void TFrmMain::Start() {
  mainTimer_ = loop_.StartTimer(kMainTimerIntervalMs, [this] { TimerMainTimer(); });
  startTimer_ = loop_.StartOneShot(kStartTimerDelayMs, [this] { TimerStartTimer(); });
}

void TFrmMain::ShowLogLines() {
  std::vector<std::string> lines = TakeLogLines();
  if (lines.empty()) return;
  if (logSink_) logSink_(lines);
  if (keepLogPane_) logPane_.insert(logPane_.end(), lines.begin(), lines.end());
}

void TFrmMain::TimerMainTimer() { ShowLogLines(); }

void TFrmMain::TimerStartTimer() {
  loop_.StopTimer(startTimer_);
  BeginService();
}

void TFrmMain::BeginService() {
  for (const std::string& line : BannerLines()) AddLogLine(line);
  AddLogLine("正在启动服务器...");
}

}  // namespace kesh
