// The operator dialogs as Win32 modal windows: message boxes (MessageBoxW), the input box (a
// small window of our own with a prompt, an edit and OK / Cancel) and the folder chooser (the
// shell's folder browser). The event loop keeps running inside them (TWin32LoopDriver's timer).
// Borrows the owner window (it outlives the dialogs). Used by every Win32 window.
#pragma once

#include "gui/win32/Win32Api.h"

#include "platform/Dialogs.h"

namespace kesh {

class TWin32Dialogs : public IOperatorDialogs {
 public:
  explicit TWin32Dialogs(HWND owner = nullptr) : owner_(owner) {}
  void SetOwner(HWND owner) { owner_ = owner; }
  HWND Owner() const { return owner_; }

  TDialogResult MessageBox(const std::string& text, const std::string& title, TDialogButtons buttons) override;
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultValue) override;
  std::optional<std::string> ChooseFolder(const std::string& caption, const std::string& start) override;

 private:
  HWND owner_;
};

// The MessageBoxW style for one of the operator's message boxes: its buttons and its icon.
UINT MessageBoxStyle(const std::string& title, TDialogButtons buttons);
// The operator's answer for MessageBoxW's result.
TDialogResult ResultOfMessageBox(int result);

}  // namespace kesh
