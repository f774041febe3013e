// The operator dialogs (message box, input box, folder chooser) behind one interface, so the
// service logic asks its questions the same way in the Qt window, headless, and in tests.
// THeadlessDialogs never blocks: it answers with the safe default and logs what it would have
// asked. TScriptedDialogs answers from queues a test fills in advance and records every question.
// Implementations own nothing of the caller's; the windows and the controller borrow one.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kesh {

// The system's fixed dialog titles.
inline constexpr const char* kErrorTitle = "错误信息";
inline constexpr const char* kNoticeTitle = "提示信息";
inline constexpr const char* kConfirmTitle = "确认信息";

enum class TDialogButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class TDialogResult { Ok, Cancel, Yes, No };

// Whether `result` is one of the buttons that `buttons` shows.
bool IsButtonOf(TDialogButtons buttons, TDialogResult result);
// What an operator who is not there answers: Ok for a notice, Cancel or No for a question.
TDialogResult SafeDefault(TDialogButtons buttons);
const char* ButtonsName(TDialogButtons buttons);
const char* ResultName(TDialogResult result);

class IOperatorDialogs {
 public:
  virtual ~IOperatorDialogs() = default;

  // Modal: the service keeps running while it is open (the implementation sees to that).
  virtual TDialogResult MessageBox(const std::string& text, const std::string& title, TDialogButtons buttons) = 0;
  // The text entered, or nullopt when the operator cancelled.
  virtual std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                              const std::string& defaultValue) = 0;
  // The folder chosen, or nullopt when the operator cancelled.
  virtual std::optional<std::string> ChooseFolder(const std::string& caption, const std::string& start) = 0;
};

class THeadlessDialogs : public IOperatorDialogs {
 public:
  TDialogResult MessageBox(const std::string& text, const std::string& title, TDialogButtons buttons) override;
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultValue) override;
  std::optional<std::string> ChooseFolder(const std::string& caption, const std::string& start) override;
};

enum class TDialogKind { Message, Input, Folder };

// One question as a dialog was asked it.
struct TDialogQuestion {
  TDialogKind kind;
  std::string title;  // the message box's title, or the caption
  std::string text;   // the message, or the input box's prompt
  std::string value;  // the input box's default, or the folder chooser's start
  TDialogButtons buttons = TDialogButtons::Ok;  // message boxes only
};

class TScriptedDialogs : public IOperatorDialogs {
 public:
  // Answers are used first in, first out, each queue by its own kind of dialog. A message box
  // answer must be one of the asked box's buttons (else std::logic_error: the script is wrong).
  // A dialog whose queue is empty gets the safe default, as headless, and is counted.
  void AnswerMessage(TDialogResult result) { FMessageAnswers.push_back(result); }
  void AnswerInput(std::optional<std::string> text) { FInputAnswers.push_back(std::move(text)); }
  void AnswerFolder(std::optional<std::string> folder) { FFolderAnswers.push_back(std::move(folder)); }

  TDialogResult MessageBox(const std::string& text, const std::string& title, TDialogButtons buttons) override;
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultValue) override;
  std::optional<std::string> ChooseFolder(const std::string& caption, const std::string& start) override;

  // Every question asked, oldest first.
  const std::vector<TDialogQuestion>& Asked() const { return FAsked; }
  // Answers not used yet, of all kinds.
  size_t PendingAnswers() const { return FMessageAnswers.size() + FInputAnswers.size() + FFolderAnswers.size(); }
  // Questions that found their queue empty and got the safe default.
  int UnscriptedCount() const { return FUnscripted; }

 private:
  std::deque<TDialogResult> FMessageAnswers;
  std::deque<std::optional<std::string>> FInputAnswers;
  std::deque<std::optional<std::string>> FFolderAnswers;
  std::vector<TDialogQuestion> FAsked;
  int FUnscripted = 0;
};

}  // namespace kesh
