// Linux terminals take UTF-8 as it is.
#include "platform/Console.h"

namespace kesh {

void PrepareConsoleOutput() {}

}  // namespace kesh
