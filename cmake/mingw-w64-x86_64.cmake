# Cross-building the Windows x64 programs on Debian with mingw-w64 (the posix thread model, so
# std::thread and std::mutex work). Used by scripts/build-windows.sh:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESH_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KESH_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESH_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KESH_MINGW_PREFIX}-windres)

# Libraries and headers of the target (zlib) come from the mingw sysroot, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KESH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program stands alone: no libstdc++, libgcc, winpthread or zlib DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
