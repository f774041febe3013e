// The main window's state and the service controller, without any toolkit: the timers, the
// start and stop sequences, the client slots and the log pane's lines.
// Owns the server context (settings, providers, lists) for the program's whole run; borrows the
// event loop and the operator dialogs, which outlive it. The Qt view and the headless program
// both drive it: they render its state and forward commands to it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/MShare.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"

namespace kesh {

class TFrmMain {
 public:
  // Called with each batch of new log lines, oldest first (the headless program prints them).
  using LogSink = std::function<void(const std::vector<std::string>& lines)>;

  // `programFolder` holds Config.ini and the other text files and is the default client folder.
  TFrmMain(TEventLoop& loop, IOperatorDialogs& dialogs, std::string programFolder);
  ~TFrmMain();
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  // Starts the timers: the main timer every millisecond and the start timer once after a second.
  void Start();

  void SetLogSink(LogSink sink) { logSink_ = std::move(sink); }
  // When false (headless), lines go only to the sink and the pane keeps nothing.
  void SetKeepLogPane(bool keep) { keepLogPane_ = keep; }
  const std::vector<std::string>& LogPane() const { return logPane_; }
  void ClearLogPane() { logPane_.clear(); }

  const std::string& Caption() const { return caption_; }
  const std::string& ProgramFolder() const { return programFolder_; }
  TSettings& Settings() { return settings_; }

  // Moves the waiting log lines into the pane and the sink.
  void ShowLogLines();
  void TimerMainTimer();
  void TimerStartTimer();
  void BeginService();

 private:
  TEventLoop& loop_;
  IOperatorDialogs& dialogs_;
  std::string programFolder_;
  TSettings settings_;
  std::string caption_;
  std::vector<std::string> logPane_;
  bool keepLogPane_ = true;
  LogSink logSink_;
  TEventLoop::TimerId mainTimer_ = 0;
  TEventLoop::TimerId startTimer_ = 0;
};

}  // namespace kesh
