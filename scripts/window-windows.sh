#!/usr/bin/env bash
# The Windows server's window under Wine on a virtual display (Xvfb): the server starts without
# --headless on a temporary client folder, its main window must appear, the service must start by
# itself, the Linux kesh-fetch must get a file from it byte-identical, and a screenshot of the
# screen is kept in build-windows/screenshots/. A stop signal then closes the window through the
# close countdown, and the program must end with exit status 0. Installs Xvfb, ImageMagick, the
# X tools and a Chinese font when missing. The Win32 view suite runs here too, on the display.
# Needs both builds; called by test-windows.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${KESH_BUILD_DIR:-$root/build}
windows=${KESH_WINDOWS_BUILD_DIR:-$root/build-windows}
wine=/usr/lib/wine/wine64
shots="$windows/screenshots"
# Long enough for a cold Wine start; the waits end as soon as what they wait for is there.
ready_limit_s=120

if [ "${KESH_IN_XVFB:-0}" != "1" ]; then
  # xvfb for the display, imagemagick for the screenshots, x11-utils for xwininfo, xdotool to
  # type into the window, and a font with
  # Chinese glyphs so the captions are drawn as text.
  packages=(xvfb xauth imagemagick x11-utils xdotool fonts-wqy-zenhei)
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "window: installing ${missing[*]}"
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  export KESH_IN_XVFB=1
  # Large enough for the files window (950 x 618 client pixels) centred on the main window.
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

export WINEPREFIX=${WINEPREFIX:-$windows/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A Wine session started without a display (the suites before this stage) keeps drawing nowhere:
# wait until the prefix's server has ended, so this stage's programs start one on the display.
/usr/lib/wine/wineserver64 -w 2>/dev/null || true
start=$(date +%s)
# Windows draws Chinese in the menus and message boxes by linking a Chinese font to the UI font;
# a fresh Wine prefix links none, so the menu bar would show empty boxes.
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
  /t REG_MULTI_SZ /d 'wqy-zenhei.ttc,WenQuanYi Zen Hei' /f >/dev/null 2>&1
work=$(mktemp -d)
winpid=""
cleanup() {
  # Only the server this script started.
  [ -n "$winpid" ] && kill "$winpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The Win32 view suite, which skips its cases without a display, runs here in full.
(cd "$windows/tests" && timeout 600 "$wine" test_win32gui.exe >"$work/views.log" 2>&1) || {
  sed 's/\r$//' "$work/views.log"; echo "window: test_win32gui FAILED"; exit 1; }
grep -q "SKIPPED" "$work/views.log" && { sed 's/\r$//' "$work/views.log"; echo "window: view cases skipped on a display"; exit 1; }
echo "window: test_win32gui $(sed 's/\r$//' "$work/views.log" | grep -E '^\[  PASSED  \]' | head -1)"

bash "$root/scripts/make-demo.sh" "$work/win" "$linux"
rm -f "$work/win/Pak.txt"   # its line names the archive by its Linux path
# shellcheck source=free-port.sh
source "$root/scripts/free-port.sh"
port=$(free_port $(( 20000 + ($$ + 7) % 20000 )))
printf '[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=%d\r\n' "$port" > "$work/win/Config.ini"

"$wine" "$windows/kesh-update-server.exe" --home "Z:$work/win" >"$work/win.log" 2>&1 &
winpid=$!

fail() { echo "window: $1"; cat "$work/win.log"; exit 1; }
wait_for() {  # description, command...: until the command succeeds or the server is gone
  local what=$1
  shift
  for _ in $(seq $(( ready_limit_s * 10 ))); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$winpid" 2>/dev/null || fail "the server ended before $what"
    sleep 0.1
  done
  fail "no $what within ${ready_limit_s} s"
}
# The program's top-level windows carry its name as their X class; Wine adds an input-method one.
main_windows() { xwininfo -root -tree | grep '("kesh-update-server.exe"' | grep -v -e '"Default IME"' -e '(has no name)'; }
# Created windows are listed before they are mapped: only a viewable one counts as on the screen.
viewable() { [ -n "$1" ] && xwininfo -id "$1" | grep -q "Map State: IsViewable"; }
window_shown() { viewable "$(main_windows | awk '{print $1; exit}')"; }
wait_for "main window" window_shown
echo "window: the main window is on the screen after $(( $(date +%s) - start )) s:"
xwininfo -id "$(main_windows | awk '{print $1; exit}')" | grep -E 'xwininfo|Width|Height' | sed 's/^ */window:   /'
# Each other window, opened from the keyboard by the menu's mnemonics, pictured, then closed
# with Escape; the service keeps serving while it is open.
window_id() { xwininfo -root -tree | grep -F "\"$1\": (\"kesh-update-server.exe\"" | awk '{print $1; exit}'; }
shown() { viewable "$(window_id "$1")"; }
gone() { ! shown "$1"; }
serving=0
open_window() {  # caption, file name, keys (none: the window opens by itself)...
  local caption=$1 name=$2
  shift 2
  if [ $# -gt 0 ]; then
    # No window manager hands out the focus on Xvfb: the main window takes it for the keys.
    xdotool windowfocus --sync "$(main_windows | awk '{print $1; exit}')"
    for key in "$@"; do xdotool key "$key"; done
  fi
  wait_for "window $caption" shown "$caption"
  local served=""
  if [ "$serving" = 1 ]; then
    "$linux/kesh-fetch" --port "$port" -o "$work/again.txt" file Data/readme.txt >/dev/null
    cmp "$work/again.txt" "$work/win/Data/readme.txt"
    served=" (served a file meanwhile)"
  fi
  sleep 1
  xdotool mousemove 0 0
  import -window root "$shots/$name.png"
  echo "window: $caption open$served, screenshot $shots/$name.png"
  xdotool windowfocus --sync "$(window_id "$caption")"
  xdotool key Escape
  wait_for "closed window $caption" gone "$caption"
}
mkdir -p "$shots"
# Nobody chose 启动服务: the service starts by itself, and first asks for the archive passwords
# in the files window on its password page; it goes on once the window is closed.
open_window "所有文件" "passwords-at-start"
wait_for "service start" grep -q "服务器启动成功" "$work/win.log"
serving=1

"$linux/kesh-fetch" --port "$port" -o "$work/readme.txt" file Data/readme.txt >/dev/null
cmp "$work/readme.txt" "$work/win/Data/readme.txt"
echo "window: kesh-fetch got Data/readme.txt from the windowed server, identical to the file on disk"

# The statistics reach the window once a second: let one round land before the picture. The
# pointer goes to a corner, where it raises no hint.
sleep 2
xdotool mousemove 0 0
import -window root "$shots/main-window.png"
echo "window: screenshot $shots/main-window.png"

windows=(  # caption | screenshot | keys
  "基本设置|settings|alt+o g"
  "网络安全过滤|ip-filter|alt+o s"
  "所有文件|files|alt+v f"
)
for entry in "${windows[@]}"; do
  IFS='|' read -r caption name keys <<<"$entry"
  read -r -a keylist <<<"$keys"
  open_window "$caption" "$name" "${keylist[@]}"
done

# A stop signal is a confirmed close: the service stops and the window closes by itself.
kill -INT "$winpid"
status=0
wait "$winpid" || status=$?
winpid=""
[ "$status" -eq 0 ] || fail "the server ended with status $status after the stop signal"
grep -q "服务停止成功" "$work/win.log" || fail "no clean stop in the log"
echo "window: the stop signal closed the window through the close countdown, exit status 0"
echo "window: stage done in $(( $(date +%s) - start )) s"
