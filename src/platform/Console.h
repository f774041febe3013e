// The terminal the headless server and the tools write to. Log lines and answers are UTF-8; on
// Windows the console is switched to UTF-8 output so Chinese shows as it does on Linux. Called
// once by each program's main before anything is printed.
#pragma once

namespace kesh {

void PrepareConsoleOutput();

}  // namespace kesh
