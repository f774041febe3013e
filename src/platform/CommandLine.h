// The program's arguments as UTF-8 strings: on Linux argv as it is; on Windows the wide command
// line, since argv there is in the ANSI code page and loses names outside it. Called by mains.
#pragma once

#include <string>
#include <vector>

namespace kesh {

std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace kesh
