#!/usr/bin/env bash
# Every test of both builds: set-up, the Linux build and its tests (with a ThreadSanitizer pass),
# then the Windows build cross-compiled with mingw-w64 and tested under Wine, then the release
# packages of both (installed, run and removed again).
# The Windows dependencies and build are made in the background meanwhile: the Linux tests spend
# most of their time waiting on jobs, and the compilers use the cores they leave.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$(date +%s)
stage() { echo "== $1 ($(($(date +%s) - start)) s)"; }
"$root/scripts/setup-linux.sh"

linux_build=${VANTOR_BUILD_DIR:-$root/build/linux}
win_build=${VANTOR_WIN_BUILD:-$root/build/win}
windows=yes
[[ "${VANTOR_SKIP_WINDOWS:-0}" != 1 ]] || windows=no
prepare_pid=""
if [ "$windows" = yes ]; then
    mkdir -p "$win_build" "$linux_build/tools"
    prepare_log="$win_build/prepare.log"
    stage "Windows dependencies and build, in the background (log: $prepare_log)"
    # A session of its own, so that a failure here stops it with its compilers.
    setsid "$root/scripts/test-windows.sh" --build "$win_build" --host-tools "$linux_build/tools" --prepare \
        >"$prepare_log" 2>&1 </dev/null &
    prepare_pid=$!
    trap '[ -z "$prepare_pid" ] || kill -- "-$prepare_pid" 2>/dev/null || true' EXIT
fi

stage "format and includes"
"$root/scripts/check-format.sh"
"$root/scripts/check-includes.sh"
stage "Linux"
"$root/scripts/test-linux.sh"

if [ "$windows" = yes ]; then
    stage "waiting for the Windows build"
    if ! wait "$prepare_pid"; then
        prepare_pid=""
        cat "$prepare_log"
        echo "the Windows dependencies or build failed" >&2
        exit 1
    fi
    prepare_pid=""
    grep -E '^\[(test-windows|win-deps) ' "$prepare_log" || true
    stage "Windows"
    VANTOR_WIN_BUILD="$win_build" VANTOR_HOST_TOOLS_DIR="$linux_build/tools" "$root/scripts/test-windows.sh"
fi
# The release packages, made from the two builds above.
stage "packages"
VANTOR_WIN_BUILD="$win_build" "$root/scripts/test-packages.sh"
echo "all tests of both builds and their packages passed in $(($(date +%s) - start)) s"
