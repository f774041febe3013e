/*
 * Reads the five providers of a borrowed TFrmMain's context in the order pak, wzl, data, map, wav,
 * and joins the window's status texts with a formatted rate. TAverageSendRate keeps only the
 * previous sample, so each Sample call measures the stretch since the call before.
 */
#include "control/StatusText.h"

#include <initializer_list>

namespace kesh {

TFolderCounts FolderCounts(TFrmMain& frmMain) {
  TServerContext& context = frmMain.Context();
  return {context.pak.Count(), context.wzl.Count(), context.data.Count(), context.map.Count(), context.wav.Count()};
}

std::string FolderCountsChange(const TFolderCounts& before, const TFolderCounts& after) {
  auto change = [](const char* name, int from, int to) {
    return std::string(name) + " " + std::to_string(from) + " → " + std::to_string(to);
  };
  return change("Pak", before.pak, after.pak) + ", " + change("Wzl", before.wzl, after.wzl) + ", " +
         change("Data", before.data, after.data) + ", " + change("Map", before.map, after.map) + ", " +
         change("Wav", before.wav, after.wav);
}

uint64_t TotalSentBytes(TFrmMain& frmMain) {
  TServerContext& c = frmMain.Context();
  uint64_t total = 0;
  for (TResourceList* list : std::initializer_list<TResourceList*>{&c.pak, &c.wzl, &c.data, &c.map, &c.wav}) {
    total += list->GetSendBlockSize();
  }
  return total;
}

uint64_t TAverageSendRate::Sample(uint64_t totalSent, uint32_t tick) {
  constexpr uint64_t kMsPerSecond = 1000;
  // Example: a previous total of 5000 and a new total of 3000, after the counters restarted,
  // counts 3000 bytes sent rather than an underflowed difference.
  const uint64_t sent = totalSent >= total_ ? totalSent - total_ : totalSent;
  const uint32_t elapsedMs = tick - tick_;  // wraps harmlessly, as every tick difference
  total_ = totalSent;
  tick_ = tick;
  // Example: 60000 bytes over 60000 ms gives 60000 * 1000 / 60000 = 1000 bytes per second; two
  // samples at the same tick give 0 instead of dividing by zero.
  return elapsedMs == 0 ? 0 : sent * kMsPerSecond / elapsedMs;
}

std::string StatusLogLine(TFrmMain& frmMain, uint64_t bytesPerSecond) {
  return "状态: " + frmMain.StatusPanel(2) + " " + frmMain.LabelSendBlockSize() + " " + frmMain.LabeStatusMsg() +
         " 速度: " + RateText(bytesPerSecond);
}

}  // namespace kesh
