#!/usr/bin/env bash
# The tool's main job on a fresh Debian machine: set-up, build, then the program against the
# configured mirror and game, or against the bundled local mirror and a sandbox game folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTOR_BUILD_DIR:-$root/build/linux}
"$root/scripts/setup-linux.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" -j"$(nproc)" VantorMapsDownloader vantor-mirror
exec python3 "$root/scripts/run_demo.py" --build "$build" --work "$build/demo" "$@"
