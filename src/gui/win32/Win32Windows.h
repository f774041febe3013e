// Connects the main window's commands for the other windows (files, settings, IP filter) and the
// controller's archive password window to their Win32 views. Borrows everything it is given for the program's run.
#pragma once

#include "gui/win32/Win32Dialogs.h"
#include "gui/win32/Win32MainWindow.h"

namespace kesh {

void ConnectWin32Windows(TWin32MainWindow& window, TFrmMain& frm, TWin32Dialogs& dialogs);

}  // namespace kesh
