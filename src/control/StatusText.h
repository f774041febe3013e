// The service's state as text outside the window: the status line a headless server logs once a
// minute with the average send rate since the line before, and the file counts of the five
// providers with the line that says how a reload changed them. Functions over a borrowed TFrmMain
// (main thread only) and one small rate meter. Used by the control commands and the control host.
#pragma once

#include <cstdint>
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

// Bytes sent by the five providers since the service started (their counters start again then).
uint64_t TotalSentBytes(TFrmMain& frmMain);

// The average send rate between two samples of the sent total: the status bar's rate covers the
// last second only, a line a minute must cover the whole minute.
class TAverageSendRate {
 public:
  // Takes the first sample.
  TAverageSendRate(uint64_t totalSent, uint32_t tick) : total_(totalSent), tick_(tick) {}
  // Bytes per second since the previous sample. A total below the previous one (the service
  // started again) counts from 0.
  uint64_t Sample(uint64_t totalSent, uint32_t tick);

 private:
  uint64_t total_;
  uint32_t tick_;
};

// The status bar's client count and the two labels as the window shows them now, and the rate
// given, on one line: "状态: 连接用户: 3 已发送数据:(...) 待发送数据:(...) 速度: 1.00 KB/s".
std::string StatusLogLine(TFrmMain& frmMain, uint64_t bytesPerSecond);

}  // namespace kesh
