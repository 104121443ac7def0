#!/usr/bin/env bash
# Builds the Linux program with warnings as errors and runs every test under a virtual display,
# then the threaded tests again in a ThreadSanitizer build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTOR_BUILD_DIR:-$root/build/linux}
tsan=${VANTOR_TSAN_DIR:-$root/build/tsan}
jobs=$(nproc)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_WERROR=ON >/dev/null
ninja -C "$build" -j"$jobs"
# Someone waiting for the build (scripts/test.sh's Windows tests need its local mirror) is told.
if [ -n "${VANTOR_LINUX_BUILT_FILE:-}" ]; then touch "$VANTOR_LINUX_BUILT_FILE"; fi
(cd "$build" && "$root/scripts/with-xvfb.sh" ctest --output-on-failure -j2 --timeout 900)

if [[ "${VANTOR_SKIP_TSAN:-0}" != 1 ]]; then
    echo "== ThreadSanitizer build of the threaded tests"
    cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=thread >/dev/null
    ninja -C "$tsan" -j"$jobs" threaded_tests
    (cd "$tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        "$root/scripts/with-xvfb.sh" ctest --output-on-failure -L threaded -j2 --timeout 900)
fi
