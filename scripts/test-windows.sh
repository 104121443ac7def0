#!/bin/bash
# Builds the Windows x64 program and its tests with mingw-w64 (dependencies first, see
# build-win-deps.sh) and runs every test under Wine on a virtual display of its own.
#   scripts/test-windows.sh [--build DIR] [--host-tools DIR] [--prepare] [CTEST ARGUMENTS...]
#     --build DIR        build folder (default: build-win in the source tree, or $VANTOR_WIN_BUILD)
#     --host-tools DIR   the Linux build's tools folder (local mirror) for the end-to-end tests
#                        (or $VANTOR_HOST_TOOLS_DIR)
#     --prepare          the dependencies and the build only, no test
#   VANTOR_JOBS=N        compile jobs (default 2)
#   VANTOR_TEST_JOBS=N   tests at once (default 3: two end-to-end tests, each in its own prefix,
#                        and the unit tests; they spend most of their time waiting on Wine and jobs)
# Exits non-zero when anything fails.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=${VANTOR_WIN_BUILD:-$source_dir/build-win}
host_tools=${VANTOR_HOST_TOOLS_DIR:-}
jobs=${VANTOR_JOBS:-2}
test_jobs=${VANTOR_TEST_JOBS:-3}
ctest_args=()
prepare_only=no
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --host-tools) host_tools=$2; shift 2 ;;
    --prepare) prepare_only=yes; shift ;;
    *) ctest_args+=("$1"); shift ;;
    esac
done
mkdir -p "$build"
build=$(cd "$build" && pwd)
prefix=${VANTOR_WIN_DEPS:-/opt/vantor-win-deps}
started=$SECONDS
say() { printf '[test-windows %3ds] %s\n' "$((SECONDS - started))" "$*"; }

say "dependencies"
VANTOR_WIN_DEPS=$prefix "$here/build-win-deps.sh"

say "configuring $build"
configure=(cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" -DVANTOR_WIN_DEPS="$prefix"
    -DVANTOR_WERROR=ON)
[ -z "$host_tools" ] || configure+=(-DVANTOR_HOST_TOOLS_DIR="$(cd "$host_tools" && pwd)")
"${configure[@]}" >/dev/null

say "building"
ninja -C "$build" -j "$jobs"
if [ "$prepare_only" = yes ]; then
    say "built"
    exit 0
fi

# The display and Wine's server for this build's prefix are ours: both are stopped at the end.
wine_prefix=${VANTOR_WINEPREFIX:-$build/wineprefix}
display_file=$(mktemp)
xvfb_pid=""
# Every mirror of the end-to-end tests gets one CA, made afresh for this run: it goes into the host's
# store (where WinINet under Wine looks) once, and is taken out again at the end.
export E2E_CERT_DIR="$build/e2e-certs"
rm -rf "$E2E_CERT_DIR"
cleanup() {
    python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import full_job_test; full_job_test.untrust_host()' \
        "$source_dir/tests/e2e" || true
    # The unit tests' prefix and the end-to-end tests' (tests/CMakeLists.txt).
    for prefix in "$wine_prefix" "$build"/wineprefix-e2e-*; do
        if [ -d "$prefix" ]; then
            WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
        fi
    done
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -f "$display_file"
}
trap cleanup EXIT

# Wine keeps a window, frame included, inside the screen: a 1280 x 720 client area needs a larger one.
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$display_file" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$display_file" ] || { echo "Xvfb did not report its display" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$display_file")"
say "testing on display $DISPLAY"

# The failed tests whose programs printed nothing at all, when every failure is such a one. Test
# programs write their output unbuffered (tests/support/unbuffered_output.cpp), so one that started
# and then crashed still shows GoogleTest's first line; one without a line never started. Wine now
# and then ends a program that way at its start (seen once in some thousands of starts).
silent_failures() {
    local temporary="$build/Testing/Temporary"
    [ -f "$temporary/LastTest.log" ] && [ -f "$temporary/LastTestsFailed.log" ] || return 1
    awk -v failed="$temporary/LastTestsFailed.log" '
        BEGIN { while ((getline line < failed) > 0) { sub(/^[0-9]+:/, "", line); want[line] = 1 } }
        / Test: / { name = $NF; state = 0; next }
        /^Output:$/ { state = 1; next }
        state == 1 { state = 2; next }
        state == 2 { if ($0 == "<end of output>" && (name in want)) silent[name] = 1; state = 0 }
        END {
            for (t in want) if (!(t in silent)) exit 1
            for (t in silent) print t
        }' "$temporary/LastTest.log"
}

status=0
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" ${ctest_args[@]+"${ctest_args[@]}"} || status=$?
if [ "$status" -ne 0 ] && silent=$(silent_failures) && [ -n "$silent" ]; then
    say "these tests' programs ended without printing anything, so Wine did not start them; once more:"
    printf '  %s\n' $silent
    status=0
    ctest --test-dir "$build" --output-on-failure --rerun-failed || status=$?
fi
say "finished with status $status"
exit "$status"
