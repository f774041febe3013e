#include "gui/Windows.h"

namespace kesh {

void ConnectWindows(TMainWindow& window, TFrmMain& frm, TQtDialogs& dialogs) {
  (void)window;
  (void)frm;
  (void)dialogs;
}

}  // namespace kesh
