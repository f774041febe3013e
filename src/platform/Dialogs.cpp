/*
 * Implements the headless and scripted dialogs and the helpers they share. THeadlessDialogs logs
 * each question with its title and answers at once: SafeDefault for a message box, nullopt for an
 * input box or folder chooser. TScriptedDialogs first records every question in FAsked, then takes
 * the oldest answer from the queue for that dialog kind. When the queue is empty it counts the
 * question as unscripted and answers as headless would. Message box answers are checked against
 * the box's buttons. ButtonsName and ResultName give the names used in log lines and error text.
 */
#include "platform/Dialogs.h"

#include <stdexcept>

#include "platform/Log.h"

namespace kesh {

bool IsButtonOf(TDialogButtons buttons, TDialogResult result) {
  switch (buttons) {
    case TDialogButtons::Ok:
      return result == TDialogResult::Ok;
    case TDialogButtons::OkCancel:
      return result == TDialogResult::Ok || result == TDialogResult::Cancel;
    case TDialogButtons::YesNo:
      return result == TDialogResult::Yes || result == TDialogResult::No;
    case TDialogButtons::YesNoCancel:
      // YesNoCancel shows Yes, No and Cancel, so every result except Ok belongs to it.
      return result != TDialogResult::Ok;
  }
  // Reached only for a value outside the enumerators, which counts as no button.
  return false;
}

// For example, OkCancel gives Cancel, but YesNo has no Cancel button and so gives No.
TDialogResult SafeDefault(TDialogButtons buttons) {
  switch (buttons) {
    case TDialogButtons::Ok:
      return TDialogResult::Ok;
    case TDialogButtons::YesNo:
      return TDialogResult::No;
    case TDialogButtons::OkCancel:
    case TDialogButtons::YesNoCancel:
      break;
  }
  // Cancel undoes nothing and starts nothing, so it is always safe to assume.
  return TDialogResult::Cancel;
}

const char* ButtonsName(TDialogButtons buttons) {
  switch (buttons) {
    case TDialogButtons::Ok:
      return "Ok";
    case TDialogButtons::OkCancel:
      return "OkCancel";
    case TDialogButtons::YesNo:
      return "YesNo";
    case TDialogButtons::YesNoCancel:
      return "YesNoCancel";
  }
  // Like ResultName below, "?" marks a value outside the enumerators, so a log line can still be
  // built from it.
  return "?";
}

const char* ResultName(TDialogResult result) {
  switch (result) {
    case TDialogResult::Ok:
      return "Ok";
    case TDialogResult::Cancel:
      return "Cancel";
    case TDialogResult::Yes:
      return "Yes";
    case TDialogResult::No:
      return "No";
  }
  return "?";
}

TDialogResult THeadlessDialogs::MessageBox(const std::string& text, const std::string& title, TDialogButtons buttons) {
  const TDialogResult answer = SafeDefault(buttons);
  AddLogLine("[" + title + "] " + text + " (no operator: answered " + ResultName(answer) + ")");
  return answer;
}

std::optional<std::string> THeadlessDialogs::InputBox(const std::string& caption, const std::string& prompt,
                                                      const std::string& defaultValue) {
  AddLogLine("[" + caption + "] " + prompt + " (no operator: input cancelled)");
  return std::nullopt;
}

std::optional<std::string> THeadlessDialogs::ChooseFolder(const std::string& caption, const std::string& start) {
  AddLogLine("[" + caption + "] from " + start + " (no operator: folder choice cancelled)");
  return std::nullopt;
}

TDialogResult TScriptedDialogs::MessageBox(const std::string& text, const std::string& title, TDialogButtons buttons) {
  // The question is recorded before the queue is read, so a question whose answer is rejected
  // still appears in Asked().
  FAsked.push_back({TDialogKind::Message, title, text, {}, buttons});
  if (FMessageAnswers.empty()) {
    ++FUnscripted;
    return SafeDefault(buttons);
  }
  const TDialogResult answer = FMessageAnswers.front();
  FMessageAnswers.pop_front();
  // The answer is already popped, so after the throw the script's queue has moved past it.
  if (!IsButtonOf(buttons, answer)) {
    throw std::logic_error(std::string("scripted answer ") + ResultName(answer) + " is not a button of a " +
                           ButtonsName(buttons) + " box: " + text);
  }
  return answer;
}

std::optional<std::string> TScriptedDialogs::InputBox(const std::string& caption, const std::string& prompt,
                                                      const std::string& defaultValue) {
  // Input boxes have no buttons, so the question keeps the Ok default.
  FAsked.push_back({TDialogKind::Input, caption, prompt, defaultValue});
  if (FInputAnswers.empty()) {
    ++FUnscripted;
    return std::nullopt;
  }
  // A queued nullopt is a scripted cancel; unlike an empty queue, it is not counted as unscripted.
  std::optional<std::string> answer = std::move(FInputAnswers.front());
  FInputAnswers.pop_front();
  return answer;
}

std::optional<std::string> TScriptedDialogs::ChooseFolder(const std::string& caption, const std::string& start) {
  // The folder chooser has no prompt, so text stays empty and the start folder goes into value.
  FAsked.push_back({TDialogKind::Folder, caption, {}, start});
  if (FFolderAnswers.empty()) {
    ++FUnscripted;
    return std::nullopt;
  }
  std::optional<std::string> answer = std::move(FFolderAnswers.front());
  FFolderAnswers.pop_front();
  return answer;
}

}  // namespace kesh
