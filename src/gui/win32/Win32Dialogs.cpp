/*
 * Implements the operator dialogs on the Windows API, converting text between UTF-8 and UTF-16 at
 * each call. Message boxes go to MessageBoxW with a style chosen from the button set and title.
 * The input box is a window class registered once, laid out in design pixels scaled to the owner's
 * DPI, and run in its own modal message loop until InputProc, reaching the TInputState through the
 * window's user data, marks it done. The folder chooser is the shell's folder browser, seeded with
 * a start folder through BrowseStart.
 */
#include "gui/win32/Win32Dialogs.h"

#include <shlobj.h>

#include "gui/win32/Win32Ui.h"
#include "platform/win32/WideText.h"

namespace kesh {
namespace {

// The input box's layout in design pixels.
constexpr int kInputClientWidth = 320;
constexpr int kInputClientHeight = 110;
constexpr int kInputMargin = 12;
constexpr int kPromptTop = 12;
constexpr int kPromptHeight = 16;
constexpr int kEditTop = 36;
constexpr int kEditHeight = 22;
constexpr int kButtonTop = 74;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kButtonGap = 8;
// The edit's child id; the buttons take IDOK and IDCANCEL instead, so Enter and Escape routed by
// IsDialogMessageW end the box as the buttons do.
constexpr int kEditId = 100;
constexpr const wchar_t* kInputClassName = L"KeshInputBox";

// What the input box's window procedure works on.
struct TInputState {
  // done ends the modal loop; accepted is set only by OK, and the text is copied then because the
  // edit is destroyed before InputBox returns.
  bool done = false;
  bool accepted = false;
  HWND edit = nullptr;
  std::string text;
};

LRESULT CALLBACK InputProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The state pointer is stored only after CreateWindowExW returns, so messages sent during
  // creation see null and go to DefWindowProcW.
  auto* state = reinterpret_cast<TInputState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
      if (state != nullptr && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        state->accepted = LOWORD(wParam) == IDOK;
        if (state->accepted) state->text = GetText(state->edit);
        state->done = true;
        return 0;
      }
      break;
    case WM_CLOSE:
      // Closing counts as cancelling; returning 0 keeps DefWindowProcW from destroying the window,
      // which InputBox destroys after its loop.
      if (state != nullptr) state->done = true;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterInputClass() {
  // Registers the class once per process; if registration fails, CreateWindowExW fails and
  // InputBox returns nullopt.
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = InputProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kInputClassName;
    return RegisterClassExW(&windowClass) != 0;
  }();
  (void)registered;
}

int CALLBACK BrowseStart(HWND window, UINT message, LPARAM, LPARAM start) {
  // lParam carries the start path string, and TRUE tells the browser it is a path rather than an
  // item id list.
  if (message == BFFM_INITIALIZED && start != 0) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, start);
  return 0;
}

}  // namespace

UINT MessageBoxStyle(const std::string& title, TDialogButtons buttons) {
  switch (buttons) {
    case TDialogButtons::Ok:
      return MB_OK | (title == kErrorTitle ? MB_ICONERROR : MB_ICONINFORMATION);
    case TDialogButtons::OkCancel:
      return MB_OKCANCEL | MB_ICONQUESTION;
    case TDialogButtons::YesNo:
      return MB_YESNO | MB_ICONQUESTION;
    case TDialogButtons::YesNoCancel:
      return MB_YESNOCANCEL | MB_ICONQUESTION;
  }
  return MB_OK;
}

TDialogResult ResultOfMessageBox(int result) {
  switch (result) {
    case IDOK:
      return TDialogResult::Ok;
    case IDYES:
      return TDialogResult::Yes;
    case IDNO:
      return TDialogResult::No;
    default:
      // IDCANCEL from Cancel, Escape or the close button lands here, as does 0 when MessageBoxW
      // fails.
      return TDialogResult::Cancel;
  }
}

TDialogResult TWin32Dialogs::MessageBox(const std::string& text, const std::string& title, TDialogButtons buttons) {
  int result = ::MessageBoxW(owner_, Utf8ToWide(text).c_str(), Utf8ToWide(title).c_str(),
                           MessageBoxStyle(title, buttons));
  return ResultOfMessageBox(result);
}

std::optional<std::string> TWin32Dialogs::InputBox(const std::string& caption, const std::string& prompt,
                                                   const std::string& defaultValue) {
  RegisterInputClass();
  const int dpi = WindowDpi(owner_);
  RECT frame{0, 0, Scale(kInputClientWidth, dpi), Scale(kInputClientHeight, dpi)};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // Grows the scaled client rectangle to the whole window, caption and frame included, at the
  // owner's DPI.
  AdjustWindowRectExForDpi(&frame, style, FALSE, WS_EX_DLGMODALFRAME, static_cast<UINT>(dpi));
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT area{};
  if (owner_ != nullptr) {
    GetWindowRect(owner_, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // Centred on the owner's window rectangle, or on the work area without an owner: an owner
  // spanning 100 to 600 and a 340-wide box gives x = (100 + 600 - 340) / 2 = 180.
  HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME, kInputClassName, Utf8ToWide(caption).c_str(), style,
                                (area.left + area.right - width) / 2, (area.top + area.bottom - height) / 2, width,
                                height, owner_, nullptr, instance, nullptr);
  if (window == nullptr) return std::nullopt;
  TInputState state;
  // state lives on this stack frame and the window is destroyed before returning, so the pointer
  // stays valid while the window exists.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  auto child = [&](const wchar_t* cls, const std::string& text, DWORD childStyle, int x, int y, int w, int h, int id) {
    return CreateWindowExW(cls == std::wstring(L"EDIT") ? WS_EX_CLIENTEDGE : 0, cls, Utf8ToWide(text).c_str(),
                           WS_CHILD | WS_VISIBLE | childStyle, Scale(x, dpi), Scale(y, dpi), Scale(w, dpi),
                           Scale(h, dpi), window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  const int innerWidth = kInputClientWidth - 2 * kInputMargin;
  child(L"STATIC", prompt, 0, kInputMargin, kPromptTop, innerWidth, kPromptHeight, -1);
  state.edit = child(L"EDIT", defaultValue, WS_TABSTOP | ES_AUTOHSCROLL, kInputMargin, kEditTop, innerWidth, kEditHeight,
                     kEditId);
  // Buttons are right-aligned: in design pixels Cancel starts at 320 - 12 - 75 = 233 and OK at 233
  // - 8 - 75 = 150.
  const int cancelLeft = kInputClientWidth - kInputMargin - kButtonWidth;
  child(L"BUTTON", "确定", WS_TABSTOP | BS_DEFPUSHBUTTON, cancelLeft - kButtonGap - kButtonWidth, kButtonTop,
        kButtonWidth, kButtonHeight, IDOK);
  child(L"BUTTON", "取消", WS_TABSTOP, cancelLeft, kButtonTop, kButtonWidth, kButtonHeight, IDCANCEL);
  HFONT font = CreateWindowFont(dpi);
  ApplyFont(window, font);
  SendMessageW(state.edit, EM_SETSEL, 0, -1);

  // Modal: the owner is disabled while the box is open; the loop dispatches the thread timer.
  const bool ownerWasEnabled = owner_ != nullptr && IsWindowEnabled(owner_);
  if (ownerWasEnabled) EnableWindow(owner_, FALSE);
  ShowWindow(window, SW_SHOW);
  SetFocus(state.edit);
  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on failure; either ends the loop with done still
  // false.
  while (!state.done && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (!state.done) PostQuitMessage(static_cast<int>(message.wParam));  // WM_QUIT belongs to the outer loop
  // The owner is re-enabled before the box is destroyed so activation returns to it.
  if (ownerWasEnabled) EnableWindow(owner_, TRUE);
  DestroyWindow(window);
  DeleteObject(font);
  // A cancelled or closed box gives nullopt; an accepted empty field gives an empty string.
  if (!state.accepted) return std::nullopt;
  return state.text;
}

std::optional<std::string> TWin32Dialogs::ChooseFolder(const std::string& caption, const std::string& start) {
  std::wstring title = Utf8ToWide(caption);
  // The browser wants the system's separators and no long-path prefix.
  std::wstring startPath = Utf8ToWide(start);
  for (wchar_t& c : startPath) {
    if (c == L'/') c = L'\\';
  }
  BROWSEINFOW browse{};
  browse.hwndOwner = owner_;
  browse.lpszTitle = title.c_str();
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  browse.lpfn = BrowseStart;
  browse.lParam = reinterpret_cast<LPARAM>(startPath.c_str());
  // The returned item id list belongs to the caller and is freed with CoTaskMemFree once the path
  // is read.
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
  if (chosen == nullptr) return std::nullopt;
  wchar_t path[MAX_PATH] = {};
  const bool found = SHGetPathFromIDListW(chosen, path) != FALSE;
  CoTaskMemFree(chosen);
  // Items that are not file system folders have no path and count as no choice.
  if (!found) return std::nullopt;
  // The program spells its folders with '/', as ProgramFolder() does.
  std::string folder = WideToUtf8(path);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return folder;
}

}  // namespace kesh
