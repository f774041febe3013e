#include "control/StatusText.h"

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

std::string StatusLogLine(TFrmMain& frmMain) {
  return "状态: " + frmMain.StatusPanel(2) + " " + frmMain.LabelSendBlockSize() + " " + frmMain.LabeStatusMsg() +
         " 速度: " + frmMain.StatusPanel(3);
}

}  // namespace kesh
