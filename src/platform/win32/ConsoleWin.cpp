// The Windows console shows our UTF-8 output only when its output code page says UTF-8.
#include <windows.h>

#include "platform/Console.h"

namespace kesh {

void PrepareConsoleOutput() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace kesh
