#!/usr/bin/env bash
# Lays out a small demo client folder in $1 (kept as it is when it already exists).
set -euo pipefail
demo=$1
mkdir -p "$demo/Data" "$demo/Map" "$demo/Wav" "$demo/Graphics"
[ -f "$demo/Data/readme.txt" ] || printf 'Kesh demo client folder\r\n' > "$demo/Data/readme.txt"
