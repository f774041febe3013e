# Test sources that drive Linux interfaces directly and are not built for Windows, with why.
# scripts/test-windows.sh prints this list, so a skipped test is never silent.
# Format of each entry: path relative to tests/, then the reason after '|'.
set(KESH_POSIX_ONLY_TEST_ENTRIES
  "app|starts the server as a child process with fork and signals"
  "bench|the load generator is a Linux tool (epoll)"
  "gui|the Qt window is not built for Windows"
  "admin/IPaddrFilterTest.cpp|fails a save with RLIMIT_FSIZE"
  "admin/IPaddrFilterWindowTest.cpp|drives connections with POSIX poll"
  "client/GateLinkTest.cpp|fakes the gateway with POSIX sockets"
  "control/ControlAcceptTest.cpp|runs out of descriptors with RLIMIT_NOFILE, talks to the control socket as a Unix domain socket"
  "control/ControlCommandsTest.cpp|talks to the control socket as a Unix domain socket"
  "control/ControlServerTest.cpp|talks to the control socket as a Unix domain socket, forks kesh-ctl"
  "net/ServerSocketTest.cpp|fakes peers with POSIX sockets, RLIMIT_NOFILE"
  "platform/FilesTest.cpp|fails writes with RLIMIT_FSIZE, Linux modes and links"
  "platform/ServiceNotifyTest.cpp|systemd's notify socket is a Unix datagram socket; Windows has no notify protocol"
  "resources/PakToolTest.cpp|runs kesh-pak as a child process with fork"
  "settings/MShareTest.cpp|makes unwritable folders with chmod"
)
set(KESH_POSIX_ONLY_SUITES)
set(KESH_POSIX_ONLY_TEST_FILES)
foreach(entry IN LISTS KESH_POSIX_ONLY_TEST_ENTRIES)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} item)
  if(item MATCHES "\\.cpp$")
    list(APPEND KESH_POSIX_ONLY_TEST_FILES ${item})
  else()
    list(APPEND KESH_POSIX_ONLY_SUITES ${item})
  endif()
endforeach()
