// The operator dialogs as Qt modal windows: message boxes, the input box and the folder chooser.
// Borrows the parent widget (it outlives the dialogs). Used by every window of the Qt build.
#pragma once

#include <QWidget>

#include "platform/Dialogs.h"

namespace kesh {

class TQtDialogs : public IOperatorDialogs {
 public:
  explicit TQtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

  TDialogResult MessageBox(const std::string& text, const std::string& title, TDialogButtons buttons) override;
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultValue) override;
  std::optional<std::string> ChooseFolder(const std::string& caption, const std::string& start) override;

 private:
  QWidget* parent_;
};

}  // namespace kesh
