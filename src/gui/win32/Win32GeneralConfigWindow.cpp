/*
 * Builds the general settings window from fixed design rectangles and keeps eight edits in step
 * with TfrmGeneralConfig's string fields. FieldIndex and FieldText tie each TGeneralConfigField to
 * its slot in edits_, its control identifier and the logic's string, relying on the fields from
 * EditKeshPath onward being consecutive. Render copies the logic's strings into the edits with
 * rendering_ set, so the EN_CHANGE notices it causes are not written back, while typing writes
 * each change straight to the logic. The browse button and OK go through the logic and then
 * Render, and a rejected OK moves the focus to the field the logic names.
 */
#include "gui/win32/Win32GeneralConfigWindow.h"

#include "gui/win32/Win32Ui.h"

namespace kesh {
namespace {

// The window's client area in design pixels.
constexpr int kClientWidth = 423;
constexpr int kClientHeight = 289;

// Group "基本设置": six rows of label and edit.
constexpr TDesignRect kBasicGroup{8, 6, 407, 178};
// Row i's top is kRowTop + i * kRowStep inside the group: the sixth row sits at 22 + 5 * 25 = 147,
// which is 153 in the client area.
constexpr int kRowTop = 22;  // first row, below the group's caption
constexpr int kRowStep = 25;
constexpr int kRowHeight = 21;
constexpr int kLabelLeft = 8;
constexpr int kLabelWidth = 96;
constexpr int kEditLeft = 110;
constexpr int kEditWidth = 285;
constexpr int kBrowseButtonWidth = 24;  // the client folder's edit gives up this much to its button

// Groups "Resources目录设置" and "更新密码", side by side below.
constexpr TDesignRect kResourcesGroup{8, 190, 236, 56};
constexpr TDesignRect kResourcesLabel{8, 22, 102, kRowHeight};
constexpr TDesignRect kResourcesEdit{112, 22, 114, kRowHeight};
constexpr TDesignRect kPasswordGroup{251, 190, 164, 56};
constexpr TDesignRect kPasswordEdit{10, 22, 144, kRowHeight};

// OK's right edge is 335 + 80 = 415, the same as both groups' right edge (8 + 407 and 251 + 164).
constexpr TDesignRect kButtonOK{335, 256, 80, 25};

constexpr DWORD kEditStyle = WS_TABSTOP | ES_AUTOHSCROLL;

// A place inside a group, in the window's client coordinates.
TDesignRect In(const TDesignRect& group, const TDesignRect& place) {
  // Offsets a rectangle by its group's origin: the first label {8, 22, 96, 21} in kBasicGroup
  // becomes {16, 28, 96, 21}.
  return {group.left + place.left, group.top + place.top, place.width, place.height};
}

// Every field that has an edit, in enum order; None is left out because it has no edit.
constexpr TGeneralConfigField kEveryField[] = {
    TGeneralConfigField::EditKeshPath,     TGeneralConfigField::EditGateIPaddr,
    TGeneralConfigField::EditGatePort,     TGeneralConfigField::EditServerIPaddr,
    TGeneralConfigField::EditServerPort,   TGeneralConfigField::EditServerHost,
    TGeneralConfigField::EditResourcesDir, TGeneralConfigField::EditPassWord,
};

// Fields in kEveryField's order are the edits in edits_ and the identifiers from kIdEditKeshPath.
int FieldIndex(TGeneralConfigField field) { return static_cast<int>(field) - static_cast<int>(TGeneralConfigField::EditKeshPath); }

// The logic's string behind a field; None has none and yields null, so callers pass only real
// fields.
std::string* FieldText(TfrmGeneralConfig& form, TGeneralConfigField field) {
  switch (field) {
    case TGeneralConfigField::EditKeshPath: return &form.EditKeshPath;
    case TGeneralConfigField::EditGateIPaddr: return &form.EditGateIPaddr;
    case TGeneralConfigField::EditGatePort: return &form.EditGatePort;
    case TGeneralConfigField::EditServerIPaddr: return &form.EditServerIPaddr;
    case TGeneralConfigField::EditServerPort: return &form.EditServerPort;
    case TGeneralConfigField::EditServerHost: return &form.EditServerHost;
    case TGeneralConfigField::EditResourcesDir: return &form.EditResourcesDir;
    case TGeneralConfigField::EditPassWord: return &form.EditPassWord;
    case TGeneralConfigField::None: break;
  }
  return nullptr;
}

}  // namespace

TWin32GeneralConfigWindow::TWin32GeneralConfigWindow(TfrmGeneralConfig& form, HWND owner)
    : TWin32Form(owner, kGeneralConfigCaption, kClientWidth, kClientHeight), form_(form) {
  // Controls are created in tab order: the basic group's rows, then the resources and password
  // groups, then OK.
  BuildBasicGroup();
  BuildResourcesGroups();
  buttonOK_ = AddControl(L"BUTTON", kGeneralConfigOKCaption, WS_TABSTOP | BS_DEFPUSHBUTTON, kButtonOK, kIdButtonOK);
  ApplyWindowFont();
}

void TWin32GeneralConfigWindow::BuildBasicGroup() {
  AddControl(L"BUTTON", kGroupBasicCaption, BS_GROUPBOX, kBasicGroup);
  struct Row {
    TGeneralConfigField field;
    const char* label;
    const char* hint;
  };
  // In the window's order, top to bottom; each label comes before its edit, so its mnemonic-less
  // text never takes the focus.
  const Row rows[] = {
      {TGeneralConfigField::EditKeshPath, kKeshPathLabel, kKeshPathHint},
      {TGeneralConfigField::EditGateIPaddr, kGateIPaddrLabel, kGateIPaddrHint},
      {TGeneralConfigField::EditGatePort, kGatePortLabel, kGatePortHint},
      {TGeneralConfigField::EditServerIPaddr, kServerIPaddrLabel, kServerIPaddrHint},
      {TGeneralConfigField::EditServerPort, kServerPortLabel, kServerPortHint},
      {TGeneralConfigField::EditServerHost, kServerHostLabel, kServerHostHint},
  };
  int top = kRowTop;
  for (const Row& row : rows) {
    AddControl(L"STATIC", row.label, SS_RIGHT | SS_CENTERIMAGE | SS_NOPREFIX,
               In(kBasicGroup, {kLabelLeft, top, kLabelWidth, kRowHeight}));
    // Only the client folder's row has a browse button; its edit shrinks to 285 - 24 = 261, and
    // the button starts at 110 + 261 = 371 in the group.
    const bool browse = row.field == TGeneralConfigField::EditKeshPath;
    const int width = browse ? kEditWidth - kBrowseButtonWidth : kEditWidth;
    HWND edit = AddControl(L"EDIT", "", kEditStyle, In(kBasicGroup, {kEditLeft, top, width, kRowHeight}),
                           kIdEditKeshPath + FieldIndex(row.field), WS_EX_CLIENTEDGE);
    // The edit's slot in edits_ and its identifier's offset from kIdEditKeshPath share one index.
    edits_[FieldIndex(row.field)] = edit;
    AddHint(edit, row.hint);
    if (browse) {
      browseButton_ = AddControl(L"BUTTON", "...", WS_TABSTOP,
                                 In(kBasicGroup, {kEditLeft + width, top, kBrowseButtonWidth, kRowHeight}),
                                 kIdEditKeshPathButton);
      // The button shows the same hint as the edit it fills.
      AddHint(browseButton_, kKeshPathHint);
    }
    top += kRowStep;
  }
}

void TWin32GeneralConfigWindow::BuildResourcesGroups() {
  AddControl(L"BUTTON", kGroupResourcesCaption, BS_GROUPBOX, kResourcesGroup);
  AddControl(L"STATIC", kResourcesDirLabel, SS_CENTERIMAGE | SS_NOPREFIX, In(kResourcesGroup, kResourcesLabel));
  HWND resources = AddControl(L"EDIT", "", kEditStyle, In(kResourcesGroup, kResourcesEdit), kIdEditResourcesDir,
                              WS_EX_CLIENTEDGE);
  // These two edits are stored by field too, so Edit and Render reach them like the six above.
  edits_[FieldIndex(TGeneralConfigField::EditResourcesDir)] = resources;
  AddHint(resources, kResourcesDirHint);

  AddControl(L"BUTTON", kGroupPasswordCaption, BS_GROUPBOX, kPasswordGroup);
  edits_[FieldIndex(TGeneralConfigField::EditPassWord)] =
      AddControl(L"EDIT", "", kEditStyle, In(kPasswordGroup, kPasswordEdit), kIdEditPassWord, WS_EX_CLIENTEDGE);
}

HWND TWin32GeneralConfigWindow::Edit(TGeneralConfigField field) const {
  // None has no edit, so callers such as ButtonOKClick get null and skip the focus.
  if (field == TGeneralConfigField::None) return nullptr;
  return edits_[FieldIndex(field)];
}

void TWin32GeneralConfigWindow::Open() {
  // The logic loads its values first; Render then copies them into the edits.
  form_.Open();
  Render();
}

void TWin32GeneralConfigWindow::Render() {
  // While this is set, OnCommand ignores the EN_CHANGE notices SetText raises, so rendering never
  // writes back to the logic.
  rendering_ = true;
  for (TGeneralConfigField field : kEveryField) {
    HWND edit = Edit(field);
    const std::string& text = *FieldText(form_, field);
    // Setting the text moves the caret; leave an edit that is already right alone.
    if (GetText(edit) != text) SetText(edit, text);
  }
  rendering_ = false;
}

void TWin32GeneralConfigWindow::OnCommand(int id, int code, HWND control) {
  // The edit identifiers run consecutively from kIdEditKeshPath to kIdEditPassWord, so the range
  // test catches every edit and the offset gives its field.
  if (id >= kIdEditKeshPath && id <= kIdEditPassWord && code == EN_CHANGE) {
    if (rendering_) return;
    const auto field = static_cast<TGeneralConfigField>(static_cast<int>(TGeneralConfigField::EditKeshPath) +
                                                        (id - kIdEditKeshPath));
    // Only the resources folder goes through a setter and a full Render; every other field takes
    // the text as typed.
    if (field == TGeneralConfigField::EditResourcesDir) {
      // Runs the reserved-name check, which may put "Resources" back.
      form_.SetEditResourcesDir(GetText(control));
      // Render rewrites only edits whose text differs, so the caret stays put unless the name was
      // replaced.
      Render();
    } else {
      *FieldText(form_, field) = GetText(control);
    }
    return;
  }
  if (id == kIdEditKeshPathButton && code == BN_CLICKED) {
    // The edits are refreshed from the logic after the click.
    form_.EditKeshPathButtonClick();
    Render();
    return;
  }
  if (id == kIdButtonOK && code == BN_CLICKED) ButtonOKClick();
}

void TWin32GeneralConfigWindow::ButtonOKClick() {
  // A true result ends the modal loop; otherwise the window stays open.
  if (form_.ButtonOKClick()) {
    EndModal();
    return;
  }
  // After the message box has closed, so that its own focus handling does not undo this.
  Render();
  // The logic names the field to fix; when it names None, no edit takes the focus.
  if (HWND edit = Edit(form_.FocusedField())) {
    SetFocus(edit);
    // Selects the whole text so the operator can retype the value at once.
    SendMessageW(edit, EM_SETSEL, 0, -1);
  }
}

}  // namespace kesh
