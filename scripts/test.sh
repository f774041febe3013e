#!/usr/bin/env bash
# The whole test run on a fresh Debian 12 machine: install what is missing, build, run every suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build=${KESH_BUILD_DIR:-$root/build}
cd "$build"
ctest --output-on-failure -j"$(nproc)"
# The Windows programs and suites, cross-built and run under Wine, and the end-to-end run of the
# Windows server against the Linux tools.
if [ "${KESH_SKIP_WINDOWS:-0}" != "1" ]; then bash "$root/scripts/test-windows.sh"; fi
# Then the same suite under ASan and UBSan, and a short run of every fuzz target.
if [ "${KESH_SKIP_SANITIZERS:-0}" != "1" ]; then bash "$root/scripts/test-sanitizers.sh"; fi
