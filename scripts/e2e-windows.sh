#!/usr/bin/env bash
# End-to-end under Wine: the Windows server runs headless on a temporary client folder made by
# our own tools; the Linux kesh-fetch logs in over 127.0.0.1 and fetches a whole file, a library
# image and an archive entry, which must be byte-identical to the Linux server's replies for the
# same folder (or, where the two builds pack with different libraries, identical once inflated),
# and a file of many megabytes (packed on a worker, sent in gather sends) arrives whole;
# kesh-ctl.exe status must answer; Ctrl+C must end the server with exit status 0.
# Then the same server as a Windows service: installed, started and stopped through Wine's service
# manager, serving meanwhile and logging to its file, and removed again.
# Called by test-windows.sh (WINEPREFIX set there); needs both builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=${KESH_BUILD_DIR:-$root/build}
windows=${KESH_WINDOWS_BUILD_DIR:-$root/build-windows}
wine=/usr/lib/wine/wine64
export WINEPREFIX=${WINEPREFIX:-$windows/wineprefix} WINEDEBUG=-all
# Long enough for a cold Wine start; the waits end as soon as the awaited line appears.
ready_limit_s=120

work=$(mktemp -d)
winpid=""
linuxpid=""
service_installed=0
cleanup() {
  # Only the servers this script started.
  if [ "$service_installed" = 1 ]; then
    "$wine" "$windows/kesh-update-server.exe" --uninstall-service >/dev/null 2>&1 || true
  fi
  for pid in $winpid $linuxpid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true  # it saves its lists as it stops: let it finish first
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Two copies of one client folder: one per server (each writes its own lists).
bash "$root/scripts/make-demo.sh" "$work/win" "$linux"
rm -f "$work/win/Pak.txt"   # its line names the archive by its Linux path
# Random bytes do not pack: the reply is as large as the file.
big_mib=24
head -c $(( big_mib * 1024 * 1024 )) /dev/urandom > "$work/win/Data/big.bin"
cp -a "$work/win" "$work/linux"
cp -a "$work/win" "$work/service"
# shellcheck source=free-port.sh
source "$root/scripts/free-port.sh"
winport=$(free_port $(( 20000 + $$ % 20000 )))
linuxport=$(free_port $(( winport + 1 )))
printf '[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=%d\r\n' "$winport" > "$work/win/Config.ini"
printf '[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=%d\r\n' "$linuxport" > "$work/linux/Config.ini"
serviceport=$(free_port $(( linuxport + 1 )))
printf '[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=%d\r\n' "$serviceport" > "$work/service/Config.ini"

wait_for_line() {  # file, text: until the line appears or the server is gone
  local file=$1 text=$2 pid=$3
  for _ in $(seq $(( ready_limit_s * 10 ))); do
    grep -q -- "$text" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || { echo "e2e: the server ended before '$text'"; cat "$file"; return 1; }
    sleep 0.1
  done
  echo "e2e: no '$text' within ${ready_limit_s} s"; cat "$file"; return 1
}

"$wine" "$windows/kesh-update-server.exe" --headless --home "Z:$work/win" >"$work/win.log" 2>&1 &
winpid=$!
"$linux/kesh-update-server" --headless --home "$work/linux" >"$work/linux.log" 2>&1 &
linuxpid=$!
wait_for_line "$work/win.log" "服务器启动成功" "$winpid"
wait_for_line "$work/linux.log" "服务器启动成功" "$linuxpid"

fetch() {  # name, port, args...
  local out=$1 port=$2
  shift 2
  "$linux/kesh-fetch" --port "$port" -o "$out" "$@" >/dev/null
}
checks=(  # a name for the output files | kesh-fetch's command
  "file|file Data/readme.txt"
  "image|image Data/Tiles.wzl 1"
  "entry|entry Resources/Data/Prguse.pak 1"
)
for check in "${checks[@]}"; do
  name=${check%%|*}
  read -r -a args <<<"${check#*|}"
  fetch "$work/$name.win" "$winport" --raw "${args[@]}"
  fetch "$work/$name.linux" "$linuxport" --raw "${args[@]}"
  if cmp -s "$work/$name.win" "$work/$name.linux"; then
    echo "e2e: kesh-fetch ${args[*]}: $(stat -c %s "$work/$name.win") bytes, identical to the Linux server's reply"
  else
    # The Linux build packs with libdeflate where it has it, the Windows build with zlib: both
    # are standard zlib streams that clients inflate alike, but the packed bytes differ. What the
    # client gets out of them must not.
    fetch "$work/$name.win.body" "$winport" "${args[@]}"
    fetch "$work/$name.linux.body" "$linuxport" "${args[@]}"
    cmp "$work/$name.win.body" "$work/$name.linux.body"
    echo "e2e: kesh-fetch ${args[*]}: packed differently (zlib and libdeflate), $(stat -c %s "$work/$name.win.body") bytes inflated, identical to the Linux server's"
  fi
done
fetch "$work/big.bin" "$winport" file Data/big.bin
cmp "$work/big.bin" "$work/win/Data/big.bin"
echo "e2e: Data/big.bin (${big_mib} MiB) arrives whole from the Windows server"
"$linux/kesh-fetch" --port "$winport" -o "$work/readme.txt" file Data/readme.txt >/dev/null
cmp "$work/readme.txt" "$work/win/Data/readme.txt"
echo "e2e: Data/readme.txt inflated equals the file on disk"

"$wine" "$windows/kesh-ctl.exe" --home "Z:$work/win" status >"$work/status.txt"
head -3 "$work/status.txt" | sed 's/^/e2e: kesh-ctl.exe status: /'

kill -INT "$winpid"
status=0
wait "$winpid" || status=$?
winpid=""
if [ "$status" -ne 0 ]; then
  echo "e2e: the Windows server ended with status $status after Ctrl+C"; cat "$work/win.log"; exit 1
fi
grep -q "服务停止成功" "$work/win.log" || { echo "e2e: no clean stop in the log"; cat "$work/win.log"; exit 1; }
echo "e2e: Ctrl+C stopped the Windows server cleanly, exit status 0"
kill "$linuxpid"
wait "$linuxpid" || true
linuxpid=""

# The service. Wine's service manager starts it (and would start it again whenever this prefix
# boots, as Windows does at start-up, until it is removed).
"$wine" "$windows/kesh-update-server.exe" --install-service --home "Z:$work/service" | sed 's/^/e2e: /'
service_installed=1
"$wine" sc start KeshUpdateServer >/dev/null
service_log="$work/service/kesh-update-server.log"
for _ in $(seq $(( ready_limit_s * 10 ))); do
  grep -q "服务器启动成功" "$service_log" 2>/dev/null && break
  sleep 0.1
done
grep -q "服务器启动成功" "$service_log" || { echo "e2e: the service did not start"; cat "$service_log" 2>/dev/null; exit 1; }
"$linux/kesh-fetch" --port "$serviceport" -o "$work/readme.service" file Data/readme.txt >/dev/null
cmp "$work/readme.service" "$work/service/Data/readme.txt"
echo "e2e: the service serves Data/readme.txt and logs to kesh-update-server.log"
"$wine" sc stop KeshUpdateServer >/dev/null
for _ in $(seq $(( ready_limit_s * 10 ))); do
  grep -q "服务停止成功" "$service_log" && break
  sleep 0.1
done
grep -q "服务停止成功" "$service_log" || { echo "e2e: the service did not stop cleanly"; cat "$service_log"; exit 1; }
echo "e2e: the service manager's stop is a clean stop"
"$wine" "$windows/kesh-update-server.exe" --uninstall-service | sed 's/^/e2e: /'
service_installed=0
