#!/bin/bash
# Builds the Windows x64 dependencies (GLFW, GLEW, jsoncpp, libcurl with Schannel, GoogleTest) as
# static libraries with mingw-w64, from Debian's source packages, into one prefix that
# cmake/mingw-w64-x86_64.cmake searches. Installs the cross compiler, Wine and the display tools
# the Windows tests need. Run as root on Debian 12; safe to run again: a library already built from
# the same source version with the same recipe is not built again.
#
#   scripts/build-win-deps.sh            prefix: $VANTOR_WIN_DEPS, else /opt/vantor-win-deps
#   VANTOR_JOBS=N                        parallel compile jobs (default 2)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/.." && pwd)
toolchain="$source_dir/cmake/mingw-w64-x86_64.cmake"
prefix=${VANTOR_WIN_DEPS:-/opt/vantor-win-deps}
jobs=${VANTOR_JOBS:-2}
work=${VANTOR_WIN_DEPS_WORK:-/var/tmp/vantor-win-deps-work}
started=$SECONDS

say() { printf '[win-deps %3ds] %s\n' "$((SECONDS - started))" "$*"; }
fail() { printf '[win-deps] error: %s\n' "$*" >&2; exit 1; }

# Runs a command with its output in a log file; on failure shows the end of the log.
run_logged() {
    local log=$1
    shift
    if ! "$@" >>"$log" 2>&1; then
        tail -n 60 "$log" >&2
        fail "'$*' failed (full log: $log)"
    fi
}

as_root() {
    [ "$(id -u)" -eq 0 ] || fail "this step needs root: $*"
    "$@"
}

# --- 1. packages --------------------------------------------------------------------------------
packages=(mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
    ninja-build cmake dpkg-dev googletest xvfb xdotool imagemagick fonts-wqy-microhei
    libgl1-mesa-dri python3)
missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
apt_updated=no
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    as_root apt-get update -qq
    apt_updated=yes
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# --- 2. source package index ---------------------------------------------------------------------
if ! { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
    grep -qE '^(Types:.*deb-src|deb-src )'; then
    say "adding deb-src entries"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            as_root tee /etc/apt/sources.list.d/vantor-deb-src.sources >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
        grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
            as_root tee /etc/apt/sources.list.d/vantor-deb-src.list >/dev/null
    else
        fail "no Debian sources list found to copy"
    fi
    apt_updated=no
fi
# The newest version of each source package that the index offers; that one is built.
declare -A version
read_source_versions() {
    version=()
    local package candidate
    while read -r package candidate; do
        if [ -z "${version[$package]:-}" ] || dpkg --compare-versions "$candidate" gt "${version[$package]}"; then
            version[$package]=$candidate
        fi
    done < <(apt-cache showsrc --only-source glfw3 glew libjsoncpp curl 2>/dev/null |
        awk '/^Package:/ { package = $2 } /^Version:/ { print package, $2 }')
}
read_source_versions
if [ -z "${version[glfw3]:-}" ]; then
    [ "$apt_updated" = yes ] || { say "updating package lists"; as_root apt-get update -qq; }
    read_source_versions
fi

# --- 3. what needs building -----------------------------------------------------------------------
# Each library: its CMake folder inside the source tree and its options. A library is rebuilt when
# its source version, the compiler, the toolchain file or these options change.
declare -A subdir options
subdir[glfw3]=.
options[glfw3]="-DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF"
subdir[glew]=build/cmake
options[glew]="-DBUILD_UTILS=OFF"
subdir[libjsoncpp]=.
options[libjsoncpp]="-DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DBUILD_OBJECT_LIBS=OFF
    -DBUILD_STATIC_LIBS=ON -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF"
# libcurl over the system's TLS (Schannel), HTTP(S) only, no compression or IDN libraries.
subdir[curl]=.
options[curl]="-DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF
    -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF -DENABLE_UNICODE=ON
    -DCURL_DISABLE_LDAP=ON -DBUILD_TESTING=OFF"
options[googletest]="-DBUILD_GMOCK=ON -DINSTALL_GTEST=ON"

compiler=$(x86_64-w64-mingw32-g++-posix -dumpfullversion 2>/dev/null) || fail "x86_64-w64-mingw32-g++-posix not found"
toolchain_hash=$(sha256sum <"$toolchain" | cut -c1-16)
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
[ -d /usr/src/googletest ] || fail "/usr/src/googletest is missing"

declare -A key
recipe() { printf '%s %s' "$toolchain_hash" "${options[$1]}" | tr -s ' \n' ' ' | sha256sum | cut -c1-16; }
for source_package in glfw3 glew libjsoncpp curl; do
    [ -n "${version[$source_package]:-}" ] || fail "no source package for $source_package"
    key[$source_package]="${source_package}_${version[$source_package]} gcc-$compiler recipe-$(recipe "$source_package")"
done
key[googletest]="googletest_$gtest_version gcc-$compiler recipe-$(recipe googletest)"

stamps="$prefix/.stamps"
needed=()
for name in glfw3 glew libjsoncpp curl googletest; do
    if [ "$(cat "$stamps/$name" 2>/dev/null)" != "${key[$name]}" ]; then needed+=("$name"); fi
done
if [ ${#needed[@]} -eq 0 ]; then
    say "up to date in $prefix"
    exit 0
fi
say "building ${needed[*]} into $prefix"

mkdir -p "$prefix" "$stamps" "$work"
rm -rf "${work:?}"/*

# Fetches and unpacks one source package (Debian's patches applied); prints the source folder.
fetch_source() {
    local name=$1 full=${version[$1]}
    (cd "$work" && run_logged "$work/$name.log" apt-get -o APT::Sandbox::User=root source "$name=$full")
    local upstream=${full#*:}
    upstream=${upstream%-*}
    [ -d "$work/$name-$upstream" ] || fail "unpacked source of $name not found in $work"
    printf '%s\n' "$work/$name-$upstream"
}

# Configures, builds and installs one library; its stamp is written only once it is installed.
cmake_build() {
    local name=$1 source=$2
    local build="$work/build-$name" log="$work/$name.log"
    local begin=$SECONDS
    local -a extra
    read -r -a extra <<<"$(printf '%s' "${options[$name]}" | tr -s ' \n' ' ')"
    say "$name: configuring"
    run_logged "$log" cmake -S "$source" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVANTOR_WIN_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "${extra[@]}"
    say "$name: compiling"
    run_logged "$log" ninja -C "$build" -j "$jobs" install
    printf '%s\n' "${key[$name]}" >"$stamps/$name"
    say "$name: installed in $((SECONDS - begin)) s"
}

# --- 4. the builds --------------------------------------------------------------------------------
for name in "${needed[@]}"; do
    rm -f "$stamps/$name"
    if [ "$name" = googletest ]; then
        cmake_build googletest /usr/src/googletest
    else
        say "$name: fetching ${version[$name]}"
        tree=$(fetch_source "$name")
        cmake_build "$name" "$tree/${subdir[$name]}"
    fi
done

rm -rf "$work"
say "done: $prefix"
