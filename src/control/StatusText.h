// The service's state as text outside the window: the status line a headless server logs once a
// minute, and the file counts of the five providers with the line that says how a reload changed
// them. Stateless functions over a borrowed TFrmMain (main thread only). Used by the control
// commands and the headless program.
#pragma once

#include <string>

#include "core/Main.h"

namespace kesh {

// Files listed by each provider.
struct TFolderCounts {
  int pak = 0;
  int wzl = 0;
  int data = 0;
  int map = 0;
  int wav = 0;
};

TFolderCounts FolderCounts(TFrmMain& frmMain);

// "Pak 2 → 2, Wzl 3 → 4, Data 10 → 10, Map 5 → 5, Wav 7 → 7".
std::string FolderCountsChange(const TFolderCounts& before, const TFolderCounts& after);

// The status bar and the two labels as the window shows them now, on one line:
// "状态: 连接用户: 3 已发送数据:(...) 待发送数据:(...) 速度: 1.00 KB/s".
std::string StatusLogLine(TFrmMain& frmMain);

}  // namespace kesh
