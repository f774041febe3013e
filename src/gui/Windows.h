// Connects the main window's commands for the other windows (files, settings, IP filter) to
// their Qt views. Borrows everything it is given for the program's run.
#pragma once

#include "core/Main.h"
#include "gui/MainWindow.h"
#include "gui/QtDialogs.h"

namespace kesh {

void ConnectWindows(TMainWindow& window, TFrmMain& frm, TQtDialogs& dialogs);

}  // namespace kesh
