/*
 * Implements the main window directly on Win32. It registers its own window class once, builds the
 * menu and child controls, sizes them for the window's DPI and centres the window. A 100 ms timer
 * and every command call Render, which pulls TFrmMain's state and writes only the controls whose
 * text changed, appending just the new log lines. Menu commands pass through Command, which drops
 * disabled items. Closing is two-step: Close asks the controller, whose on-closed callback sets
 * closeDone_ and posts WM_CLOSE, and the second Close destroys the window. WM_DESTROY stops the
 * timer, unhooks the log pane and, if asked, ends the message loop.
 */
#include "gui/win32/Win32MainWindow.h"



#include <algorithm>
#include <vector>

#include "gui/win32/Win32Ui.h"
#include "platform/win32/WideText.h"

namespace kesh {
namespace {

// Layout in design pixels.
constexpr int kClientWidth = 488;
constexpr int kClientHeight = 310;
constexpr int kPanelHeight = 57;
constexpr int kLabelLeft = 16;
constexpr int kSendLabelTop = 8;
constexpr int kLoadLabelTop = 32;
constexpr int kLabelHeight = 16;
constexpr int kStatusBarHeight = 19;
// Widths of the four status panels in design pixels; ApplyDpi turns them into cumulative right
// edges.
constexpr std::array<int, 4> kStatusPanelWidths = {50, 50, 100, 50};

constexpr UINT_PTR kRenderTimerId = 1;
constexpr UINT kRenderIntervalMs = 100;  // how often the view pulls the controller's state
constexpr UINT_PTR kLogPaneSubclassId = 1;
constexpr const wchar_t* kClassName = L"KeshMainWindow";

// The popup is appended to the bar, and the bar owns it from then on.
HMENU AddPopup(HMENU bar, const wchar_t* caption) {
  HMENU popup = CreatePopupMenu();
  AppendMenuW(bar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), caption);
  return popup;
}

void AddItem(HMENU popup, UINT id, const wchar_t* caption) { AppendMenuW(popup, MF_STRING, id, caption); }

// Render runs ten times a second, so only real changes are written, sparing needless repaints.
void SetTextIfChanged(HWND control, const std::string& text) {
  if (GetText(control) != text) SetText(control, text);
}

}  // namespace

TWin32MainWindow::TWin32MainWindow(TFrmMain& frm) : frm_(frm) {
  // The static lambda registers the class once per process; later instances reuse it.
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TWin32MainWindow::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    return RegisterClassExW(&windowClass) != 0;
  }();
  (void)registered;
  // Loads the common-control bar classes; the status bar created in BuildBody needs them.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_BAR_CLASSES;
  InitCommonControlsEx(&controls);

  // The menu has to exist first because its handle is passed at creation. `this` goes in as the
  // creation parameter, and WindowProc stores it at WM_NCCREATE.
  BuildMenu();
  window_ = CreateWindowExW(0, kClassName, Utf8ToWide(frm_.Caption()).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                            CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr, menu_,
                            GetModuleHandleW(nullptr), this);
  // Children need the parent window. The WM_SIZE sent during creation reaches Layout before
  // statusBar_ exists, and Layout returns early for that.
  BuildBody();
  ApplyDpi(WindowDpi(window_));

  // Centred on the screen the window is on.
  RECT frame{};
  // Centring on the work area: with a 0–1920 work area and a 500-pixel frame, the left edge is (0
  // + 1920 − 500) / 2 = 710.
  GetWindowRect(window_, &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  SetWindowPos(window_, nullptr, (area.left + area.right - (frame.right - frame.left)) / 2,
               (area.top + area.bottom - (frame.bottom - frame.top)) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);

  // Once the controller reports the close done, the posted WM_CLOSE reaches Close again with
  // closeDone_ set.
  frm_.SetOnClosed([this] {
    closeDone_ = true;
    // Usually reached from inside the close handling, so the window goes once that returns.
    PostMessageW(window_, WM_CLOSE, 0, 0);
  });
  // With no timer procedure, the render timer arrives as WM_TIMER in OnMessage.
  SetTimer(window_, kRenderTimerId, kRenderIntervalMs, nullptr);
  Render();
}

// Unhooks the on-closed callback so the controller cannot call into a destroyed view. Clearing
// quitOnDestroy_ keeps this destruction from ending the message loop. The font is freed only after
// the window that uses it is gone.
TWin32MainWindow::~TWin32MainWindow() {
  frm_.SetOnClosed(nullptr);
  if (window_ != nullptr) {
    quitOnDestroy_ = false;
    DestroyWindow(window_);
  }
  if (font_ != nullptr) DeleteObject(font_);
}

void TWin32MainWindow::BuildMenu() {
  menu_ = CreateMenu();
  HMENU control = AddPopup(menu_, L"控制(&C)");
  AddItem(control, kCmdControlStart, L"启动服务(&S)");
  AddItem(control, kCmdControlStop, L"停止服务(&T)");
  AppendMenuW(control, MF_SEPARATOR, 0, nullptr);
  AddItem(control, kCmdControlReloadData, L"重新加载Data目录文件");
  AddItem(control, kCmdControlReloadMap, L"重新加载Map目录文件");
  AddItem(control, kCmdControlReloadWav, L"重新加载Wav目录文件");
  AppendMenuW(control, MF_SEPARATOR, 0, nullptr);
  AddItem(control, kCmdControlClearLog, L"清除日志(&C)");
  AppendMenuW(control, MF_SEPARATOR, 0, nullptr);
  AddItem(control, kCmdControlExit, L"退出(&E)");
  HMENU view = AddPopup(menu_, L"查看(&V)");
  AddItem(view, kCmdViewLog, L"查看日志(&L)");
  AddItem(view, kCmdViewFiles, L"查看文件(&F)");
  HMENU options = AddPopup(menu_, L"选项(&O)");
  AddItem(options, kCmdOptionGeneral, L"基本设置(&G)");
  AddItem(options, kCmdOptionIPFilter, L"安全过滤(&S)");
  HMENU help = AddPopup(menu_, L"帮助(&H)");
  AddItem(help, kCmdHelpAbout, L"关于(&A)");
}

// Controls are created with zero size; Layout places them. labelLoadFileName_ and labeStatusMsg_
// share one position, and Render shows one at a time.
void TWin32MainWindow::BuildBody() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  auto label = [&] {
    return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, 0, 0, 0,
                           window_, nullptr, instance, nullptr);
  };
  labelSendBlockSize_ = label();
  labelLoadFileName_ = label();
  labeStatusMsg_ = label();
  memoLog_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                             WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                                 ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                             0, 0, 0, 0, window_, nullptr, instance, nullptr);
  // The pane holds the whole log, not only the edit control's default 32K characters.
  SendMessageW(memoLog_, EM_SETLIMITTEXT, 0, 0);
  // The view pointer rides along as the subclass's reference data, which is how LogPaneProc
  // reaches the controller.
  SetWindowSubclass(memoLog_, &TWin32MainWindow::LogPaneProc, kLogPaneSubclassId, reinterpret_cast<DWORD_PTR>(this));
  statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window_, nullptr,
                               instance, nullptr);
}

// The new font is applied before the old one is deleted, so no control is left holding a deleted
// font. The status panels' right edges accumulate: 50, 100, 200 and 250 at 96 DPI, or 75, 150, 300
// and 375 at 144 DPI. AdjustWindowRectExForDpi gets TRUE because the window has a menu bar.
void TWin32MainWindow::ApplyDpi(int dpi) {
  dpi_ = dpi;
  HFONT old = font_;
  font_ = CreateWindowFont(dpi_);
  ApplyFont(window_, font_);
  if (old != nullptr) DeleteObject(old);
  SendMessageW(statusBar_, SB_SETMINHEIGHT, static_cast<WPARAM>(Scale(kStatusBarHeight, dpi_)), 0);
  std::array<int, kStatusPanelWidths.size()> edges{};
  int right = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    right += Scale(kStatusPanelWidths[i], dpi_);
    edges[i] = right;
  }
  SendMessageW(statusBar_, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
  // The client area is 488 x 310 design pixels; the menu bar and the frame come on top.
  RECT frame{0, 0, Scale(kClientWidth, dpi_), Scale(kClientHeight, dpi_)};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), TRUE, 0,
                           static_cast<UINT>(dpi_));
  SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
}

// Returns early until BuildBody has run. Sending WM_SIZE makes the status bar re-dock at the
// bottom, and its height is read afterwards. The labels span the client width less the left margin
// on both sides. The log pane fills the space between the top panel and the bar, clamped to 0 when
// the window is very small.
void TWin32MainWindow::Layout() {
  if (statusBar_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  SendMessageW(statusBar_, WM_SIZE, 0, 0);
  RECT bar{};
  GetWindowRect(statusBar_, &bar);
  const int barHeight = bar.bottom - bar.top;
  const int width = client.right - client.left;
  const int labelWidth = width - 2 * Scale(kLabelLeft, dpi_);
  const int labelHeight = Scale(kLabelHeight, dpi_);
  MoveWindow(labelSendBlockSize_, Scale(kLabelLeft, dpi_), Scale(kSendLabelTop, dpi_), labelWidth, labelHeight, TRUE);
  for (HWND label : {labelLoadFileName_, labeStatusMsg_}) {
    MoveWindow(label, Scale(kLabelLeft, dpi_), Scale(kLoadLabelTop, dpi_), labelWidth, labelHeight, TRUE);
  }
  const int memoTop = Scale(kPanelHeight, dpi_);
  MoveWindow(memoLog_, 0, memoTop, width, std::max(0, static_cast<int>(client.bottom) - barHeight - memoTop), TRUE);
}

// The low word of SB_GETTEXTLENGTH's result is the text length; one more character makes room for
// the terminator.
std::string TWin32MainWindow::StatusPanelText(int index) const {
  const LRESULT length = SendMessageW(statusBar_, SB_GETTEXTLENGTHW, static_cast<WPARAM>(index), 0);
  std::vector<wchar_t> text(static_cast<size_t>(LOWORD(length)) + 1);
  SendMessageW(statusBar_, SB_GETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  return WideToUtf8(text.data());
}

void TWin32MainWindow::Show() {
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
}

void TWin32MainWindow::Render() {
  if (window_ == nullptr) return;
  SetTextIfChanged(window_, frm_.Caption());
  const std::vector<std::string>& pane = frm_.LogPane();
  if (pane.size() < shownLogLines_) {
    SetWindowTextW(memoLog_, L"");
    shownLogLines_ = 0;
  }
  if (shownLogLines_ < pane.size()) {
    std::string added;
    for (; shownLogLines_ < pane.size(); ++shownLogLines_) {
      if (shownLogLines_ > 0) added += "\r\n";
      added += pane[shownLogLines_];
    }
    // An empty selection at the end, then EM_REPLACESEL, inserts there. FALSE keeps the insertion
    // out of the undo buffer.
    const int end = GetWindowTextLengthW(memoLog_);
    SendMessageW(memoLog_, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(memoLog_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Utf8ToWide(added).c_str()));
    // Appending scrolled to the end of the last line; the pane shows the lines' beginnings.
    SendMessageW(memoLog_, WM_HSCROLL, MAKEWPARAM(SB_LEFT, 0), 0);
  }
  SetTextIfChanged(labelSendBlockSize_, frm_.LabelSendBlockSize());
  SetTextIfChanged(labelLoadFileName_, frm_.LoadFileName());
  SetTextIfChanged(labeStatusMsg_, frm_.LabeStatusMsg());
  // Both labels share one place: the file being loaded shows over the pending totals.
  const bool statusShown = frm_.StatusMsgVisible() && frm_.LoadFileName().empty();
  ShowWindow(labeStatusMsg_, statusShown ? SW_SHOWNA : SW_HIDE);
  ShowWindow(labelLoadFileName_, statusShown ? SW_HIDE : SW_SHOWNA);
  // Each status panel is compared with what the bar holds and rewritten only when it differs.
  for (size_t i = 0; i < kStatusPanelWidths.size(); ++i) {
    const std::string& text = frm_.StatusPanel(static_cast<int>(i));
    if (StatusPanelText(static_cast<int>(i)) != text) {
      SendMessageW(statusBar_, SB_SETTEXTW, i, reinterpret_cast<LPARAM>(Utf8ToWide(text).c_str()));
    }
  }
  // The items that open other windows are enabled only while their hooks are set.
  auto enable = [this](UINT id, bool enabled) {
    EnableMenuItem(menu_, id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  };
  enable(kCmdControlStart, frm_.StartEnabled());
  enable(kCmdControlStop, frm_.StopEnabled());
  enable(kCmdViewFiles, static_cast<bool>(onShowFiles));
  enable(kCmdOptionGeneral, static_cast<bool>(onShowSettings));
  enable(kCmdOptionIPFilter, static_cast<bool>(onShowIPFilter));
}

// GetMenuState returns -1 for an id not in the menu; such ids reach the switch's default and
// return without rendering.
void TWin32MainWindow::Command(UINT id) {
  // A disabled item never reaches us from the menu, but a message sent by hand can.
  const UINT state = GetMenuState(menu_, id, MF_BYCOMMAND);
  if (state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) != 0) return;
  auto call = [](const std::function<void()>& hook) {
    if (hook) hook();
  };
  switch (id) {
    case kCmdControlStart: frm_.BeginService(); break;
    case kCmdControlStop: frm_.EndService(); break;
    case kCmdControlReloadData: frm_.MENU_CONTROL_RELOADFILEFROMDATAClick(); break;
    case kCmdControlReloadMap: frm_.MENU_CONTROL_RELOADFILEFROMMAPClick(); break;
    case kCmdControlReloadWav: frm_.MENU_CONTROL_RELOADFILEFROMWAVClick(); break;
    case kCmdControlClearLog: frm_.ClearLogCommand(); break;
    // Exit takes the same path as the window's close box.
    case kCmdControlExit: Close(); break;
    case kCmdViewLog: break;  // the log is always in view
    case kCmdViewFiles: call(onShowFiles); break;
    case kCmdOptionGeneral: call(onShowSettings); break;
    case kCmdOptionIPFilter: call(onShowIPFilter); break;
    case kCmdHelpAbout: frm_.AboutCommand(); break;
    default: return;
  }
  Render();
}

// The first call leaves the decision to the controller. If the operator cancels, nothing more
// happens. Once the controller is done, its callback posts WM_CLOSE, and this second call destroys
// the window.
void TWin32MainWindow::Close() {
  if (closeDone_) {
    DestroyWindow(window_);
    return;
  }
  // A confirmed close first stops the service and waits for every client to go.
  frm_.ExitCommand();
  Render();
}

// Messages that arrive before WM_NCCREATE find no pointer stored and go to DefWindowProcW.
LRESULT CALLBACK TWin32MainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TWin32MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TWin32MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT TWin32MainWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // Menu commands carry no control handle in lParam.
      if (lParam == 0) {  // a menu item
        Command(LOWORD(wParam));
        return 0;
      }
      break;
    case WM_TIMER:
      if (wParam == kRenderTimerId) {
        Render();
        return 0;
      }
      break;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      // The window is moved to the suggested rectangle, and ApplyDpi then resizes it from the
      // scaled client size.
      ApplyDpi(HIWORD(wParam));
      return 0;
    }
    case WM_CLOSE:
      Close();
      return 0;
    case WM_DESTROY:
      KillTimer(window_, kRenderTimerId);
      RemoveWindowSubclass(memoLog_, &TWin32MainWindow::LogPaneProc, kLogPaneSubclassId);
      // Clearing the stored pointer sends the remaining messages, such as WM_NCDESTROY, to
      // DefWindowProcW. A null window_ turns Render and the destructor into no-ops.
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      window_ = nullptr;
      if (quitOnDestroy_) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

// A double-click clears the log and returns without default handling, so the edit control does not
// select a word.
LRESULT CALLBACK TWin32MainWindow::LogPaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                               DWORD_PTR self) {
  if (message == WM_LBUTTONDBLCLK) {
    auto* view = reinterpret_cast<TWin32MainWindow*>(self);
    view->frm_.ClearLogCommand();
    view->Render();
    return 0;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace kesh
