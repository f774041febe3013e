#!/usr/bin/env bash
# Builds the server and runs it headless on a demo client folder (demo/ beside the build).
# Stop it with Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build=${KESH_BUILD_DIR:-$root/build}
demo=${KESH_DEMO_DIR:-$build/demo}
bash "$root/scripts/make-demo.sh" "$demo" "$build"
echo "demo client folder: $demo"
echo "fetch a file from another terminal: $build/kesh-fetch file Data/readme.txt"
exec "$build/kesh-update-server" --headless --home "$demo"
