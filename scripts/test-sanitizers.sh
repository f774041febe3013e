#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/
# (or $KESH_ASAN_BUILD_DIR) and run there, then every fuzz target for about 20 seconds
# ($KESH_FUZZ_SECONDS) through scripts/fuzz.sh. Called at the end of scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESH_ASAN_BUILD_DIR:-$root/build-asan}

# -O1 with line tables: quicker to build than the release flags, and enough for the sanitizers'
# reports to name files and lines.
KESH_BUILD_DIR=$build KESH_BUILD_TYPE=Debug bash "$root/scripts/build.sh" -DKESH_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"

# Leaks inside system libraries we only call (the font configuration the Qt window loads once
# per process) are theirs, not ours.
cat >"$build/lsan-suppressions.txt" <<'EOF'
leak:libfontconfig.so
EOF
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$build/lsan-suppressions.txt}
# A UBSan report fails its test instead of scrolling past.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
(cd "$build" && ctest --output-on-failure -j"$(nproc)")

bash "$root/scripts/fuzz.sh" "${KESH_FUZZ_SECONDS:-20}"
