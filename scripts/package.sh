#!/usr/bin/env bash
# Builds the release packages of both builds into dist/ (or $VANTOR_DIST_DIR):
#   VantorMapsDownloader-<version>-win64.zip     the Windows program, unzip and run
#   vantor-maps-downloader_<version>_<arch>.deb   the Linux program, for apt install
# CPack makes both from the install rules in cmake/packaging.cmake. The build folders are reused and
# configured as the test scripts configure them ($VANTOR_BUILD_DIR, default build/linux;
# $VANTOR_WIN_BUILD, default build/win), so after scripts/test.sh only the program is relinked at
# most and the packages are made.
#   VANTOR_SKIP_WINDOWS=1   make only the .deb
#   VANTOR_JOBS=N           compile jobs (default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${VANTOR_DIST_DIR:-$root/dist}
linux_build=${VANTOR_BUILD_DIR:-$root/build/linux}
win_build=${VANTOR_WIN_BUILD:-$root/build/win}
jobs=${VANTOR_JOBS:-2}
started=$SECONDS
say() { printf '[package %3ds] %s\n' "$((SECONDS - started))" "$*"; }

# Runs CPack in a build folder and copies its package into dist/, replacing an older one.
pack() {
    local build=$1 pattern=$2
    local out="$build/packages"
    rm -rf "$out"
    if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$build/cpack.log" 2>&1; then
        cat "$build/cpack.log" >&2
        echo "package: cpack failed in $build" >&2
        exit 1
    fi
    local made=("$out"/$pattern)
    [ -f "${made[0]}" ] || { echo "package: cpack made no $pattern in $out" >&2; exit 1; }
    rm -f "$dist"/$pattern
    cp "${made[@]}" "$dist/"
    for file in "${made[@]}"; do say "$dist/$(basename "$file") ($(stat -c %s "$file") bytes)"; done
}

"$root/scripts/setup-linux.sh"
mkdir -p "$dist"

say "Linux program in $linux_build"
cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_WERROR=ON >/dev/null
ninja -C "$linux_build" -j"$jobs" VantorMapsDownloader
pack "$linux_build" 'vantor-maps-downloader_*.deb'

if [[ "${VANTOR_SKIP_WINDOWS:-0}" != 1 ]]; then
    prefix=${VANTOR_WIN_DEPS:-/opt/vantor-win-deps}
    VANTOR_WIN_DEPS=$prefix "$root/scripts/build-win-deps.sh"
    say "Windows program in $win_build"
    cmake -S "$root" -B "$win_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVANTOR_WIN_DEPS="$prefix" \
        -DVANTOR_WERROR=ON >/dev/null
    ninja -C "$win_build" -j"$jobs" VantorMapsDownloader
    pack "$win_build" 'VantorMapsDownloader-*-win64.zip'
fi
say "done: $dist"
