// The Windows API for the Win32 views. <windows.h> maps MessageBox to MessageBoxW, which would
// rename the operator dialogs' MessageBox method in every file that sees both; the views call
// MessageBoxW by its own name instead.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#undef MessageBox
