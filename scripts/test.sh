#!/usr/bin/env bash
# Every test of both builds: set-up, the Linux build and its tests (with a ThreadSanitizer pass),
# the Windows build cross-compiled with mingw-w64 and tested under Wine, then the release packages
# of both (installed, run and removed again).
# The two builds go side by side: the Windows one (its dependencies, its build, then its tests once
# the Linux build has made the local mirror they need) runs in the background with its output in
# build/win/windows.log, shown when it ends. Most tests spend their time waiting on jobs, so each
# side's compilers and tests use the cores the other leaves.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$(date +%s)
stage() { echo "== $1 ($(($(date +%s) - start)) s)"; }
"$root/scripts/setup-linux.sh"

linux_build=${VANTOR_BUILD_DIR:-$root/build/linux}
win_build=${VANTOR_WIN_BUILD:-$root/build/win}
windows_pid=""
if [[ "${VANTOR_SKIP_WINDOWS:-0}" != 1 ]]; then
    mkdir -p "$win_build" "$linux_build/tools"
    windows_log="$win_build/windows.log"
    linux_built="$win_build/.linux-built"
    rm -f "$linux_built"
    stage "Windows: dependencies, build and tests in the background (log: $windows_log)"
    # A session of its own, so that a failure on this side stops it with its compilers and Wine.
    setsid bash -c '
        set -euo pipefail
        "$1/scripts/test-windows.sh" --build "$2" --prepare
        echo "[test.sh] waiting for the Linux build (its local mirror)"
        until [ -f "$4" ]; do sleep 2; done
        VANTOR_HOST_TOOLS_DIR="$3" "$1/scripts/test-windows.sh" --build "$2"
    ' windows "$root" "$win_build" "$linux_build/tools" "$linux_built" >"$windows_log" 2>&1 </dev/null &
    windows_pid=$!
    trap '[ -z "$windows_pid" ] || kill -- "-$windows_pid" 2>/dev/null || true' EXIT
fi

stage "format and includes"
"$root/scripts/check-format.sh"
"$root/scripts/check-includes.sh"
stage "Linux"
VANTOR_LINUX_BUILT_FILE=${linux_built:-} "$root/scripts/test-linux.sh"

if [ -n "$windows_pid" ]; then
    stage "Linux passed; waiting for Windows"
    status=0
    wait "$windows_pid" || status=$?
    windows_pid=""
    cat "$windows_log"
    if [ "$status" -ne 0 ]; then
        echo "Windows: failed with status $status (log above: $windows_log)" >&2
        exit 1
    fi
fi
# The release packages, made from the two builds above.
stage "packages"
VANTOR_WIN_BUILD="$win_build" "$root/scripts/test-packages.sh"
echo "all tests of both builds and their packages passed in $(($(date +%s) - start)) s"
