#!/usr/bin/env bash
# Makes build-windows/kesh-update-server-win64.zip from the Windows build: the four programs, a
# sample Config.ini and the short readmes in Chinese and English (packaging/windows/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
windows=${KESH_WINDOWS_BUILD_DIR:-$root/build-windows}
name=kesh-update-server-win64
for program in kesh-update-server kesh-ctl kesh-fetch kesh-pak; do
  [ -f "$windows/$program.exe" ] || { echo "missing $windows/$program.exe: run scripts/build-windows.sh first" >&2; exit 1; }
done
if ! command -v zip >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq zip
fi
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name"
for program in kesh-update-server kesh-ctl kesh-fetch kesh-pak; do
  cp "$windows/$program.exe" "$stage/$name/"
  x86_64-w64-mingw32-strip "$stage/$name/$program.exe" 2>/dev/null || true
done
cp "$root/packaging/windows/Config.ini" "$root/packaging/windows/README-en.txt" \
   "$root/packaging/windows/README-zh.txt" "$stage/$name/"
rm -f "$windows/$name.zip"
(cd "$stage" && zip -q -r -X "$windows/$name.zip" "$name")
echo "$windows/$name.zip"
