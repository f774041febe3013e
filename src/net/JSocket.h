// The socket event layer as the application includes it: non-blocking TCP on the one-thread
// event loop, a listening server component with its accepted connections, an outgoing client
// component, and the layer's errors. The pieces live in the headers below; this header only
// gathers them.
#pragma once

#include "net/ClientSocket.h"
#include "net/CustomWinSocket.h"
#include "net/ServerSocket.h"
#include "net/SocketError.h"
