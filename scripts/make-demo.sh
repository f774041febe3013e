#!/usr/bin/env bash
# Lays out a small demo client folder in $1 with the tools of build folder $2: plain files in
# Data, Map and Wav, an image library, archives of every generation (one with its own password,
# named in Pak.txt) and the client folder's own ZaverUI.Pak. An existing demo folder is kept.
set -euo pipefail
demo=$1
build=$2
pak="$build/kesh-pak"
if [ -f "$demo/.kesh-demo" ]; then exit 0; fi
mkdir -p "$demo/Data" "$demo/Map" "$demo/Wav" "$demo/Graphics" "$demo/Resources/Data" "$demo/Resources/Graphics"
printf 'Kesh demo client folder\r\nEvery file here is served to micro clients.\r\n' > "$demo/Data/readme.txt"
head -c 65536 /dev/zero | tr '\0' 'm' > "$demo/Map/demo.map"
head -c 32768 /dev/zero | tr '\0' 'w' > "$demo/Wav/demo.wav"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$pak" bmp --width 64 --height 48 --bits 8 "$tmp/p8.bmp" >/dev/null
"$pak" bmp --width 48 --height 32 --bits 16 "$tmp/p16.bmp" >/dev/null
"$pak" bmp --width 40 --height 40 --bits 24 "$tmp/p24.bmp" >/dev/null
"$pak" bmp --width 32 --height 32 --bits 32 "$tmp/p32.bmp" >/dev/null
"$pak" wzl-create "$demo/Data/Tiles.wzl" "raw:$tmp/p8.bmp" "raw:$tmp/p16.bmp" empty "raw:$tmp/p24.bmp" >/dev/null
"$pak" create --generation 0 "$demo/Resources/Data/Prguse.pak" "raw:$tmp/p8.bmp" "raw:$tmp/p24.bmp" empty "$tmp/p8.bmp" >/dev/null
"$pak" create --generation 1 "$demo/Resources/Data/Prguse2.pak" "raw:$tmp/p16.bmp" "raw:$tmp/p32.bmp" >/dev/null
"$pak" create --generation 2 --password 演示密码 "$demo/Resources/Data/Prguse3.pak" "raw:$tmp/p24.bmp" "$tmp/p16.bmp" >/dev/null
"$pak" create --generation 3 --encrypt "$demo/Resources/Graphics/Items.pak" "$tmp/p32.bmp" empty >/dev/null
"$pak" create --generation 2 "$demo/ZaverUI.Pak" "raw:$tmp/p32.bmp" >/dev/null
root=$(cd "$demo" && pwd)
printf '%s|%s\r\n' "$root/Resources/Data/Prguse3.pak" 演示密码 > "$demo/Pak.txt"
touch "$demo/.kesh-demo"
