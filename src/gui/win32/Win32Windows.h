// Connects the main window's commands for the other windows (settings, and the others as they
// gain Win32 views) to those views. Borrows everything it is given for the program's run.
#pragma once

#include "gui/win32/Win32Dialogs.h"
#include "gui/win32/Win32MainWindow.h"

namespace kesh {

void ConnectWin32Windows(TWin32MainWindow& window, TFrmMain& frm, TWin32Dialogs& dialogs);

}  // namespace kesh
