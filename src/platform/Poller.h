// The readiness mechanism the event loop runs on, chosen by system: epoll on Linux, WSAPoll on
// Windows. Both have the same interface (see EpollPoller.h).
#pragma once

#ifdef _WIN32
#include "platform/win32/WsaPoller.h"
namespace kesh {
using TPoller = TWsaPoller;
}
#else
#include "platform/EpollPoller.h"
namespace kesh {
using TPoller = TEpollPoller;
}
#endif
