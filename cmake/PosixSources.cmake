# Sources that use POSIX interfaces directly and are left out of the Windows build, where the
# layer's win32/ folder holds the same units on the Windows API.
set(KESH_POSIX_SOURCES
  ${CMAKE_SOURCE_DIR}/src/platform/EpollPoller.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/LoopWakerLinux.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/MemoryFileLinux.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/ThreadPriorityLinux.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/Files.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/CodePageIconv.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/StopSignalsPosix.cpp
  ${CMAKE_SOURCE_DIR}/src/net/SocketSystemPosix.cpp
  ${CMAKE_SOURCE_DIR}/src/net/LocalSocketPosix.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/ConsolePosix.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/ServicePosix.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/CommandLinePosix.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/ProgramLock.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/ServiceNotify.cpp
  ${CMAKE_SOURCE_DIR}/src/crypto/Des.cpp
  ${CMAKE_SOURCE_DIR}/src/crypto/Sha1.cpp
  ${CMAKE_SOURCE_DIR}/src/crypto/AesBlocksOpenSsl.cpp
)
# Tools that exist for Linux only: the load generator drives thousands of sockets through epoll.
set(KESH_POSIX_TOOLS kesh-bench)
