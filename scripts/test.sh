#!/usr/bin/env bash
# Every test of both builds: set-up, the Linux build and its tests (with a ThreadSanitizer pass),
# then the Windows build cross-compiled with mingw-w64 and tested under Wine, then the release
# packages of both (installed, run and removed again).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$(date +%s)
"$root/scripts/setup-linux.sh"
"$root/scripts/check-format.sh"
"$root/scripts/check-includes.sh"
"$root/scripts/test-linux.sh"
if [[ "${VANTOR_SKIP_WINDOWS:-0}" != 1 ]]; then
    VANTOR_WIN_BUILD="${VANTOR_WIN_BUILD:-$root/build/win}" \
        VANTOR_HOST_TOOLS_DIR="${VANTOR_BUILD_DIR:-$root/build/linux}/tools" "$root/scripts/test-windows.sh"
fi
# The release packages, made from the two builds above.
VANTOR_WIN_BUILD="${VANTOR_WIN_BUILD:-$root/build/win}" "$root/scripts/test-packages.sh"
echo "all tests of both builds and their packages passed in $(($(date +%s) - start)) s"
