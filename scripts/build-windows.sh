#!/usr/bin/env bash
# Cross-builds the Windows x64 programs and test suites into build-windows/ (or
# $KESH_WINDOWS_BUILD_DIR) with mingw-w64, statically linked: kesh-update-server.exe, kesh-ctl.exe,
# kesh-fetch.exe, kesh-pak.exe and test_*.exe. Installs the cross compiler, zlib for mingw, the
# GoogleTest sources and Wine (to run the suites) when they are missing. Extra arguments go to
# cmake's configure step; KESH_WINDOWS_TARGETS limits what is built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESH_WINDOWS_BUILD_DIR:-$root/build-windows}

packages=(cmake g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKESH_GUI=OFF "$@" >/dev/null
targets=()
for t in ${KESH_WINDOWS_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"${KESH_JOBS:-$(nproc)}" "${targets[@]}"
