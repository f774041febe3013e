// The settings window's Win32 view: the eight fields in their three groups, the client folder's
// browse button and OK. It shows TfrmGeneralConfig's field texts, writes every edit back into
// them and forwards the clicks; the checks, messages and saving are the logic's.
// Borrows the logic and the owner window (both outlive it); owns its window.
#pragma once

#include "gui/win32/Win32Form.h"

#include "admin/GeneralConfig.h"

namespace kesh {

class TWin32GeneralConfigWindow : public TWin32Form {
 public:
  // Control identifiers (WM_COMMAND's low word).
  enum : int {
    kIdEditKeshPath = 201,
    kIdEditGateIPaddr,
    kIdEditGatePort,
    kIdEditServerIPaddr,
    kIdEditServerPort,
    kIdEditServerHost,
    kIdEditResourcesDir,
    kIdEditPassWord,
    kIdEditKeshPathButton,
    kIdButtonOK = IDOK,
  };

  TWin32GeneralConfigWindow(TfrmGeneralConfig& form, HWND owner);

  // Fills the fields from the settings (the logic's Open), before the window shows.
  void Open();
  // Pulls the logic's field texts into the edits.
  void Render();
  // The edit of a field.
  HWND Edit(TGeneralConfigField field) const;
  HWND ButtonOK() const { return buttonOK_; }

 protected:
  void OnCommand(int id, int code, HWND control) override;

 private:
  void BuildBasicGroup();
  void BuildResourcesGroups();
  void ButtonOKClick();

  TfrmGeneralConfig& form_;
  HWND edits_[8] = {};
  HWND browseButton_ = nullptr;
  HWND buttonOK_ = nullptr;
  bool rendering_ = false;  // edits changed by Render are not the operator's
};

}  // namespace kesh
