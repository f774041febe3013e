#!/usr/bin/env bash
# The Windows stage of the test run: cross-builds the Windows programs and suites
# (build-windows.sh), runs each suite once under Wine, then runs the Windows server headless on a
# temporary client folder and checks it from Linux: kesh-fetch gets a whole file, a library image
# and an archive entry byte-identical to what the Linux server sends, kesh-ctl.exe status
# answers, and Ctrl+C ends the server with exit status 0. Needs the Linux build (kesh-pak,
# kesh-fetch, kesh-update-server) in build/ or $KESH_BUILD_DIR. Fails on the first failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${KESH_BUILD_DIR:-$root/build}
windows=${KESH_WINDOWS_BUILD_DIR:-$root/build-windows}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
start=$(date +%s)

bash "$root/scripts/build-windows.sh"
echo "windows: cross build done in $(( $(date +%s) - start )) s"

# Our own Wine prefix inside the build folder, quiet.
export WINEPREFIX="$windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# One Wine server for the suites and the end-to-end run: Wine ends its server a few seconds after
# the last program exits, and a program starting just then loses its connection ("wine client
# error ... Connection reset by peer") before it runs a single test.
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT

echo "windows: not built for Windows (they drive Linux interfaces directly):"
sed -n 's/^  "\([^|]*\)|\(.*\)"$/  \1: \2/p' "$root/tests/PosixOnlyTests.cmake"

failed=()
for suite in "$windows"/tests/test_*.exe; do
  name=$(basename "$suite" .exe)
  log="$windows/tests/$name.log"
  ok=1
  (cd "$windows/tests" && timeout 600 "$wine" "$suite" >"$log" 2>&1) || ok=0
  # Wine itself failed to start the program (no test ran): once more, not a second chance for tests.
  if [ "$ok" = 0 ] && grep -q '^wine client error' "$log" && ! grep -q '^\[==========\]' "$log"; then
    echo "windows: $name: Wine could not start it ($(head -1 "$log")), once more"
    ok=1
    (cd "$windows/tests" && timeout 600 "$wine" "$suite" >"$log" 2>&1) || ok=0
  fi
  sed -i 's/\r$//' "$log"  # Wine writes the console's CR LF
  if [ "$ok" = 1 ]; then
    echo "windows: $name $(grep -E '^\[  PASSED  \]' "$log" | head -1)"
  else
    echo "windows: $name FAILED (log: $log)"
    grep -E '^\[  FAILED  \]|Failure' "$log" | head -20 || true
    failed+=("$name")
  fi
  # Skipped cases say why, right under their name.
  grep -A1 -E ': Skipped$' "$log" | grep -v -E '^--$|: Skipped$' | sed "s/^/windows: $name skipped: /" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "windows: failed suites: ${failed[*]}"
  exit 1
fi

bash "$root/scripts/e2e-windows.sh"
# The windowed server on a virtual display, and the Win32 view suite in full: its programs need a
# Wine server started on that display, so this one ends first.
"$wineserver" -k 2>/dev/null || true
bash "$root/scripts/window-windows.sh"
"$wineserver" -k 2>/dev/null || true
echo "windows: stage done in $(( $(date +%s) - start )) s"
