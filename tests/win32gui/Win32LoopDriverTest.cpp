// First: it keeps <windows.h> from renaming the operator dialogs' MessageBox.
#include "gui/win32/Win32Api.h"

#include "gui/win32/Win32LoopDriver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gui/win32/Win32Dialogs.h"
#include "win32gui/Win32TestSupport.h"

namespace kesh {
namespace {

// Our timer ticks this many times while the box is open before it answers the box itself.
constexpr int kTicksWhileOpen = 20;

TEST(Win32LoopDriver, OurTimersKeepRunningInsideAModalBoxOpenedFromThem) {
  KESH_REQUIRE_WINDOWS();
  TEventLoop loop;
  TWin32LoopDriver driver(loop);
  TWin32Dialogs dialogs;
  int ticks = 0;
  int ticksWhileOpen = -1;
  std::optional<std::string> answer = std::string("unset");
  loop.StartTimer(1, [&] {
    ++ticks;
    // Only our loop running inside the box's modal loop can close it.
    HWND box = FindWindowW(L"KeshInputBox", nullptr);
    if (box != nullptr && ticksWhileOpen < 0 && ticks > kTicksWhileOpen) {
      ticksWhileOpen = ticks;
      PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    }
  });
  // Opened from inside one of our timers, the way the start opens the archive password window.
  loop.StartOneShot(1, [&] {
    answer = dialogs.InputBox("caption", "prompt", "default");
    PostQuitMessage(0);
  });
  EXPECT_EQ(driver.Run(), 0);
  EXPECT_GT(ticksWhileOpen, kTicksWhileOpen);
  EXPECT_EQ(answer, std::nullopt);
}

TEST(Win32Dialogs, MessageBoxStylesAndResults) {
  struct Case {
    const char* title;
    TDialogButtons buttons;
    UINT style;
  };
  const Case cases[] = {
      {kErrorTitle, TDialogButtons::Ok, MB_OK | MB_ICONERROR},
      {kNoticeTitle, TDialogButtons::Ok, MB_OK | MB_ICONINFORMATION},
      {kConfirmTitle, TDialogButtons::OkCancel, MB_OKCANCEL | MB_ICONQUESTION},
      {kNoticeTitle, TDialogButtons::YesNo, MB_YESNO | MB_ICONQUESTION},
      {kConfirmTitle, TDialogButtons::YesNoCancel, MB_YESNOCANCEL | MB_ICONQUESTION},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageBoxStyle(c.title, c.buttons), c.style) << c.title;
  EXPECT_EQ(ResultOfMessageBox(IDOK), TDialogResult::Ok);
  EXPECT_EQ(ResultOfMessageBox(IDCANCEL), TDialogResult::Cancel);
  EXPECT_EQ(ResultOfMessageBox(IDYES), TDialogResult::Yes);
  EXPECT_EQ(ResultOfMessageBox(IDNO), TDialogResult::No);
}

}  // namespace
}  // namespace kesh
