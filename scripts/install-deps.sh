#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only those that are missing.
# Qt 6 for the window comes too; set KESH_WITH_GUI=0 to build and test without it. clang and its
# sanitizer runtimes build the fuzz targets (scripts/fuzz.sh).
set -euo pipefail
packages=(build-essential cmake pkg-config zlib1g-dev libdeflate-dev libssl-dev libgtest-dev libgmock-dev clang-14 libclang-rt-14-dev)
if [ "${KESH_WITH_GUI:-1}" = "1" ]; then packages+=(qt6-base-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
